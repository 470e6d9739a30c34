// The window's one highlight toolbar: shown over a selection in a thought's text, it highlights
// the selection in one of five colours or removes the highlights it touches.

import { useEffect, useRef, useState } from "react";
import { api } from "../../shared/api";
import { HIGHLIGHT_COLOURS } from "../../shared/helpers/labels";
import { runAndReport } from "../../shared/toasts";
import { highlightOffer, toolbarPlace, TOOLBAR_WIDTH, type HighlightOffer } from "./selection";
import "./highlight.css";

export function HighlightToolbar() {
  const [offer, setOffer] = useState<HighlightOffer | null>(null);
  const bar = useRef<HTMLDivElement>(null);
  const pointerOver = useRef(false);
  const shown = useRef(false);
  shown.current = offer !== null;

  useEffect(() => {
    let frame = 0;
    const examine = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => setOffer(highlightOffer(document.getSelection())));
    };
    const onMouseUp = (e: MouseEvent) => {
      if (!bar.current?.contains(e.target as Node)) examine();
    };
    const onKeyUp = (e: KeyboardEvent) => {
      if (e.key === "Shift" || e.shiftKey) examine();
    };
    const close = () => setOffer(null);
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || !shown.current) return;
      e.stopPropagation();
      close();
    };
    const onScroll = (e: Event) => {
      if (!bar.current?.contains(e.target as Node)) close();
    };
    const onSelection = () => {
      if (pointerOver.current) return;
      const sel = document.getSelection();
      if (sel && sel.rangeCount && !sel.getRangeAt(0).collapsed) return;
      const caret = sel?.rangeCount ? sel.getRangeAt(0).startContainer : null;
      const inMark = !!(caret instanceof Element ? caret : caret?.parentElement)?.closest("mark[data-hl]");
      if (!inMark) close();
    };
    window.addEventListener("mouseup", onMouseUp);
    window.addEventListener("keyup", onKeyUp);
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("blur", close);
    window.addEventListener("scroll", onScroll, true);
    document.addEventListener("selectionchange", onSelection);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("mouseup", onMouseUp);
      window.removeEventListener("keyup", onKeyUp);
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("blur", close);
      window.removeEventListener("scroll", onScroll, true);
      document.removeEventListener("selectionchange", onSelection);
    };
  }, []);

  if (!offer) return null;
  const done = (call: () => Promise<unknown>) => {
    setOffer(null);
    document.getSelection()?.removeAllRanges();
    void runAndReport(call);
  };
  const at = toolbarPlace(offer.rect, window.innerWidth);
  return (
    <div
      ref={bar}
      className="qm-hl-toolbar"
      role="toolbar"
      aria-label="Highlight"
      data-testid="highlight-toolbar"
      style={{ left: at.left, top: at.top, width: TOOLBAR_WIDTH }}
      onMouseDown={(e) => e.preventDefault()}
      onPointerEnter={() => (pointerOver.current = true)}
      onPointerLeave={() => (pointerOver.current = false)}
    >
      {HIGHLIGHT_COLOURS.map((c) => (
        <button
          key={c.value}
          type="button"
          className={`qm-hl-swatch qm-hl-${c.value}`}
          aria-label={`Highlight ${c.value}`}
          title={`Highlight ${c.value}`}
          onClick={() => done(() => api.highlight.add(offer.entryId, offer.start, offer.end, c.value))}
        />
      ))}
      {offer.touched.length ? (
        <button type="button" className="qm-hl-remove" title="Remove highlight" onClick={() => done(() => api.highlight.remove(offer.touched))}>
          Remove
        </button>
      ) : null}
    </div>
  );
}
