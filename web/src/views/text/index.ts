export { TextView } from "./TextView";
export { HighlightToolbar } from "./HighlightToolbar";
