const TABBABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex], [contenteditable="true"]';

/**
 * The element Tab (or Shift+Tab) reaches from `from` in document order, leaving out what is hidden,
 * taken out of the order, or inside `skip` (an open menu, whose items are reached by the arrows).
 */
export function nextTabbable(from: Element, back: boolean, skip?: Element | null): HTMLElement | null {
  const all = [...document.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (el) => el === from || (el.tabIndex >= 0 && !skip?.contains(el) && el.getClientRects().length > 0),
  );
  const i = all.indexOf(from as HTMLElement);
  if (i < 0) return null;
  return all[back ? i - 1 : i + 1] ?? null;
}

/** The first element inside `root` that Tab reaches, or null. */
export function firstTabbable(root: Element): HTMLElement | null {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].find((el) => el.tabIndex >= 0 && el.getClientRects().length > 0) ?? null;
}
