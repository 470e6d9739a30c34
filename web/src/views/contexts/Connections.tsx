import { X } from "lucide-react";
import { api } from "../../shared/api";
import { runAndReport } from "../../shared/toasts";
import { CONNECTION_TEXTS, connectionChip, openEnd, type LinkView } from "../stream";
import "./connections.css";

/** A context's own connections, in its details: each opens its other end, and can be removed. */
export function ContextConnections({ contextId, links }: { contextId: string; links: readonly LinkView[] }) {
  if (links.length === 0) return null;
  return (
    <div className="qm-chips qm-ctx-links" role="list" aria-label={CONNECTION_TEXTS.heading} data-testid="context-connections">
      {links.map((l) => {
        const c = connectionChip(l, contextId, "context");
        return (
          <span key={l.link.id} role="listitem" className="qm-chip qm-connection" data-testid="context-connection">
            <button type="button" className="qm-connection-open" onClick={() => openEnd(c.end)}>
              <span className="qm-muted">{c.relation}</span> {c.other}
            </button>
            <button
              type="button"
              className="qm-connection-remove"
              aria-label={`${CONNECTION_TEXTS.remove}: ${c.relation} ${c.other}`}
              title={CONNECTION_TEXTS.remove}
              onClick={() => void runAndReport(() => api.link.remove(l.link.id))}
            >
              <X size={12} aria-hidden />
            </button>
          </span>
        );
      })}
    </div>
  );
}
