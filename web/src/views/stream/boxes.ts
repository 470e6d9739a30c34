// The one open box for a new thought under a thought (its answer box or its add-below box), for
// the whole window: Reader keys and the item's buttons open it alike.

import { createStore } from "zustand/vanilla";

export type BoxKind = "answer" | "below";

export interface BoxState {
  open: { entryId: string; kind: BoxKind } | null;
  /** The thought whose editor should take the focus when it mounts. */
  focusEdit: string | null;
}

export const boxes = createStore<BoxState>(() => ({ open: null, focusEdit: null }));

export const openBox = (entryId: string, kind: BoxKind) => boxes.setState({ open: { entryId, kind } });
export const closeBox = () => boxes.setState({ open: null });
