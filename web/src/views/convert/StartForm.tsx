import { useEffect, useMemo, useRef, useState } from "react";
import { X } from "lucide-react";
import { api } from "../../shared/api";
import { errorText } from "../../shared/command-error";
import { readKey, writeKey } from "../../shared/storage";
import { toast } from "../../shared/toasts";
import { uiStore } from "../../main/hooks";
import { storeAiSetting } from "./ai-access";
import { reachSentence } from "../../shared/ai-settings";
import { buildOptions, chooseConnection, CONNECTION_KEY, isPermitted, isUsable, materialOpenAtStart, shownAnswer, startFromSources, usableSource } from "./logic";
import { QuestionCard } from "./Questions";
import {
  materialSummary,
  NEVER_SENT,
  NO_CONNECTION,
  notebookUse,
  permissionNotice,
  questionsIntro,
  sentLines,
  sourceName,
  standingText,
  targetLines,
} from "./texts";
import type { AiSettingView, ContextAnswer, ConvConnection, ConvView, PreviewView, SourceContext } from "./types";

interface ContextRow {
  id: string;
  title: string;
  archived_at: number | null;
}
interface NotebookRow {
  id: string;
  title: string;
}

/** The form that chooses the connection and the material, asks for what is needed, and starts. */
export function StartForm({ contextId, notebookId, onStarted }: { contextId: string | null; notebookId: string | null; onStarted: (v: ConvView) => void }) {
  const update = !!notebookId;
  const [conns, setConns] = useState<ConvConnection[] | null>(null);
  const [connId, setConnId] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [sources, setSources] = useState<SourceContext[] | null>(null);
  const [start, setStart] = useState<string | null>(update ? null : contextId);
  const [setting, setSetting] = useState<AiSettingView | null>(null);
  const [answers, setAnswers] = useState<Record<string, ContextAnswer>>({});
  const [excluded, setExcluded] = useState<string[]>([]);
  const [extras, setExtras] = useState<string[]>([]);
  const [branches, setBranches] = useState<string[]>([]);
  const [inputs, setInputs] = useState<string[]>([]);
  const [preview, setPreview] = useState<PreviewView | null>(null);
  const [busy, setBusy] = useState(false);
  const [confirmLocal, setConfirmLocal] = useState(false);
  const [contexts, setContexts] = useState<ContextRow[]>([]);
  const [books, setBooks] = useState<NotebookRow[]>([]);
  const [materialOpen, setMaterialOpen] = useState<boolean | null>(null);

  useEffect(() => {
    let live = true;
    api.ai.settings().then(
      (s) => {
        if (!live) return;
        const list = (s.connections ?? []).filter(isUsable);
        setConns(list);
        setConnId(chooseConnection(list, readKey(CONNECTION_KEY)));
      },
      (e) => {
        if (!live) return;
        setConns([]);
        setProblem(errorText(e));
      },
    );
    api.context.list({}).then(
      (list) => live && setContexts(list),
      () => undefined,
    );
    api.exploration.list("", null).then(
      (list) => live && setBooks(list),
      () => undefined,
    );
    if (notebookId) {
      api.exploration.sourceContexts(notebookId).then(
        (found) => {
          if (!live) return;
          setSources(found);
          const { start: s, extras: x } = startFromSources(found, contextId);
          setStart(s);
          setExtras(x);
        },
        (e) => live && toast.error(errorText(e)),
      );
    }
    return () => {
      live = false;
    };
  }, [contextId, notebookId]);

  useEffect(() => {
    setSetting(null);
    if (!start) return;
    let live = true;
    api.ai.setting(start).then(
      (s) => {
        if (!live) return;
        setSetting(s);
        storeAiSetting(s);
      },
      (e) => live && setProblem(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [start]);

  const conn = conns?.find((c) => c.id === connId) ?? null;
  const permitted = isPermitted(setting, conn);
  const options = useMemo(
    () => (start ? buildOptions({ startContext: start, answers, excludedNotebooks: excluded, notebookId, extraContexts: extras, branches, inputNotebooks: inputs }) : null),
    [start, answers, excluded, notebookId, extras, branches, inputs],
  );
  const previewSeq = useRef(0);
  useEffect(() => {
    const n = ++previewSeq.current;
    if (!permitted || !conn || !options) {
      setPreview(null);
      return;
    }
    api.conversion.preview(options, conn.id).then(
      (p) => {
        if (n !== previewSeq.current) return;
        setPreview(p);
        setProblem(null);
      },
      (e) => {
        if (n !== previewSeq.current) return;
        setPreview(null);
        setProblem(errorText(e));
      },
    );
  }, [permitted, conn, options]);

  const live = contexts.filter((c) => c.archived_at === null || c.archived_at === undefined);
  const titleOf = (id: string) => contexts.find((c) => c.id === id)?.title ?? preview?.contexts.find((c) => c.context_id === id)?.title ?? null;

  const allow = async () => {
    if (!conn || !start) return;
    setBusy(true);
    try {
      if (!setting?.enabled) await api.ai.setEnabled(start, true);
      await api.ai.allow(start, conn.id, confirmLocal);
      const s = await api.ai.setting(start);
      setSetting(s);
      storeAiSetting(s);
    } catch (e) {
      toast.error(errorText(e));
    }
    setBusy(false);
  };

  const begin = async () => {
    if (!conn || !options) return;
    writeKey(CONNECTION_KEY, conn.id);
    setBusy(true);
    try {
      onStarted(await api.conversion.start(options, conn.id));
    } catch (e) {
      toast.error(errorText(e));
      setBusy(false);
    }
  };

  if (conns && conns.length === 0) {
    return (
      <div className="qm-cv-form" data-testid="convert-form">
        {problem ? <p className="qm-danger">{problem}</p> : <p data-testid="convert-no-connection">{NO_CONNECTION}</p>}
        {problem ? null : (
          <div className="qm-cv-actions">
            <button type="button" className="qm-primary" onClick={() => uiStore.getState().openDialog({ type: "settings", section: "ai-connections" })}>
              Open Settings
            </button>
          </div>
        )}
      </div>
    );
  }

  const branchContext = (id: string) => preview?.branches.find((b) => b.id === id)?.context_id ?? null;
  const removeExtra = (id: string) => {
    setExtras((x) => x.filter((c) => c !== id));
    setBranches((b) => b.filter((br) => branchContext(br) !== id));
  };
  const usableSources = sources?.filter(usableSource) ?? [];
  const unusable = sources?.filter((s) => !usableSource(s)) ?? [];
  const hasUnanswered = !!preview?.questions.some((q) => !shownAnswer(answers, q));
  const unanswered = !!preview && (preview.unanswered > 0 || hasUnanswered);
  const contextTitle = start ? titleOf(start) : null;
  const showNotice = !!setting && !!conn && !permitted;
  const notice = conn && showNotice ? permissionNotice({ enabled: setting!.enabled, contextTitle, connectionName: conn.name, endpoint: conn.endpoint, reachSentence: reachSentence(conn.reach ?? "remote", conn.endpoint), update }) : null;
  const open = materialOpen ?? materialOpenAtStart(branches.length, extras.length, inputs.length, update);

  return (
    <div className="qm-cv-form" data-testid="convert-form">
      <section className="qm-cv-section">
        <h3>Connection</h3>
        <select className="qm-input" value={connId ?? ""} onChange={(e) => setConnId(e.target.value)} data-testid="convert-connection" aria-label="Connection">
          {(conns ?? []).map((c) => (
            <option key={c.id} value={c.id}>
              {c.name} · {c.model}
            </option>
          ))}
        </select>
        {conn?.reach ? (
          <p className="qm-muted" data-testid="convert-reach">
            {reachSentence(conn.reach, conn.endpoint)} {conn.endpoint}
          </p>
        ) : null}
      </section>

      {update && sources ? (
        <section className="qm-cv-section" data-testid="convert-update-from">
          <h3>Update from</h3>
          {usableSources.length === 0 ? (
            <p>
              {sources.length === 0 ? "No context feeds this notebook yet." : "No context that feeds this notebook can be used now."} Choose the context to update it from; it becomes one of its
              sources once you approve.
            </p>
          ) : null}
          <select
            className="qm-input"
            value={start ?? ""}
            aria-label="Update from"
            data-testid="convert-start-context"
            onChange={(e) => {
              const id = e.target.value;
              setStart(id);
              setExtras((x) => x.filter((c) => c !== id));
              setBranches([]);
            }}
          >
            {start ? null : <option value="">Choose a context…</option>}
            {live.map((c) => (
              <option key={c.id} value={c.id}>
                {c.title}
              </option>
            ))}
          </select>
          {unusable.length > 0 ? <p className="qm-muted">Also feeds it, not used now: {unusable.map(sourceName).join(", ")}. Restore a context to use it again.</p> : null}
        </section>
      ) : null}

      {notice ? (
        <section className="qm-card qm-cv-notice" data-testid="convert-permission">
          <p>
            <strong>{notice.heading}</strong>
          </p>
          <p>{notice.text}</p>
          {conn?.reach === "local_network" ? (
            <label className="qm-cv-tick">
              <input type="checkbox" checked={confirmLocal} onChange={(e) => setConfirmLocal(e.target.checked)} data-testid="convert-confirm-local" />
              Send to this other device on my network
            </label>
          ) : null}
          <div className="qm-cv-actions">
            <button type="button" className="qm-primary" disabled={busy || (conn?.reach === "local_network" && !confirmLocal)} onClick={() => void allow()} data-testid="convert-allow">
              {notice.button}
            </button>
          </div>
        </section>
      ) : null}

      {preview ? (
        <>
          {preview.target ? (
            <section className="qm-cv-section" data-testid="convert-target">
              {targetLines(preview.target, preview.changed_since ?? null).map((l, i) => (
                <p key={i} className={i === 0 ? undefined : "qm-muted"}>
                  {l}
                </p>
              ))}
            </section>
          ) : null}

          <section className="qm-cv-section">
            <button type="button" className="qm-cv-fold" aria-expanded={open} onClick={() => setMaterialOpen(!open)} data-testid="convert-material">
              Material: {materialSummary(branches.length, extras.length, inputs.length)} {open ? "▾" : "▸"}
            </button>
            {open ? (
              <Material
                preview={preview}
                titleOf={titleOf}
                branches={branches}
                onBranch={(id, on) => setBranches((b) => (on ? [...b, id] : b.filter((x) => x !== id)))}
                extras={extras}
                extraChoices={live.filter((c) => c.id !== start && !extras.includes(c.id))}
                onAddExtra={(id) => setExtras((x) => [...x, id])}
                onRemoveExtra={removeExtra}
                inputs={inputs}
                books={books}
                bookChoices={books.filter((b) => b.id !== notebookId && !inputs.includes(b.id))}
                onAddInput={(id) => setInputs((x) => [...x, id])}
                onRemoveInput={(id) => setInputs((x) => x.filter((b) => b !== id))}
              />
            ) : null}
          </section>

          {preview.questions.length > 0 ? (
            <section className="qm-cv-section" data-testid="convert-questions">
              <h3>Other contexts</h3>
              <p className="qm-muted">{questionsIntro(update)}</p>
              {preview.questions.map((q) => (
                <QuestionCard key={q.context_id} q={q} endpoint={preview.endpoint} answer={shownAnswer(answers, q)} onAnswer={(a) => setAnswers((m) => ({ ...m, [q.context_id]: a }))} />
              ))}
            </section>
          ) : null}

          <section className="qm-cv-section" data-testid="convert-sent">
            <h3>What will be sent</h3>
            {sentLines(preview).map((l, i) => (
              <p key={i}>{l}</p>
            ))}
            {preview.notebooks.length > 0 ? (
              <>
                <p>Notebooks linked to its thoughts (used as material; never changed):</p>
                {preview.notebooks.map((n) => (
                  <label key={n.id} className="qm-cv-tick">
                    <input
                      type="checkbox"
                      checked={!excluded.includes(n.id)}
                      onChange={(e) => setExcluded((x) => (e.target.checked ? x.filter((id) => id !== n.id) : [...x, n.id]))}
                    />
                    {n.title} <span className="qm-muted">{notebookUse(n)}</span>
                  </label>
                ))}
              </>
            ) : null}
            {preview.contexts.length > 1
              ? preview.contexts.map((c) => (
                  <p key={c.context_id} className="qm-muted">
                    {c.title}: {standingText(c.standing)}
                  </p>
                ))
              : null}
            {preview.left_out.map((l, i) => (
              <p key={i} className="qm-muted">
                Not sent: {l.count} {l.what} ({l.reason})
              </p>
            ))}
            <p className="qm-muted">{NEVER_SENT}</p>
          </section>
        </>
      ) : null}

      {problem ? (
        <p className="qm-danger" data-testid="convert-problem">
          {problem}
        </p>
      ) : null}

      {preview ? (
        <div className="qm-cv-foot">
          <span className="qm-muted" data-testid="convert-foot-note">
            {unanswered ? "Answer each question above first." : !preview.ready ? (update ? "There is nothing to update from yet." : "There is nothing to convert yet.") : ""}
          </span>
          <button type="button" className="qm-primary" disabled={!preview.ready || unanswered || busy} onClick={() => void begin()} data-testid="convert-start">
            {update ? "Propose changes" : "Convert"}
          </button>
        </div>
      ) : null}
    </div>
  );
}

interface MaterialProps {
  preview: PreviewView;
  titleOf: (id: string) => string | null;
  branches: string[];
  onBranch: (id: string, on: boolean) => void;
  extras: string[];
  extraChoices: ContextRow[];
  onAddExtra: (id: string) => void;
  onRemoveExtra: (id: string) => void;
  inputs: string[];
  books: NotebookRow[];
  bookChoices: NotebookRow[];
  onAddInput: (id: string) => void;
  onRemoveInput: (id: string) => void;
}

function Material(p: MaterialProps) {
  const groups: { contextId: string; items: PreviewView["branches"] }[] = [];
  for (const b of p.preview.branches) {
    const g = groups.find((x) => x.contextId === b.context_id);
    if (g) g.items.push(b);
    else groups.push({ contextId: b.context_id, items: [b] });
  }
  const bookTitle = (id: string) => p.books.find((b) => b.id === id)?.title || "A notebook";
  return (
    <div className="qm-cv-material" data-testid="convert-material-body">
      {groups.map((g) => (
        <div key={g.contextId} className="qm-cv-branches">
          <p>Branches of “{p.titleOf(g.contextId) ?? ""}” (none ticked: all of it)</p>
          {g.items.map((b) => (
            <label key={b.id} className="qm-cv-tick">
              <input type="checkbox" checked={p.branches.includes(b.id)} onChange={(e) => p.onBranch(b.id, e.target.checked)} />
              {b.label || "(empty)"}
              {b.beneath > 0 ? <span className="qm-muted"> +{b.beneath}</span> : null}
            </label>
          ))}
        </div>
      ))}
      <p>More contexts (their own AI setting decides, or your answer for this run)</p>
      <div className="qm-chips">
        {p.extras.map((id) => (
          <Chip key={id} label={p.titleOf(id) || "A context"} onRemove={() => p.onRemoveExtra(id)} />
        ))}
      </div>
      <select className="qm-input" value="" aria-label="Add a context" onChange={(e) => e.target.value && p.onAddExtra(e.target.value)} data-testid="convert-add-context">
        <option value="">Add a context…</option>
        {p.extraChoices.map((c) => (
          <option key={c.id} value={c.id}>
            {c.title}
          </option>
        ))}
      </select>
      <p>More notebooks as material (never changed)</p>
      <div className="qm-chips">
        {p.inputs.map((id) => (
          <Chip key={id} label={bookTitle(id)} onRemove={() => p.onRemoveInput(id)} />
        ))}
      </div>
      <select className="qm-input" value="" aria-label="Add a notebook" onChange={(e) => e.target.value && p.onAddInput(e.target.value)} data-testid="convert-add-notebook">
        <option value="">Add a notebook…</option>
        {p.bookChoices.map((b) => (
          <option key={b.id} value={b.id}>
            {b.title || "Untitled notebook"}
          </option>
        ))}
      </select>
    </div>
  );
}

function Chip({ label, onRemove }: { label: string; onRemove: () => void }) {
  return (
    <span className="qm-chip qm-cv-chip">
      {label}
      <button type="button" className="qm-icon-btn" aria-label={`Remove ${label}`} title="Remove" onClick={onRemove}>
        <X size={12} aria-hidden />
      </button>
    </span>
  );
}
