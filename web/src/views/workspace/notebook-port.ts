// What the dock's menu and a thought's menu ask of notebooks: a new one, or an open one shown.
// The notebook store sits above the stream and the workspace (it opens panels and goes to
// thoughts), so it installs itself here when it loads instead of being imported from below.

export interface NotebookPort {
  create(thoughtId: string | null): Promise<unknown>;
  open(notebookId: string): void;
}

let port: NotebookPort = { create: async () => null, open: () => {} };

export const installNotebookPort = (p: NotebookPort) => void (port = p);

export const notebooks: NotebookPort = {
  create: (thoughtId) => port.create(thoughtId),
  open: (notebookId) => port.open(notebookId),
};
