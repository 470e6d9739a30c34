// The main window's UI store, shared by every view.

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import type { Toast } from "../shared/toasts";
import { installDialogClose } from "../ui/dialog-close";
import { installShownView } from "../ui/focus";

export type MainView = "working" | "inbox" | "knowledge" | "archive";
export interface Dialog {
  type: string;
  [field: string]: unknown;
}

export interface UiState {
  view: MainView;
  contextId: string | null;
  /** Whether a context was chosen in this window yet (the remembered one then no longer applies). */
  contextChosen: boolean;
  dialog: Dialog | null;
  openFolders: Record<string, true>;
  toasts: Toast[];
  toggleFolder(id: string): void;
  openFolder(ids: string[]): void;
  openDialog(dialog: Dialog): void;
  closeDialog(): void;
}

export function createUiStore() {
  return createStore<UiState>((set) => ({
    view: "working",
    contextId: null,
    contextChosen: false,
    dialog: null,
    openFolders: {},
    toasts: [],
    toggleFolder: (id) =>
      set((s) => {
        const next = { ...s.openFolders };
        if (next[id]) delete next[id];
        else next[id] = true;
        return { openFolders: next };
      }),
    openFolder: (ids) =>
      set((s) => {
        const next = { ...s.openFolders };
        for (const id of ids) next[id] = true;
        return { openFolders: next };
      }),
    openDialog: (dialog) => set({ dialog }),
    closeDialog: () => set({ dialog: null }),
  }));
}

export type UiStore = ReturnType<typeof createUiStore>;

export const uiStore = createUiStore();
export const useUi = <T>(pick: (s: UiState) => T) => useStore(uiStore, pick);
installDialogClose(() => uiStore.getState().closeDialog());
installShownView(() => uiStore.getState().view);
