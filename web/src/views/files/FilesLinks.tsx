// The references of a context that are not in its stream: links, file paths and texts, one
// chip each in the context's details.

import { FileText, Link2, Paperclip, Type, X } from "lucide-react";
import { api } from "../../shared/api";
import { runAndReport } from "../../shared/toasts";
import type { RefLike } from "./files";

const ICONS: Record<string, typeof Link2> = { url: Link2, file: FileText, attachment: Paperclip, text: Type };

function open(r: RefLike): void {
  if (r.kind === "url") void runAndReport(() => api.ref.openExternal(r.locator));
  else if (r.kind === "file" || r.kind === "attachment") void runAndReport(() => api.ref.open(r.id));
}

export function FilesLinks({ refs }: { refs: readonly RefLike[] }) {
  if (refs.length === 0) return null;
  return (
    <div className="qm-files-links" data-testid="files-links">
      <span className="qm-label">Files &amp; links</span>
      <div className="qm-chips">
        {refs.map((r) => {
          const Icon = ICONS[r.kind] ?? FileText;
          return (
            <span key={r.id} className="qm-chip qm-ref-chip">
              <Icon size={12} aria-hidden />
              <button type="button" title={r.locator} disabled={r.kind === "text"} onClick={() => open(r)}>
                {r.title || r.locator}
              </button>
              <button type="button" className="qm-ref-remove" aria-label="Remove" title="Remove" onClick={() => void runAndReport(() => api.ref.remove(r.id))}>
                <X size={11} aria-hidden />
              </button>
            </span>
          );
        })}
      </div>
    </div>
  );
}
