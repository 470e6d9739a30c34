import { useCallback, useEffect, useRef, useState } from "react";
import { Loader2 } from "lucide-react";
import { api } from "../../shared/api";
import { listen } from "../../shared/bridge";
import { errorText } from "../../shared/command-error";
import { toast } from "../../shared/toasts";
import { closeDialog, Frame } from "../../ui/Frame";
import { openNotebook, useNotebooks } from "../notebook";
import { DraftReview } from "../review";
import { canResume, findCurrent, reloadsOn } from "./logic";
import { QuestionCard } from "./Questions";
import { StartForm } from "./StartForm";
import { dialogDescription, dialogTitle, runningLine, statusText, stoppedLine } from "./texts";
import type { ContextAnswer, ConvView, QuestionView } from "./types";
import "./convert.css";

interface ConversionEvent {
  generation_id: string;
  kind: string;
  chars?: number;
}

/**
 * Converts a context into a notebook draft, or updates a notebook from its contexts: the start
 * form, the running conversion, its stop and resume, the draft's review and the finished record.
 */
export function ConvertDialog({ contextId, notebookId, conversionId }: { contextId: string | null; notebookId: string | null; conversionId: string | null }) {
  const [current, setCurrent] = useState<string | null>(conversionId);
  const [view, setView] = useState<ConvView | null>(null);
  const [ready, setReady] = useState(!!conversionId);
  const [chars, setChars] = useState<number | null>(null);
  const currentRef = useRef(current);
  currentRef.current = current;
  const seq = useRef(0);
  const lastReload = useRef(0);

  const load = useCallback(async (id: string) => {
    const n = ++seq.current;
    lastReload.current = Date.now();
    try {
      const v = await api.conversion.get(id);
      if (n === seq.current && currentRef.current === id) setView(v);
    } catch (e) {
      toast.error(errorText(e));
    }
  }, []);

  const show = useCallback((v: ConvView) => {
    seq.current++;
    currentRef.current = v.id;
    setCurrent(v.id);
    setView(v);
  }, []);

  // The stop's reply may be read before the request has ended, and the events that told of its
  // end may have come while the stop was under way: one more read settles it.
  const showStopped = useCallback(
    (v: ConvView) => {
      show(v);
      if (v.status === "running") void load(v.id);
    },
    [show, load],
  );

  const toStart = useCallback(() => {
    seq.current++;
    currentRef.current = null;
    setCurrent(null);
    setView(null);
    setChars(null);
  }, []);

  useEffect(() => {
    if (conversionId) return;
    let live = true;
    api.conversion.list(false).then(
      (list) => {
        if (!live) return;
        const found = findCurrent(list, contextId, notebookId);
        currentRef.current = found;
        setCurrent(found);
        setReady(true);
      },
      () => live && setReady(true),
    );
    return () => {
      live = false;
    };
  }, [contextId, notebookId, conversionId]);

  useEffect(() => {
    if (current && view?.id !== current) void load(current);
    // A view handed over by a command needs no second read.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [current, load]);

  const running = view?.status === "running";
  const viewId = view?.id ?? null;
  useEffect(() => {
    if (!running || !viewId) return;
    let live = true;
    let off: (() => void) | null = null;
    listen("qm://conversion", (payload) => {
      const e = payload as ConversionEvent;
      if (!e || e.generation_id !== viewId) return;
      if (e.kind === "started") setChars(0);
      else if (e.kind === "text") setChars(e.chars ?? 0);
      if (reloadsOn(e.kind, Date.now() - lastReload.current)) void load(viewId);
    }).then(
      (unlisten) => {
        if (!live) return unlisten();
        off = unlisten;
        void load(viewId);
      },
      () => undefined,
    );
    return () => {
      live = false;
      off?.();
    };
  }, [running, viewId, load]);

  const update = view ? view.updates : !!notebookId;
  const updated = view?.exploration_id ?? notebookId;
  const notebookTitle = useNotebooks((s) => (updated ? s.books[updated]?.title : undefined)) ?? "";
  let body;
  if (!ready || (current && !view)) body = <p className="qm-muted">Loading…</p>;
  else if (!current || !view) body = <StartForm contextId={contextId} notebookId={notebookId} onStarted={show} />;
  else if (view.status === "running") body = <RunningView view={view} chars={chars} onView={showStopped} />;
  else if (view.status === "stopped" || view.status === "failed") body = <StoppedView key={view.id} view={view} onView={show} onStart={toStart} />;
  else if (view.status === "review") body = <DraftReview view={view} onView={(v) => show(v)} />;
  else body = <FinishedView view={view} onStart={toStart} />;

  return (
    <Frame
      title={dialogTitle(view, notebookId)}
      description={dialogDescription(view, update, notebookTitle)}
      keepOnOutsideClick
      wide={view?.status === "review"}
      className="qm-convert"
      testId="convert-dialog"
    >
      {body}
    </Frame>
  );
}

function RunningView({ view, chars, onView }: { view: ConvView; chars: number | null; onView: (v: ConvView) => void }) {
  const [busy, setBusy] = useState(false);
  const stop = async () => {
    setBusy(true);
    try {
      onView(await api.conversion.stop(view.id));
    } catch (e) {
      toast.error(errorText(e));
    }
    setBusy(false);
  };
  return (
    <div className="qm-cv-running" data-testid="convert-running">
      <p className="qm-cv-progress">
        <Loader2 size={16} className="qm-spin" aria-hidden />
        <span data-testid="convert-progress">{runningLine(view)}</span>
      </p>
      {chars ? <p data-testid="convert-chars">{chars.toLocaleString()} characters received</p> : null}
      <p className="qm-muted">
        To {view.endpoint} · {view.requested_model}. You can close this window: the conversion goes on, and the draft waits for you in Knowledge → Notebooks.
      </p>
      <div className="qm-cv-actions">
        <button type="button" disabled={busy} onClick={() => void stop()} data-testid="convert-stop">
          Stop
        </button>
      </div>
    </div>
  );
}

function StoppedView({ view, onView, onStart }: { view: ConvView; onView: (v: ConvView) => void; onStart: () => void }) {
  const [questions, setQuestions] = useState<QuestionView[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [answers, setAnswers] = useState<Record<string, ContextAnswer>>({});
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    api.conversion.resumeQuestions(view.id).then(
      (list) => live && setQuestions(list),
      (e) => live && setFailure(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [view.id]);
  const act = async (step: () => Promise<void>) => {
    setBusy(true);
    try {
      await step();
    } catch (e) {
      toast.error(errorText(e));
    }
    setBusy(false);
  };
  const resume = () =>
    act(async () => {
      const list = Object.entries(answers).map(([context_id, answer]) => ({ context_id, answer }));
      onView(await api.conversion.resume(view.id, list));
    });
  const discard = () =>
    act(async () => {
      await api.conversion.discard(view.id);
      onStart();
    });
  return (
    <div className="qm-cv-stopped" data-testid="convert-stopped">
      <p data-testid="convert-stopped-line">{stoppedLine(view)}</p>
      {failure ? <p className="qm-danger" data-testid="convert-questions-error">{failure}</p> : null}
      {questions && questions.length > 0 ? (
        <>
          <p>These contexts no longer allow it by their own setting. Allowing them counts for this conversion only.</p>
          {questions.map((q) => (
            <QuestionCard key={q.context_id} q={q} endpoint={view.endpoint} answer={answers[q.context_id] ?? null} onAnswer={(a) => setAnswers((m) => ({ ...m, [q.context_id]: a }))} />
          ))}
        </>
      ) : null}
      <div className="qm-cv-actions">
        <button type="button" onClick={onStart} data-testid="convert-new">
          Start a new conversion
        </button>
        <button type="button" disabled={busy} onClick={() => void discard()} data-testid="convert-discard">
          Discard
        </button>
        <button type="button" className="qm-primary" disabled={busy || !canResume(questions, answers, !!failure)} onClick={() => void resume()} data-testid="convert-resume">
          Resume
        </button>
      </div>
    </div>
  );
}

function FinishedView({ view, onStart }: { view: ConvView; onStart: () => void }) {
  const stale = view.sections.filter((s) => s.stale).length;
  return (
    <div className="qm-cv-finished" data-testid="convert-finished">
      <p>{statusText(view.status, view.updates)}.</p>
      {view.status === "partly_applied" ? (
        <p>{stale} section(s) were not applied because their notes changed after the draft was written. Update again to have them proposed anew.</p>
      ) : null}
      <div className="qm-cv-actions">
        {view.exploration_id ? (
          <button
            type="button"
            onClick={() => {
              openNotebook(view.exploration_id!);
              closeDialog();
            }}
          >
            Open the notebook
          </button>
        ) : null}
        {view.proposed_by ? null : (
          <button type="button" className="qm-primary" onClick={onStart} data-testid="convert-again">
            {view.updates ? "Update again" : "Convert again"}
          </button>
        )}
      </div>
    </div>
  );
}
