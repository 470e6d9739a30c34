// The Build Prompt section of Settings: the default instruction and the suggested actions.

import { useEffect, useRef } from "react";
import { Trash2 } from "lucide-react";
import { DEFAULT_INSTRUCTION, isOffered, promptSettings, usePromptSettings, type PromptAction } from "../prompt";
import { NOT_SAVED } from "./logic";

function ActionEditor({ a, focus }: { a: PromptAction; focus: boolean }) {
  const name = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (focus) name.current?.focus();
  }, [focus]);
  const label = a.name.trim();
  return (
    <div className="qm-set-action" data-testid="prompt-action">
      <div className="qm-set-action-head">
        <input
          ref={name}
          className="qm-input"
          value={a.name}
          placeholder="Name"
          aria-label="Action name"
          onChange={(e) => promptSettings.changeAction(a.id, { name: e.target.value })}
        />
        <button type="button" className="qm-icon-btn" title="Delete this action" aria-label={label ? `Delete action ${label}` : "Delete action without a name"} onClick={() => promptSettings.deleteAction(a.id)}>
          <Trash2 size={14} aria-hidden />
        </button>
      </div>
      <textarea
        className="qm-input"
        rows={2}
        value={a.instruction}
        placeholder="What should the AI do?"
        aria-label={label ? `Instruction for ${label}` : "Instruction for the new action"}
        onChange={(e) => promptSettings.changeAction(a.id, { instruction: e.target.value })}
      />
      {!isOffered(a) ? <p className="qm-muted">Not offered until it has both a name and an instruction.</p> : null}
    </div>
  );
}

export function PromptSection() {
  const instruction = usePromptSettings((s) => s.instruction);
  const actions = usePromptSettings((s) => s.actions);
  const saved = usePromptSettings((s) => s.saved);
  const added = usePromptSettings((s) => s.added);
  const canRestore = usePromptSettings((s) => (void s.actions, promptSettings.canRestoreActions()));
  return (
    <section className="qm-set-section" data-section="build-prompt" aria-labelledby="qm-set-prompt">
      <h2 id="qm-set-prompt">Build Prompt</h2>
      <label className="qm-field">
        <span className="qm-field-label">How AI should interpret my thoughts</span>
        <span className="qm-muted">The default instruction: every prompt you build starts with it.</span>
        <textarea className="qm-input" rows={5} value={instruction} onChange={(e) => promptSettings.setInstruction(e.target.value)} />
      </label>
      {instruction.trim() === "" ? <p className="qm-muted">Empty: a prompt then starts with the action, if you choose one, and your thoughts.</p> : null}
      <div className="qm-set-actions">
        <button type="button" disabled={instruction === DEFAULT_INSTRUCTION} onClick={() => promptSettings.restoreInstruction()}>
          Restore default instruction
        </button>
      </div>
      <h3>Suggested actions</h3>
      <p className="qm-muted">Offered when you build a prompt. The one you choose adds its instruction after the default one.</p>
      {actions.length === 0 ? <p className="qm-muted">No suggested actions. Custom and Default are still offered.</p> : null}
      {actions.map((a) => (
        <ActionEditor key={a.id} a={a} focus={a.id === added} />
      ))}
      <div className="qm-set-actions">
        <button type="button" onClick={() => promptSettings.addAction()}>
          Add action
        </button>
        <button
          type="button"
          disabled={!canRestore}
          title="Implement, Make a plan and Clarify my thoughts come back as they were. Actions you added are kept."
          onClick={() => promptSettings.restoreActions()}
        >
          Restore default actions
        </button>
      </div>
      {!saved ? <p className="qm-set-warning">{NOT_SAVED}</p> : null}
    </section>
  );
}
