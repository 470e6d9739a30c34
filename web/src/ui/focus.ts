// Who has the keyboard when what held it closes or goes away. A dialog gives it back to what
// opened it; a control replaced by another state hands it to its replacement; and when neither
// is there any more, the view on screen takes it at its own home (the composer, the Inbox's
// list, a search field), so that it never falls to the page's body, from where the next Tab
// starts over at the top of the window.

import { useLayoutEffect, useRef, type RefObject } from "react";
import { firstTabbable } from "./tab-order";

const POPUPS = "[role=dialog], [role=alertdialog], [role=menu]";

/** Whether an element can take the focus where it is: in the page and drawn. */
export const isShown = (el: Element | null): el is HTMLElement => el instanceof HTMLElement && el.isConnected && el.getClientRects().length > 0;

const lost = (el: Element | null) => !el || el === document.body || !isShown(el);

// The last element outside any dialog or menu that had the focus: what a dialog opened from a
// menu, or put in place of another dialog, was opened from.
let lastOutside: HTMLElement | null = null;

// What the program gave the keyboard to for what the user just asked for (the title of the
// notebook just made). The pieces that move the focus by themselves (a menu closing, a view's
// home, a composer asked on the next frame) can come in after it on a busy machine; they leave
// it there. The claim ends with the user's own next key or press, or when anything else takes
// the focus.
let claimed: HTMLElement | null = null;

if (typeof document !== "undefined") {
  document.addEventListener("focusin", (e) => {
    if (e.target instanceof HTMLElement && !e.target.closest(POPUPS)) lastOutside = e.target;
    if (claimed && e.target !== claimed) claimed = null;
  });
  const userActs = () => void (claimed = null);
  window.addEventListener("keydown", userActs, true);
  window.addEventListener("pointerdown", userActs, true);
}

/** What a dialog opening now should give the focus back to when it closes. */
export function openerNow(): HTMLElement | null {
  const a = document.activeElement;
  if (a instanceof HTMLElement && a !== document.body && !a.closest(POPUPS)) return a;
  return lastOutside;
}

/** Gives `el` the keyboard and keeps it there against the automatic moves; answers whether it has it. */
export function claimFocus(el: HTMLElement): boolean {
  claimed = el;
  if (document.activeElement !== el) el.focus({ preventScroll: true });
  if (document.activeElement === el) return true;
  if (claimed === el) claimed = null;
  return false;
}

/**
 * Whether an automatic move of the focus is to stand back for a claim still in force. The
 * claimant takes the keyboard again when it had dropped to the page's body (its panel moved
 * in the page).
 */
export function focusClaimed(): boolean {
  if (!claimed) return false;
  if (!isShown(claimed)) {
    claimed = null;
    return false;
  }
  if (document.activeElement !== claimed && lost(document.activeElement)) claimed.focus({ preventScroll: true });
  return true;
}

const homes = new Map<string, () => HTMLElement | null | undefined>();
let shownView: () => string = () => "";

/** The application root says which view is on screen; a view's home is looked up by its name. */
export const installShownView = (f: () => string) => void (shownView = f);

/** A view says where the keyboard goes in it when nothing else claims it; answers the removal. */
export function registerFocusHome(view: string, home: () => HTMLElement | null | undefined): () => void {
  homes.set(view, home);
  return () => {
    if (homes.get(view) === home) homes.delete(view);
  };
}

/** Puts the focus at the home of the view on screen (or the one named); answers whether it is there. */
export function focusHome(view = shownView()): boolean {
  if (focusClaimed()) return true;
  const el = homes.get(view)?.();
  if (!isShown(el ?? null)) return false;
  el!.focus({ preventScroll: true });
  return document.activeElement === el;
}

/**
 * Gives the focus back to `to` once a dialog has closed: unless another one is open or something
 * (the view itself) already took it; to the view's home when `to` is gone.
 */
export function giveFocusBack(to: HTMLElement | null): void {
  if (document.querySelector("[role=dialog], [role=alertdialog]")) return;
  if (focusClaimed() || !lost(document.activeElement)) return;
  if (to && isShown(to)) {
    to.focus({ preventScroll: true });
    if (document.activeElement === to) return;
  }
  focusHome();
}

/**
 * A part whose controls change with its state (a button that becomes a progress line, then
 * another button): when the focus was inside it and the element that held it went away with a
 * change of `state`, the first control now inside takes it, else the part itself (which then
 * needs tabIndex -1). The part holds it only in place of a control: the next control to appear
 * in it takes it on.
 */
export function useFocusHandOver(part: RefObject<HTMLElement | null>, state: unknown): void {
  // What inside had the focus last, kept until the focus goes to something else: an element
  // that is taken out of the page gives no notice of losing the focus in every engine.
  const holder = useRef<HTMLElement | null>(null);
  const watched = useRef<{ el: HTMLElement; off(): void } | null>(null);
  useLayoutEffect(() => {
    const el = part.current;
    if (watched.current?.el === el) return;
    watched.current?.off();
    watched.current = null;
    if (!el) return;
    const inside = (e: FocusEvent) => void (holder.current = e.target instanceof HTMLElement ? e.target : null);
    const outside = (e: FocusEvent) => {
      if (e.relatedTarget instanceof Node && !el.contains(e.relatedTarget)) holder.current = null;
    };
    el.addEventListener("focusin", inside);
    el.addEventListener("focusout", outside);
    watched.current = {
      el,
      off: () => {
        el.removeEventListener("focusin", inside);
        el.removeEventListener("focusout", outside);
      },
    };
  });
  useLayoutEffect(() => () => watched.current?.off(), []);
  useLayoutEffect(() => {
    const el = part.current;
    const was = holder.current;
    if (!el || !was) return;
    const standIn = was === el && document.activeElement === el;
    if (!standIn && (isShown(was) || !lost(document.activeElement))) return;
    const next = firstTabbable(el) ?? el;
    if (next !== document.activeElement) next.focus({ preventScroll: true });
  }, [state, part]);
}
