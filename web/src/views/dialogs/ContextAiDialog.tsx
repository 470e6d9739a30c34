import { useEffect, useState } from "react";
import { api } from "../../shared/api";
import { runAndReport, toast } from "../../shared/toasts";
import { readAiSetting, storeAiSetting, type AiSettingView } from "../convert";
import { closeDialog, Frame } from "../../ui/Frame";

export interface AiClientLike {
  name: string;
  revoked_at?: number | null;
  contexts: { context_id: string; excluded: boolean }[];
}

/** The first paragraph of the AI access dialog, from the live clients and whether AI is on. */
export function aiAccessText(enabled: boolean, clients: readonly AiClientLike[], contextId: string): string {
  const live = clients.filter((c) => !c.revoked_at);
  const leaves = (c: AiClientLike) => c.contexts.some((x) => x.context_id === contextId && x.excluded);
  const readers = live.filter((c) => !leaves(c)).map((c) => c.name);
  const u = live.length - readers.length;
  if (enabled) {
    const first =
      readers.length > 0
        ? `${readers.join(", ")} can read it through MCP${u > 0 ? `; you left it out for ${u} other ${u === 1 ? "app" : "apps"}` : ""}.`
        : `No AI app you registered can read it${u > 0 ? " (you left it out for each of them)." : " (none is registered yet)."}`;
    return `${first} Change that per app in Settings → AI clients.`;
  }
  if (live.length === 0) return "No AI app is registered yet; any you add later (Settings → AI clients) will be able to read this context, unless you leave it out for it.";
  return `${live.map((c) => c.name).join(", ")} will be able to read this context through MCP${u > 0 ? ` (except where you left it out: ${u})` : ""}, unless you leave it out for an app in Settings → AI clients.`;
}

/** Turns a context's AI switch on or off, saying which registered AI apps can then read it. */
export function ContextAiDialog({ contextId, title }: { contextId: string; title: string }) {
  const [setting, setSetting] = useState<AiSettingView | null>(null);
  const [clients, setClients] = useState<AiClientLike[] | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    void readAiSetting(contextId).then((s) => s && setSetting(s));
    api.mcp.clients().then(
      (list) => setClients(Array.isArray(list) ? list : []),
      () => setClients([]),
    );
  }, [contextId]);
  const loaded = setting && clients;
  const enabled = !!setting?.enabled;
  const toggle = async () => {
    setBusy(true);
    const next = await runAndReport(() => api.ai.setEnabled(contextId, !enabled));
    setBusy(false);
    if (!next) return;
    storeAiSetting(next);
    toast.info(next.enabled ? "AI is on for this context." : "AI is off for this context. No app can read it now.");
    closeDialog();
  };
  return (
    <Frame
      title={enabled ? "AI is on for this context" : "Turn AI on for this context?"}
      description={title}
      testId="context-ai-dialog"
      footer={
        <>
          <button type="button" onClick={closeDialog}>
            Cancel
          </button>
          {loaded ? (
            <button type="button" className="qm-primary" disabled={busy} onClick={() => void toggle()} data-testid="context-ai-toggle">
              {enabled ? "Turn AI off" : "Turn AI on"}
            </button>
          ) : null}
        </>
      }
    >
      {!loaded ? (
        <p className="qm-muted">Loading…</p>
      ) : (
        <>
          <p>{aiAccessText(enabled, clients, contextId)}</p>
          {enabled ? (
            <p>Turning AI off stops every app reading it at once, and withdraws any AI provider you allowed to receive it. What you left out for each app is remembered.</p>
          ) : (
            <p>
              This does <strong>not</strong> allow an AI provider (Anthropic, OpenAI…) to receive it, and it does <strong>not</strong> let any app propose notes: those are
              separate settings.
            </p>
          )}
        </>
      )}
    </Frame>
  );
}
