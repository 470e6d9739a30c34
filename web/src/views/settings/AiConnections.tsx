// Settings' AI connections: where this computer may send AI requests, each with its address, key
// and model, and the limits of a request. The program keeps all of it; every successful command
// answers the whole AI settings, which replace what is shown.

import { useEffect, useRef, useState } from "react";
import { api } from "../../shared/api";
import { reachSentence, unencryptedOnNetwork, type AiConnection, type AiModel, type AiSettings } from "../../shared/ai-settings";
import { CommandError, errorText } from "../../shared/command-error";
import { runAndReport, toast } from "../../shared/toasts";
import {
  addInput,
  asksConfirmation,
  draftOf,
  groupedNumber,
  limitsChanged,
  limitsToSave,
  listedToSelect,
  modelChoices,
  problemHere,
  rowChanged,
  rowFacts,
  saveInput,
  withModel,
  type Confirmable,
} from "./ai-logic";

type OnSettings = (s: AiSettings) => void;

function ConnectionRow({ c, settings, onSettings }: { c: AiConnection; settings: AiSettings; onSettings: OnSettings }) {
  const facts = rowFacts(c, settings);
  const { provider } = facts;
  const stored = JSON.stringify(draftOf(c));
  const [draft, setDraft] = useState(() => draftOf(c));
  // A reply that changed this connection replaces what was typed in its row; replies about
  // other rows leave it alone.
  useEffect(() => setDraft(JSON.parse(stored)), [stored]);
  const [models, setModels] = useState<AiModel[] | null>(null);
  const [listing, setListing] = useState(false);
  // The key stays in its field and goes to the program from there: no state of the page holds it.
  const keyField = useRef<HTMLInputElement>(null);
  const [keyTyped, setKeyTyped] = useState(false);
  const [replacing, setReplacing] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [confirm, setConfirm] = useState<{ what: Confirmable; why: string } | null>(null);
  const [busy, setBusy] = useState(false);

  /** Runs one settings command; its question is shown in the row, other failures as toasts. */
  const run = async (what: Confirmable | null, command: () => Promise<AiSettings>): Promise<boolean> => {
    setBusy(true);
    try {
      onSettings(await command());
      return true;
    } catch (e) {
      if (what && e instanceof CommandError && asksConfirmation(what, e.code)) setConfirm({ what, why: e.message });
      else toast.error(errorText(e));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const save = (confirmed: boolean) => {
    const r = saveInput(draft, c, facts.addressEditable, confirmed);
    if ("refused" in r) {
      toast.error(r.refused);
      return;
    }
    setConfirm(null);
    void run("address", () => api.ai.saveConnection(r.input));
  };

  const saveKey = async (confirmed: boolean) => {
    const field = keyField.current;
    if (!field || field.value.trim() === "" || !facts.addressUsable) return;
    setConfirm(null);
    if (await run("key", () => api.ai.setKey(c.id, field.value, confirmed))) {
      field.value = "";
      setKeyTyped(false);
      setReplacing(false);
      toast.info("Key saved");
    }
  };

  const stopReplacing = () => {
    if (keyField.current) keyField.current.value = "";
    setKeyTyped(false);
    setReplacing(false);
    setConfirm(null);
  };

  const listModels = async () => {
    setListing(true);
    try {
      const list = await api.ai.models(c.id);
      setModels(list);
      if (list.length === 0) toast.info("The provider listed no models");
      const chosen = listedToSelect(list, draft.model);
      if (chosen) setDraft((d) => withModel(d, chosen));
    } catch (e) {
      toast.error(errorText(e));
    } finally {
      setListing(false);
    }
  };

  const keyHere = c.key !== null && !facts.keyElsewhere;
  const listed = models !== null && models.length > 0 ? models : null;

  return (
    <div className="qm-card qm-set-connection" data-testid="ai-connection" data-connection-id={c.id} data-kind={c.kind}>
      <label className="qm-field">
        <span className="qm-field-label">Name</span>
        <input className="qm-input" data-testid="ai-connection-name" value={draft.name} onChange={(e) => setDraft({ ...draft, name: e.target.value })} />
      </label>
      {facts.addressEditable ? (
        <label className="qm-field">
          <span className="qm-field-label">Address</span>
          <input
            className="qm-input"
            data-testid="ai-connection-address"
            aria-label="Server address"
            placeholder="http://localhost:1234/v1"
            spellCheck={false}
            autoCapitalize="off"
            value={draft.address}
            onChange={(e) => {
              setDraft({ ...draft, address: e.target.value });
              setConfirm(null);
            }}
          />
        </label>
      ) : null}
      <div className="qm-set-about" data-testid="ai-connection-about">
        {!provider ? (
          <p className="qm-set-warning">This version cannot use a “{c.kind}” connection.</p>
        ) : c.reach ? (
          <p>
            {provider.name} · <span className="qm-set-endpoint">{c.endpoint}</span>
            <br />
            {reachSentence(c.reach, c.endpoint)}
            {unencryptedOnNetwork(c.reach, c.endpoint) ? " Not encrypted." : ""}
          </p>
        ) : (
          <p>{provider.name}</p>
        )}
        {c.problem ? <p className="qm-set-warning">{problemHere(c.problem)}</p> : null}
      </div>
      <div className="qm-field">
        <span className="qm-field-label">Key</span>
        {keyHere && !replacing ? (
          <div className="qm-set-actions" data-testid="ai-key-saved">
            <span>Saved. Sent only to this address.</span>
            <button type="button" data-testid="ai-key-replace" onClick={() => setReplacing(true)}>
              Replace
            </button>
            <button type="button" data-testid="ai-key-remove" disabled={busy} onClick={() => void run(null, () => api.ai.removeKey(c.id))}>
              Remove key
            </button>
          </div>
        ) : provider ? (
          <form
            className="qm-set-actions"
            onSubmit={(e) => {
              e.preventDefault();
              void saveKey(false);
            }}
          >
            <input
              ref={keyField}
              type="password"
              className="qm-input qm-set-key"
              data-testid="ai-key-input"
              aria-label="API key"
              placeholder={provider.needs_key ? "Paste an API key" : "Only if the server asks for one"}
              autoComplete="off"
              spellCheck={false}
              autoCapitalize="off"
              disabled={!facts.addressUsable}
              onChange={(e) => {
                setKeyTyped(e.target.value.trim() !== "");
                setConfirm(null);
              }}
            />
            <button type="submit" data-testid="ai-key-save" disabled={!keyTyped || !facts.addressUsable || busy}>
              Save key
            </button>
            {replacing ? (
              <button type="button" onClick={stopReplacing}>
                Cancel
              </button>
            ) : null}
          </form>
        ) : (
          <span>{c.key ? "Saved." : "None."}</span>
        )}
      </div>
      {facts.keyElsewhere && c.key ? (
        <p className="qm-set-warning" data-testid="ai-key-elsewhere">
          The saved key was entered for {c.key.endpoint}. Enter it again to use it here.
        </p>
      ) : null}
      {c.key_error ? <p className="qm-set-error">{c.key_error}</p> : null}
      {provider ? (
        <>
          <div className="qm-field">
            <span className="qm-field-label">Model</span>
            <div className="qm-set-actions">
              {listed ? (
                <select
                  className="qm-input"
                  data-testid="ai-model"
                  aria-label="Model"
                  value={draft.model}
                  onChange={(e) => {
                    const m = listed.find((x) => x.id === e.target.value);
                    if (m) setDraft(withModel(draft, m));
                  }}
                >
                  {modelChoices(listed, draft.model).map((o) => (
                    <option key={o.value} value={o.value}>
                      {o.label}
                    </option>
                  ))}
                </select>
              ) : (
                <input
                  className="qm-input"
                  data-testid="ai-model"
                  aria-label="Model"
                  placeholder="Model id"
                  spellCheck={false}
                  autoCapitalize="off"
                  value={draft.model}
                  onChange={(e) => setDraft({ ...draft, model: e.target.value, size: "", maxOutput: null })}
                />
              )}
              {facts.canListModels ? (
                <button type="button" data-testid="ai-list-models" title="Asks the provider which models your key can use. No notes are sent." disabled={listing} onClick={() => void listModels()}>
                  {listing ? "Listing…" : "List models"}
                </button>
              ) : null}
            </div>
          </div>
          <label className="qm-field">
            <span className="qm-field-label">Model size</span>
            <input
              className="qm-input qm-set-tokens"
              data-testid="ai-model-size"
              inputMode="numeric"
              placeholder={`Unknown: taken as ${groupedNumber(provider.assumed_context)} tokens`}
              value={draft.size}
              onChange={(e) => setDraft({ ...draft, size: e.target.value })}
            />
          </label>
        </>
      ) : null}
      {confirm ? (
        <div className="qm-set-confirm" data-testid="ai-confirm" role="alert">
          <p>{confirm.why}</p>
          <p>A context still needs your permission before its notes go there.</p>
          <div className="qm-set-actions">
            <button type="button" onClick={() => setConfirm(null)}>
              Cancel
            </button>
            <button type="button" data-testid="ai-confirm-yes" disabled={busy} onClick={() => (confirm.what === "address" ? save(true) : void saveKey(true))}>
              {confirm.what === "address" ? "Use it unencrypted" : "Send the key unencrypted"}
            </button>
          </div>
        </div>
      ) : null}
      <div className="qm-set-actions qm-set-row-foot">
        {deleting ? (
          <>
            <span>Delete this connection and its key?</span>
            <button type="button" onClick={() => setDeleting(false)}>
              Keep
            </button>
            <button type="button" className="qm-set-danger" disabled={busy} onClick={() => void run(null, () => api.ai.deleteConnection(c.id))}>
              Delete
            </button>
          </>
        ) : (
          <button type="button" data-testid="ai-connection-delete" onClick={() => setDeleting(true)}>
            Delete…
          </button>
        )}
        {provider ? (
          <button type="button" className="qm-set-save" data-testid="ai-connection-save" disabled={!rowChanged(draft, c, facts.addressEditable) || busy} onClick={() => save(false)}>
            Save
          </button>
        ) : null}
      </div>
    </div>
  );
}

function Limits({ settings, onSettings }: { settings: AiSettings; onSettings: OnSettings }) {
  const [input, setInput] = useState(String(settings.input_cap));
  const [output, setOutput] = useState(String(settings.output_cap));
  const save = () => {
    const r = limitsToSave(input, output);
    if ("refused" in r) {
      toast.error(r.refused);
      return;
    }
    void runAndReport(async () => onSettings(await api.ai.setLimits(r.input_cap, r.output_cap)));
  };
  return (
    <div className="qm-set-limits" data-testid="ai-limits">
      <label className="qm-set-limit">
        <span>Most sent in a request</span>
        <input className="qm-input qm-set-tokens" data-testid="ai-limit-input" inputMode="numeric" value={input} onChange={(e) => setInput(e.target.value)} />
        <span className="qm-muted">tokens</span>
      </label>
      <label className="qm-set-limit">
        <span>Longest reply</span>
        <input className="qm-input qm-set-tokens" data-testid="ai-limit-output" inputMode="numeric" value={output} onChange={(e) => setOutput(e.target.value)} />
        <span className="qm-muted">tokens</span>
      </label>
      <p className="qm-muted">Estimates, for all connections. A smaller model lowers both.</p>
      <div className="qm-set-actions">
        <button type="button" data-testid="ai-limits-save" disabled={!limitsChanged(input, output, settings)} onClick={save}>
          Save limits
        </button>
      </div>
    </div>
  );
}

export function AiConnections() {
  const [settings, setSettings] = useState<AiSettings | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    api.ai.settings().then(
      (s) => live && setSettings(s),
      (e) => live && setLoadError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, []);
  const add = (input: Record<string, unknown>) => void runAndReport(async () => setSettings(await api.ai.saveConnection(input)));
  const onSettings = (s: AiSettings) => setSettings(s);
  return (
    <section className="qm-set-section" data-section="ai-connections" data-testid="ai-connections" aria-labelledby="qm-set-ai">
      <h2 id="qm-set-ai">AI connections</h2>
      <p className="qm-muted">
        A connection is a place this computer may send AI requests to. Notes go to it only from a context where AI is on and you have allowed that connection. A provider bills requests to your key. The
        key is kept in your system’s credential store, never in your notes, settings, backups or exports.
      </p>
      {loadError ? (
        <p className="qm-set-error" data-testid="ai-load-error">
          {loadError}
        </p>
      ) : null}
      {settings?.connections.map((c) => <ConnectionRow key={c.id} c={c} settings={settings} onSettings={onSettings} />)}
      {settings ? (
        <div className="qm-set-actions">
          {settings.providers.map((p) => (
            <button key={p.kind} type="button" data-testid="ai-add-connection" data-kind={p.kind} onClick={() => add(addInput(p))}>
              Add {p.name} connection
            </button>
          ))}
        </div>
      ) : null}
      {settings ? <Limits key={`${settings.input_cap}:${settings.output_cap}`} settings={settings} onSettings={onSettings} /> : null}
    </section>
  );
}
