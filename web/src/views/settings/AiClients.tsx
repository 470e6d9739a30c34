// Settings' AI clients: outside AI apps that reach this program through the companion program,
// each with its configuration, whether it may propose notes, the contexts it may read and what it
// read. Nothing is kept here beyond what the commands answer.

import { useCallback, useEffect, useState } from "react";
import { api } from "../../shared/api";
import { errorText } from "../../shared/command-error";
import { runAndReport, toast } from "../../shared/toasts";
import type { AiClientConfig } from "../../shared/mcp-types";
import {
  clientNameProblem,
  clientSummary,
  contextNote,
  logDescription,
  logTime,
  standing,
  type AccessLogEntry,
  type AiClient,
  type ClientContext,
} from "./ai-logic";

/** What the section keeps of a configuration reply: the token is only inside `json`. */
interface ShownConfig {
  client: { id: string; name: string };
  command: string;
  commandFound: boolean;
  json: string;
}

function shownConfig(r: AiClientConfig): { config: ShownConfig; client: AiClient } {
  return { config: { client: { id: r.client.id, name: r.client.name }, command: r.command, commandFound: r.command_found, json: r.json }, client: r.client };
}

export const HELPER_BUILD_COMMAND = "cmake --build build --target qm-mcp";

function ConfigBlock({ config, onHide }: { config: ShownConfig; onHide: () => void }) {
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(config.json);
      toast.info("Copied. Paste it into your MCP client’s configuration.");
    } catch {
      toast.error("Could not copy: select the text and copy it.");
    }
  };
  return (
    <div className="qm-set-config" data-testid="mcp-config" data-client-id={config.client.id}>
      <p>
        Add this to {config.client.name}’s MCP configuration (for Claude Desktop: Settings → Developer → Edit Config, then restart it). It contains this client’s secret token: keep it there and
        nowhere else. You can show it again here, or remove the client to make it useless.
      </p>
      {!config.commandFound ? (
        <p className="qm-set-warning" data-testid="mcp-helper-missing">
          The helper program qm-mcp was not found at {config.command}, so this AI app cannot connect. Use an installed version of Quillmere (in a development build, run <code>{HELPER_BUILD_COMMAND}</code>
          ).
        </p>
      ) : null}
      <pre className="qm-set-config-json" data-testid="mcp-config-json" tabIndex={0}>
        {config.json}
      </pre>
      <div className="qm-set-actions">
        <button type="button" data-testid="mcp-config-copy" onClick={() => void copy()}>
          Copy
        </button>
        <button type="button" data-testid="mcp-config-hide" onClick={onHide}>
          Hide
        </button>
      </div>
    </div>
  );
}

function ContextRow({ client, c, onClient }: { client: AiClient; c: ClientContext; onClient: (c: AiClient) => void }) {
  const note = contextNote(c);
  const change = (include: boolean) =>
    void runAndReport(async () => onClient(await (include ? api.mcp.include(client.id, c.context_id) : api.mcp.exclude(client.id, c.context_id))));
  return (
    <label className="qm-set-check" data-testid="mcp-context" data-context-id={c.context_id} data-disabled={!c.ai_enabled || undefined}>
      <input type="checkbox" checked={standing(c) === "available"} disabled={!c.ai_enabled} onChange={(e) => change(e.target.checked)} />
      <span>
        {c.context_title}
        {note ? <span className={note.warn ? "qm-set-warning" : "qm-muted"}> {note.text}</span> : null}
      </span>
    </label>
  );
}

function ClientRow({
  client,
  liveTitles,
  onClient,
  onConfig,
  onRemoved,
}: {
  client: AiClient;
  liveTitles: ReadonlyMap<string, string>;
  onClient: (c: AiClient) => void;
  onConfig: (reply: AiClientConfig) => void;
  onRemoved: (id: string) => void;
}) {
  const [askPropose, setAskPropose] = useState(false);
  const [askRemove, setAskRemove] = useState(false);
  const [log, setLog] = useState<AccessLogEntry[] | null>(null);
  const allow = (allowed: boolean) => void runAndReport(async () => onClient(await api.mcp.allowProposals(client.id, allowed)));
  const readLog = () => void runAndReport(async () => setLog(await api.mcp.log(client.id, 100)));
  return (
    <div className="qm-card" data-testid="mcp-client" data-client-id={client.id}>
      <div className="qm-set-client-head">
        <strong className="qm-set-client-name">{client.name}</strong>
        <div className="qm-set-actions">
          <button type="button" onClick={() => void runAndReport(async () => onConfig(await api.mcp.config(client.id)))}>
            Show configuration
          </button>
          {askRemove ? (
            <>
              <span>Remove it? It can read nothing from then on.</span>
              <button type="button" className="qm-set-danger" onClick={() => void runAndReport(async () => (await api.mcp.remove(client.id), onRemoved(client.id)))}>
                Remove
              </button>
              <button type="button" onClick={() => setAskRemove(false)}>
                Keep
              </button>
            </>
          ) : (
            <button type="button" onClick={() => setAskRemove(true)}>
              Remove client
            </button>
          )}
        </div>
      </div>
      <p className="qm-muted" data-testid="mcp-client-summary">
        {clientSummary(client)}
      </p>
      <label className="qm-set-check">
        <input
          type="checkbox"
          data-testid="mcp-propose"
          checked={client.may_propose}
          onChange={(e) => {
            if (e.target.checked) setAskPropose(true);
            else {
              setAskPropose(false);
              allow(false);
            }
          }}
        />
        <span>
          May propose notes <span className="qm-muted">(each proposal waits for your review in Knowledge → Notebooks)</span>
        </span>
      </label>
      {askPropose ? (
        <div className="qm-set-confirm" data-testid="mcp-propose-ask">
          <p>
            Let {client.name} propose notes? Its proposals appear as drafts in Knowledge → Notebooks, citing what it read. Nothing is written until you approve a draft; you can edit or leave out any
            part, and notes you wrote are never replaced. It can propose changes only to a notebook it can read entirely.
          </p>
          <div className="qm-set-actions">
            <button
              type="button"
              data-testid="mcp-propose-allow"
              onClick={() => {
                setAskPropose(false);
                allow(true);
              }}
            >
              Allow
            </button>
            <button type="button" onClick={() => setAskPropose(false)}>
              Cancel
            </button>
          </div>
        </div>
      ) : null}
      <h3>Contexts it may read</h3>
      {client.contexts.length === 0 ? (
        <p className="qm-muted">You have no contexts yet.</p>
      ) : (
        <div className="qm-set-client-contexts" data-testid="mcp-contexts">
          {client.contexts.map((c) => (
            <ContextRow key={c.context_id} client={client} c={c} onClient={onClient} />
          ))}
        </div>
      )}
      <div className="qm-set-actions">
        <button type="button" data-testid="mcp-log-show" onClick={readLog}>
          {log === null ? "Show what it read" : "Refresh what it read"}
        </button>
      </div>
      {log === null ? null : log.length === 0 ? (
        <p className="qm-muted" data-testid="mcp-log">
          Nothing yet.
        </p>
      ) : (
        <ul className="qm-set-log" data-testid="mcp-log">
          {log.map((e) => (
            <li key={e.id} data-testid="mcp-log-entry" className={e.outcome === "refused" ? "qm-set-warning" : undefined}>
              {logTime(e.at)} · {logDescription(e, liveTitles)}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function AiClients() {
  const [clients, setClients] = useState<AiClient[] | null>(null);
  const [liveTitles, setLiveTitles] = useState<ReadonlyMap<string, string>>(new Map());
  const [loadError, setLoadError] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [config, setConfig] = useState<ShownConfig | null>(null);
  const [adding, setAdding] = useState(false);

  const readList = useCallback(async (first: boolean) => {
    try {
      const [list, contexts] = await Promise.all([api.mcp.clients(), api.context.list({})]);
      setClients(list.filter((c) => c.revoked_at === null));
      setLiveTitles(new Map(contexts.filter((c) => c.archived_at === null).map((c) => [c.id, c.title])));
      setLoadError(null);
    } catch (e) {
      if (first) setLoadError(errorText(e));
      else toast.error(errorText(e));
    }
  }, []);
  useEffect(() => void readList(true), [readList]);

  const replaceClient = (c: AiClient) => setClients((list) => (list ?? []).map((x) => (x.id === c.id ? c : x)));
  const show = (reply: AiClientConfig) => setConfig(shownConfig(reply).config);

  const add = async () => {
    const problem = clientNameProblem(name);
    if (problem) {
      toast.error(problem);
      return;
    }
    setAdding(true);
    try {
      const { config: shown, client } = shownConfig(await api.mcp.add(name.trim()));
      setName("");
      setClients((list) => [client, ...(list ?? []).filter((x) => x.id !== client.id)]);
      setConfig(shown);
    } catch (e) {
      toast.error(errorText(e));
    } finally {
      setAdding(false);
    }
  };

  return (
    <section className="qm-set-section" data-section="ai-clients" data-testid="ai-clients" aria-labelledby="qm-set-clients">
      <h2 id="qm-set-clients">AI clients (MCP)</h2>
      <p className="qm-muted">
        An AI app on this computer that speaks MCP (for example Claude Desktop) can <strong>read</strong> every context whose <strong>AI</strong> is on (turn it on or off in the context’s ⋯ menu): its
        fields, its thoughts, and notebook notes drawn only from such contexts. Untick a context below to leave it out for one app. It cannot change anything. It reaches this app through a small program
        on this computer, never over the network, and only while this app is running. What it reads goes to that app’s own AI provider (for Claude Desktop, Anthropic) and cannot be recalled. With a
        context’s AI off, no app reads it. Whether an app may <em>propose</em> notes, and whether an AI provider may receive a context, are separate settings.
      </p>
      {loadError ? (
        <p className="qm-set-error" data-testid="mcp-load-error">
          {loadError}
        </p>
      ) : null}
      <form
        className="qm-set-actions"
        onSubmit={(e) => {
          e.preventDefault();
          void add();
        }}
      >
        <input
          className="qm-input qm-set-client-field"
          data-testid="mcp-client-name"
          aria-label="Client name"
          placeholder="Client name, e.g. Claude Desktop on this PC"
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
        <button type="submit" data-testid="mcp-client-add" disabled={adding}>
          Add client
        </button>
      </form>
      {config ? <ConfigBlock config={config} onHide={() => setConfig(null)} /> : null}
      {clients?.map((c) => (
        <ClientRow
          key={c.id}
          client={c}
          liveTitles={liveTitles}
          onClient={replaceClient}
          onConfig={show}
          onRemoved={(id) => {
            setConfig((shown) => (shown?.client.id === id ? null : shown));
            void readList(false);
          }}
        />
      ))}
    </section>
  );
}
