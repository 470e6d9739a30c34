export { Rail } from "./Rail";
export { ContextList } from "./ContextList";
export { DragIndicator } from "./DragIndicator";
export { ContextPanel } from "./ContextPanel";
