// The guide's width: stored in qm.tutorial.width, kept within what the window leaves beside the
// rail, the context list and one panel, and published for the context list's own sizing.

import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { readKey, writeKey } from "../../shared/storage";

export const GUIDE_WIDTH_KEY = "qm.tutorial.width";
export const GUIDE_DEFAULT = 320;
export const GUIDE_MIN = 260;
export const GUIDE_MAX = 560;
export const GUIDE_FOLDED = 36;
export const GUIDE_STEP = 16;
const RAIL = 76;
const LIST_MIN = 220;
const PANEL_MIN = 360;

export function readGuideWidth(raw: string | null = readKey(GUIDE_WIDTH_KEY)): number {
  const n = raw === null ? NaN : Number(raw);
  return Number.isFinite(n) ? Math.round(Math.min(GUIDE_MAX, Math.max(GUIDE_MIN, n))) : GUIDE_DEFAULT;
}

/** The width shown: the stored one within the room the window leaves, never under 260. */
export function guideWidth(stored: number, windowWidth: number, listShown: boolean): number {
  const room = windowWidth - RAIL - (listShown ? LIST_MIN : 0) - PANEL_MIN;
  return Math.max(GUIDE_MIN, Math.min(stored, GUIDE_MAX, room));
}

/** The guide's width on screen (0 without a guide), which the context list leaves free. */
export const guideShown = createStore<{ width: number }>(() => ({ width: 0 }));
export const useGuideShown = () => useStore(guideShown, (s) => s.width);

export function storeGuideWidth(w: number): number {
  const v = Math.round(Math.min(GUIDE_MAX, Math.max(GUIDE_MIN, w)));
  writeKey(GUIDE_WIDTH_KEY, String(v));
  return v;
}
