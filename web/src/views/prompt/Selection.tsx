// Choosing thoughts for a prompt: while it is on for a context, each of its thoughts shows a
// Select chip instead of its actions, and a bar under the stream builds the prompt.

import type { ReactNode } from "react";
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { api } from "../../shared/api";
import { errorText } from "../../shared/command-error";
import { toast } from "../../shared/toasts";
import { uiStore } from "../../main/hooks";
import { thoughtsBlock } from "./builder";
import "./prompt.css";

export interface PromptSelectionState {
  contextId: string | null;
  ids: string[];
  generating: boolean;
}

export const promptSelection = createStore<PromptSelectionState>(() => ({ contextId: null, ids: [], generating: false }));
const usePromptSelection = <T,>(pick: (s: PromptSelectionState) => T) => useStore(promptSelection, pick);

export const startPromptSelection = (contextId: string) => promptSelection.setState({ contextId, ids: [], generating: false });
const endPromptSelection = () => promptSelection.setState({ contextId: null, ids: [], generating: false });

function toggleSelected(id: string) {
  const ids = promptSelection.getState().ids;
  promptSelection.setState({ ids: ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id] });
}

/** The thoughts of a panel that are drawn now: roots, answers and the children of open branches. */
function visibleIds(panel: string): string[] {
  const root = document.querySelector(`[data-testid=context-panel][data-panel="${CSS.escape(panel)}"]`);
  return root ? [...root.querySelectorAll<HTMLElement>("[data-testid=thought][data-entry]")].map((e) => e.dataset.entry!) : [];
}

/** A thought's actions, or its Select chip while thoughts of its context are being chosen. */
export function PromptChipOr({ contextId, entryId, children }: { contextId: string; entryId: string; children: ReactNode }) {
  const on = usePromptSelection((s) => s.contextId === contextId);
  const chosen = usePromptSelection((s) => s.ids.includes(entryId));
  if (!on) return <>{children}</>;
  return (
    <button
      type="button"
      className="qm-prompt-chip"
      aria-pressed={chosen}
      title={chosen ? "Leave out of the prompt" : "Include in the prompt"}
      onClick={(e) => {
        e.stopPropagation();
        toggleSelected(entryId);
      }}
    >
      {chosen ? "Selected" : "Select"}
    </button>
  );
}

async function generate(contextId: string) {
  const ids = new Set(promptSelection.getState().ids);
  promptSelection.setState({ generating: true });
  try {
    const [entries, links] = await Promise.all([api.entry.list(contextId), api.link.listForContext(contextId)]);
    const block = thoughtsBlock(entries, links.map((l) => l.link), ids);
    if (block === null) toast.error("The selected thoughts are no longer here.");
    else uiStore.getState().openDialog({ type: "build-prompt", thoughts: block });
  } catch (e) {
    toast.error(errorText(e));
  } finally {
    promptSelection.setState({ generating: false });
  }
}

export function PromptBar({ contextId, panel }: { contextId: string; panel: string }) {
  const on = usePromptSelection((s) => s.contextId === contextId);
  const ids = usePromptSelection((s) => s.ids);
  const generating = usePromptSelection((s) => s.generating);
  if (!on) return null;
  const visible = visibleIds(panel);
  const shown = new Set(visible);
  const hidden = ids.filter((id) => !shown.has(id)).length;
  const allChosen = visible.every((id) => ids.includes(id));
  return (
    <div className="qm-prompt-bar" data-testid="prompt-bar" role="region" aria-label="Build prompt">
      <strong>Build prompt</strong>
      <span>
        {ids.length} selected
        {hidden > 0 ? (
          <span title="Left out of this view by a filter, inside a closed branch, or in a part of the stream that is not loaded. Still selected.">{` · ${hidden} not shown`}</span>
        ) : null}
      </span>
      <span className="qm-prompt-bar-buttons">
        <button type="button" disabled={allChosen} onClick={() => promptSelection.setState({ ids: [...ids, ...visible.filter((id) => !ids.includes(id))] })}>
          Select all visible
        </button>
        <button type="button" disabled={ids.length === 0} onClick={() => promptSelection.setState({ ids: [] })}>
          Clear
        </button>
        <button type="button" onClick={endPromptSelection}>
          Cancel
        </button>
        <button type="button" className="qm-primary" disabled={ids.length === 0 || generating} onClick={() => void generate(contextId)}>
          Generate prompt
        </button>
      </span>
    </div>
  );
}
