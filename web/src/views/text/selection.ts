// What a selection in a thought's text offers the highlight toolbar: the body offsets it covers
// and the highlights it touches, or nothing when it may not be highlighted.

import { pointOffset } from "./pieces";

export interface HighlightOffer {
  entryId: string;
  start: number;
  end: number;
  /** Highlights under the selection or the caret, for "Remove". */
  touched: string[];
  rect: { top: number; bottom: number; left: number; right: number };
}

export const TOOLBAR_WIDTH = 196;

/** Where the toolbar goes: 40 px above the selection (8 below it near the window's top), centred, 8 px inside. */
export function toolbarPlace(rect: HighlightOffer["rect"], windowWidth: number): { left: number; top: number } {
  const top = rect.top < 48 ? rect.bottom + 8 : rect.top - 40;
  const centre = (rect.left + rect.right) / 2;
  const left = Math.max(8, Math.min(windowWidth - 8 - TOOLBAR_WIDTH, centre - TOOLBAR_WIDTH / 2));
  return { left: Math.round(left), top: Math.round(top) };
}

const textRoot = (n: Node | null) => (n instanceof Element ? n : n?.parentElement)?.closest<HTMLElement>("[data-entry-text]") ?? null;
const inCode = (n: Node | null) => !!(n instanceof Element ? n : n?.parentElement)?.closest("pre[data-code]");

function plainRect(r: DOMRect | undefined): HighlightOffer["rect"] {
  return { top: r?.top ?? 0, bottom: r?.bottom ?? 0, left: r?.left ?? 0, right: r?.right ?? 0 };
}

/** Reads the selection; null when the toolbar is not offered. */
export function highlightOffer(sel: Selection | null): HighlightOffer | null {
  if (!sel || sel.rangeCount === 0) return null;
  const range = sel.getRangeAt(0);
  if (range.collapsed) {
    // A caret inside a highlight offers that highlight alone.
    const host = range.startContainer instanceof Element ? range.startContainer : range.startContainer.parentElement;
    const mark = host?.closest<HTMLElement>("mark[data-hl]");
    const root = textRoot(mark ?? null);
    if (!mark || !root?.dataset.entryText) return null;
    return {
      entryId: root.dataset.entryText,
      start: Number(mark.dataset.hs),
      end: Number(mark.dataset.he),
      touched: [mark.dataset.hl!],
      rect: plainRect(mark.getBoundingClientRect()),
    };
  }
  const root = textRoot(range.startContainer);
  if (!root || root !== textRoot(range.endContainer) || !root.dataset.entryText) return null;
  if (inCode(range.startContainer) || inCode(range.endContainer)) return null;
  if ([...root.querySelectorAll("pre[data-code]")].some((p) => range.intersectsNode(p))) return null;
  const start = pointOffset(range.startContainer, range.startOffset, true, root);
  const end = pointOffset(range.endContainer, range.endOffset, false, root);
  if (start === null || end === null || end <= start) return null;
  const touched = [...new Set([...root.querySelectorAll<HTMLElement>("mark[data-hl]")].filter((m) => range.intersectsNode(m)).map((m) => m.dataset.hl!))];
  return { entryId: root.dataset.entryText, start, end, touched, rect: plainRect(range.getBoundingClientRect()) };
}
