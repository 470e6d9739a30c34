// What the views may use of the application root: its actions and stores, the UI store, the
// flushers, the shortcuts, and the ports the Working view installs its stream sessions and
// workspace into. Views import main/ through this module only; nothing here imports a view, so
// the root can import every feature without a cycle.

export { app, changeClient, contextList, installStreamSessions, installWorkspace, useContextList, useNotices } from "./app";
export { flushers } from "./flusher";
export { invalidationSet } from "./invalidation";
export type { ApplyContext } from "./invalidation";
export type { ProposalNotice } from "./proposal-notices";
export { SHORTCUTS, combination, effective, registerReaderHandler, shortcuts, useShortcut } from "./shortcuts";
export type { ReaderShortcut, ShortcutId } from "./shortcuts";
export type { StreamSessions } from "./stream-sessions";
export { uiStore, useUi } from "./ui-store";
export type { Dialog, MainView } from "./ui-store";
