// Key chips, and the one key listener that takes every press while something is recorded.

import { useEffect } from "react";

/** A shortcut as chips: one per key elsewhere, the glyphs together on a Mac. */
export function KeyChips({ text }: { text: string }) {
  const parts = text.includes("+") ? text.split(/\+(?!$)/) : [text];
  return (
    <span className="qm-keys">
      {parts.map((p, i) => (
        <kbd key={i}>{p}</kbd>
      ))}
    </span>
  );
}

/**
 * While `active`, every key press in the window goes to `onKey` before anything else sees it:
 * the dialog's own Escape, the window's shortcuts and the focused control.
 */
export function useKeyCapture(active: boolean, onKey: (e: KeyboardEvent) => void): void {
  useEffect(() => {
    if (!active) return;
    const handler = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      onKey(e);
    };
    window.addEventListener("keydown", handler, { capture: true });
    return () => window.removeEventListener("keydown", handler, { capture: true });
  }, [active, onKey]);
}
