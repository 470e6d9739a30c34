// The main window's single instances, wired together.
import { api } from "../shared/api";
import { installToastSink } from "../shared/toasts";
import { createAppActions } from "./app-actions";
import { ChangeClient } from "./change-client";
import { createContextListStore } from "./context-list-store";
import { createNoticeStore, type NoticeState } from "./proposal-notices";
import { flushers } from "./flusher";
import { uiStore } from "./ui-store";
import { toast } from "../shared/toasts";
import { useStore } from "zustand";
import { noStreamSessions, type StreamSessions } from "./stream-sessions";
import { noWorkspace, type WorkspacePort } from "./app-actions";

export const contextList = createContextListStore();
export const useContextList = <T>(pick: (s: ReturnType<typeof contextList.getState>) => T) => useStore(contextList, pick);

export const proposalNotices = createNoticeStore();
export const useNotices = <T>(pick: (s: NoticeState) => T) => useStore(proposalNotices, pick);

installToastSink({ get: () => uiStore.getState().toasts, set: (toasts) => uiStore.setState({ toasts }) });

// The Working view installs the stream sessions and the workspace when it loads.
let streamSessions: StreamSessions = noStreamSessions;
let workspacePort: WorkspacePort = noWorkspace;
export const installStreamSessions = (s: StreamSessions) => void (streamSessions = s);
export const installWorkspace = (w: WorkspacePort) => void (workspacePort = w);

export const changeClient = new ChangeClient({ api, list: contextList, sessions: () => streamSessions, toastError: (t) => toast.error(t) });

export const app = createAppActions({ api, ui: uiStore, list: contextList, flushers, client: changeClient, workspace: () => workspacePort });
