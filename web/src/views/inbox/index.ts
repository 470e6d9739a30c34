export { autoscrollStep, indentOf, moveDestinations, startedText, voiceLength } from "./logic";
export type { Destination } from "./logic";
export { inboxStore } from "./store";
export { EMPTY_SELECTION, affectedIds, buildTree, click, descendants, reconcile, sectionOf, stepOf, taskLabel, topMost, treeOrder } from "./tree";
export type { Row, Selection, Step, TaskNode, TaskTree, TaskView } from "./tree";
export { InboxView, playVoice } from "./InboxView";
