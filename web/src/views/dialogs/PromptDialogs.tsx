// Two dialogs that turn stored material into something to read or copy: the checkpoint view,
// which can bring back a context's Next and State, and the prompt built from selected thoughts.

import { useEffect, useRef, useState } from "react";
import { Circle, CircleHelp, Gavel, Lightbulb, ListChecks, Pin } from "lucide-react";
import { api } from "../../shared/api";
import { CHECKPOINT_KIND_LABELS, FINISHED_LABELS, isMarkKind } from "../../shared/helpers/labels";
import { isMac, showInAppShortcut } from "../../shared/helpers/platform";
import { fullDateTime } from "../../shared/helpers/time";
import { runAndReport, toast } from "../../shared/toasts";
import { flushers, uiStore } from "../../main/hooks";
import { TextView } from "../text";
import { promptText, type PromptChoice, isOffered, usePromptSettings } from "../prompt";
import { closeDialog, Frame } from "../../ui/Frame";
import "./dialogs.css";

interface Checkpoint {
  id: string;
  kind: string;
  created_at: number;
  note: string | null;
  snapshot: {
    context: { title: string; finished: "completed" | "abandoned" | null; next_action: string | null; current_state: string | null; scratchpad: string | null; outcome: string | null };
    entries_since_previous: Array<{ id: string; kind: string; body: string }>;
  };
}

const KIND_ICONS: Record<string, typeof Pin> = { question: CircleHelp, action: ListChecks, decision: Gavel, insight: Lightbulb, fact: Pin };
const filled = (v: string | null | undefined): v is string => typeof v === "string" && v.trim() !== "";

export function CheckpointDialog({ id }: { id: string }) {
  const [cp, setCp] = useState<Checkpoint | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    api.checkpoint.get(id).then(
      (c) => live && setCp(c),
      () => undefined,
    );
    return () => void (live = false);
  }, [id]);
  const restore = async () => {
    setBusy(true);
    await flushers.saveAll();
    const ok = await runAndReport(async () => (await api.checkpoint.restoreFields(id, ["next_action", "current_state"]), true));
    setBusy(false);
    if (ok) {
      toast.info("Restored Next and State. What they replaced stays in Edit history.");
      closeDialog();
    }
  };
  const ctx = cp?.snapshot.context;
  const title = cp ? `${CHECKPOINT_KIND_LABELS[cp.kind] ?? cp.kind} · ${fullDateTime(cp.created_at)}` : "Checkpoint";
  const description = ctx ? [ctx.title, ctx.finished ? FINISHED_LABELS[ctx.finished].label : null].filter(Boolean).join(" · ") : undefined;
  const since = cp?.snapshot.entries_since_previous ?? [];
  return (
    <Frame
      title={title}
      description={description}
      testId="checkpoint-dialog"
      wide
      footer={
        <>
          <span className="qm-foot-left qm-muted">Your notes are never changed by a checkpoint.</span>
          <button type="button" onClick={closeDialog}>
            Close
          </button>
          <button type="button" className="qm-primary" disabled={!cp || busy} onClick={() => void restore()}>
            Restore Next &amp; State
          </button>
        </>
      }
    >
      {!cp || !ctx ? (
        <p className="qm-muted">Loading…</p>
      ) : (
        <div className="qm-cp-view">
          {filled(cp.note) ? <p className="qm-cp-quote">“{cp.note}”</p> : null}
          {filled(ctx.next_action) ? (
            <div>
              <h3>Next</h3>
              <p className="qm-pre">{ctx.next_action}</p>
            </div>
          ) : null}
          {filled(ctx.current_state) ? (
            <div>
              <h3>State</h3>
              <p className="qm-pre">{ctx.current_state}</p>
            </div>
          ) : null}
          {since.length > 0 ? (
            <div>
              <h3>Notes since the checkpoint before</h3>
              <ul className="qm-cp-entries">
                {since.map((e) => {
                  const Icon = KIND_ICONS[e.kind] ?? Circle;
                  return (
                    <li key={e.id} data-marked={isMarkKind(e.kind) || undefined}>
                      <Icon size={13} aria-hidden />
                      <TextView text={e.body} fold={3} />
                    </li>
                  );
                })}
              </ul>
            </div>
          ) : null}
          {filled(ctx.scratchpad) ? (
            <div>
              <h3>Scratchpad (from before notes became one stream)</h3>
              <p className="qm-pre">{ctx.scratchpad}</p>
            </div>
          ) : null}
          {filled(ctx.outcome) ? (
            <div>
              <h3>Outcome</h3>
              <p className="qm-pre">{ctx.outcome}</p>
            </div>
          ) : null}
        </div>
      )}
    </Frame>
  );
}

const CHOOSE_TEXT =
  "What should the AI do with the selected thoughts? An action adds its instruction to your default one; Default adds none. You can edit the whole prompt before copying.";

function chosenText(c: PromptChoice): string {
  const head = c.kind === "action" ? `With “${c.name}”.` : c.kind === "custom" ? "With your own instruction." : "Default: no action added.";
  return `${head} Edit it if you like, then copy it into the tool you want to use. It is not saved.`;
}

export function BuildPromptDialog({ thoughts }: { thoughts: string }) {
  const instruction = usePromptSettings((s) => s.instruction);
  const actions = usePromptSettings((s) => s.actions).filter(isOffered);
  const [custom, setCustom] = useState<string | null>(null);
  const [built, setBuilt] = useState<{ choice: PromptChoice; generated: string; text: string } | null>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const first = useRef<HTMLButtonElement>(null);
  // Focus goes back where it was when the dialog closes, unless another dialog took over.
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    return () => {
      if (!uiStore.getState().dialog) setTimeout(() => before?.isConnected && before.focus(), 0);
    };
  }, []);
  const stage = built ? "prompt" : "choice";
  useEffect(() => {
    if (stage === "choice") first.current?.focus();
    else field.current?.focus();
  }, [stage]);
  const choose = (choice: PromptChoice) => {
    const generated = promptText(instruction, choice, thoughts);
    setBuilt({ choice, generated, text: generated });
  };
  const copy = async () => {
    if (!built) return;
    try {
      await navigator.clipboard.writeText(built.text);
      toast.info("Prompt copied");
    } catch {
      field.current?.focus();
      field.current?.select();
      toast.error(`Could not copy. The text is selected: press ${showInAppShortcut("Ctrl+C", isMac())}.`);
    }
  };
  if (!built) {
    return (
      <Frame
        title="Build prompt"
        description={CHOOSE_TEXT}
        testId="build-prompt-dialog"
        keepOnOutsideClick
        wide
        footer={
          <>
            <button type="button" className="qm-foot-left" onClick={() => uiStore.getState().openDialog({ type: "settings", section: "build-prompt" })}>
              Customize…
            </button>
            <button type="button" onClick={closeDialog}>
              Close
            </button>
            <button type="button" className="qm-primary" title="Your default instruction and the selected thoughts, without an action" onClick={() => choose({ kind: "default" })}>
              Default
            </button>
          </>
        }
      >
        <div className="qm-prompt-choices">
          {actions.map((a, i) => (
            <button key={a.id} ref={i === 0 ? first : undefined} type="button" className="qm-prompt-choice" onClick={() => choose({ kind: "action", name: a.name.trim(), instruction: a.instruction })}>
              <span className="qm-prompt-name">{a.name}</span>
              <span className="qm-prompt-text">{a.instruction}</span>
            </button>
          ))}
          <button type="button" ref={actions.length === 0 ? first : undefined} className="qm-prompt-choice" aria-expanded={custom !== null} onClick={() => setCustom(custom ?? "")}>
            <span className="qm-prompt-name">Custom</span>
            <span className="qm-prompt-text">Write your own instruction for this prompt.</span>
          </button>
          {custom !== null ? (
            <div className="qm-prompt-custom">
              <textarea
                className="qm-input"
                rows={3}
                autoFocus
                value={custom}
                aria-label="Your instruction"
                placeholder="What should the AI do with these thoughts?"
                onChange={(e) => setCustom(e.target.value)}
              />
              <button type="button" className="qm-primary" disabled={custom.trim() === ""} onClick={() => choose({ kind: "custom", instruction: custom })}>
                Use this instruction
              </button>
            </div>
          ) : null}
        </div>
      </Frame>
    );
  }
  const edited = built.text !== built.generated;
  return (
    <Frame
      title="Prompt"
      description={chosenText(built.choice)}
      testId="build-prompt-dialog"
      keepOnOutsideClick
      wide
      footer={
        <>
          <button type="button" className="qm-foot-left" onClick={() => setBuilt(null)}>
            {edited ? "Discard edits and change action" : "Change action"}
          </button>
          <button type="button" onClick={closeDialog}>
            Close
          </button>
          <button type="button" className="qm-primary" disabled={built.text.trim() === ""} onClick={() => void copy()}>
            Copy prompt
          </button>
        </>
      }
    >
      <textarea
        ref={field}
        className="qm-input qm-prompt-field"
        aria-label="Prompt text"
        spellCheck={false}
        value={built.text}
        onChange={(e) => setBuilt({ ...built, text: e.target.value })}
      />
    </Frame>
  );
}
