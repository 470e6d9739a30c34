import { useLayoutEffect, useState } from "react";
import { useUi } from "./ui-store";

/** Composers this close to the window's bottom edge sit where the strip would be. */
const NEAR_BOTTOM_PX = 48;
const GAP_PX = 8;

/** The strip's distance from the bottom edge: above the composers along it, hints included. */
function clearOfComposers(): number {
  let top = window.innerHeight;
  for (const c of document.querySelectorAll(".qm-composer")) {
    const r = c.getBoundingClientRect();
    if (r.height > 0 && r.bottom >= window.innerHeight - NEAR_BOTTOM_PX) top = Math.min(top, r.top);
  }
  return Math.max(16, window.innerHeight - top + GAP_PX);
}

export function Toasts() {
  const toasts = useUi((s) => s.toasts);
  const [bottom, setBottom] = useState(16);
  useLayoutEffect(() => {
    if (toasts.length > 0) setBottom(clearOfComposers());
  }, [toasts]);
  return (
    <div className="qm-toasts" style={{ bottom }}>
      {/* Both live regions stand from the start and only their toasts come and go: a region that
          appears together with its text is not announced by every screen reader. Each toast is
          read once, as it is added. */}
      {(["status", "alert"] as const).map((role) => (
        <div key={role} className="qm-toast-region" role={role} aria-atomic="false">
          {toasts
            .filter((t) => (t.kind === "error") === (role === "alert"))
            .map((t) => (
              <div key={t.id} className="qm-toast" data-kind={t.kind}>
                {t.text}
              </div>
            ))}
        </div>
      ))}
    </div>
  );
}
