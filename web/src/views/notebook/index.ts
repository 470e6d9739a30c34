export { followSource, notebooks, openContext, openNotebook, useNotebooks } from "./notebooks";
export { sourceLine, sourcesSummary } from "./texts";
export type { NoteSource } from "./texts";
export { notebookDialog } from "./NotebookDialogs";
export { NotebookPanel } from "./NotebookPanel";
