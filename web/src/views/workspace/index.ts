export { createWorkspace } from "./store";
export { PANEL_TYPES, SIDEBAR_DEFAULT, SIDEBAR_MAX, SIDEBAR_MIN } from "./record";
export { ALREADY_SHOWN, ZONE_LINES } from "./dock-drop";
export { beginListDrag, dropRefusal, listDrag, targetLook } from "./list-drag";
export type { DragItem, DropTarget } from "./list-drag";
export { Dock, setPanelTitle } from "./Dock";
export { installNotebookPort, notebooks } from "./notebook-port";
