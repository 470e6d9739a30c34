// The main window's copy of the context list, the folders and the Inbox count, with the stamps
// through which the Inbox, Knowledge and Archive views learn that they must reload.

import { createStore, type StoreApi } from "zustand/vanilla";
import type { ContextSummary, Folder } from "../shared/types";

export interface Stamps {
  inbox: number;
  knowledge: number;
  archive: number;
}

export interface ContextListState {
  contexts: ContextSummary[];
  folders: Folder[];
  inboxCount: number;
  loaded: boolean;
  stamps: Stamps;
}

export type ContextListStore = StoreApi<ContextListState>;

export function createContextListStore(): ContextListStore {
  return createStore<ContextListState>(() => ({
    contexts: [],
    folders: [],
    inboxCount: 0,
    loaded: false,
    stamps: { inbox: 0, knowledge: 0, archive: 0 },
  }));
}

export function raiseStamps(store: ContextListStore, which: Partial<Record<keyof Stamps, boolean>>): void {
  const s = store.getState().stamps;
  if (!which.inbox && !which.knowledge && !which.archive) return;
  store.setState({
    stamps: {
      inbox: s.inbox + (which.inbox ? 1 : 0),
      knowledge: s.knowledge + (which.knowledge ? 1 : 0),
      archive: s.archive + (which.archive ? 1 : 0),
    },
  });
}
