// What the main window publishes for the capture bar: the contexts open in panels and the one
// holding the composer, plus the capture bar's choice of destination.

import { readKey, removeKey, writeKey } from "../storage";

export const OPEN_CONTEXTS_KEY = "qm.open-contexts";
export const COMPOSER_CONTEXT_KEY = "qm.composer-context";

export function readOpenContexts(): string[] {
  const raw = readKey(OPEN_CONTEXTS_KEY);
  if (raw === null) return [];
  try {
    const v: unknown = JSON.parse(raw);
    return Array.isArray(v) && v.every((x) => typeof x === "string") ? v : [];
  } catch {
    return [];
  }
}

export function publishOpenContexts(ids: string[]): void {
  const text = JSON.stringify(ids);
  if (readKey(OPEN_CONTEXTS_KEY) !== text) writeKey(OPEN_CONTEXTS_KEY, text);
}

export const readComposerContext = (): string | null => readKey(COMPOSER_CONTEXT_KEY);

/** The composer's context when it is not the primary panel's; removed otherwise. */
export function publishComposerContext(id: string | null): void {
  const cur = readKey(COMPOSER_CONTEXT_KEY);
  if (id === null) {
    if (cur !== null) removeKey(COMPOSER_CONTEXT_KEY);
  } else if (cur !== id) writeKey(COMPOSER_CONTEXT_KEY, id);
}

export interface Titled {
  id: string;
  title: string;
}

export function defaultDestination(
  contexts: readonly Titled[],
  composerContextId: string | null,
  active: Titled | null,
): Titled | null {
  if (composerContextId && composerContextId !== active?.id) {
    const c = contexts.find((x) => x.id === composerContextId);
    if (c) return { id: c.id, title: c.title };
  }
  return active;
}

/** The active context first, then the open ones in their open order, then the rest. */
export function destinationOrder<T extends { id: string }>(contexts: readonly T[], activeId: string | null, openIds: readonly string[]): T[] {
  const rank = (c: T) => {
    if (c.id === activeId) return -1;
    const i = openIds.indexOf(c.id);
    return i >= 0 ? i : openIds.length;
  };
  return contexts
    .map((c, i) => ({ c, i, r: rank(c) }))
    .sort((a, b) => a.r - b.r || a.i - b.i)
    .map((x) => x.c);
}

export function startingRow(shown: readonly string[], chosen: string | null, highlighted: string | null, typed: boolean): number {
  if (shown.length === 0) return -1;
  if (chosen !== null) {
    const i = shown.indexOf(chosen);
    if (i >= 0) return i;
  }
  if (typed) return 0;
  if (highlighted !== null) {
    const i = shown.indexOf(highlighted);
    if (i >= 0) return i;
  }
  return 0;
}
