// The conversion dialog's rules, apart from React: which conversion it shows, which connections
// and sources may be used, whether the start is permitted, and what a "qm://conversion" event does.

import type { AiSettingView, ConversionSummary, ConvConnection, ContextAnswer, ConversionOptions, QuestionView, SourceContext } from "./types";

export const CONNECTION_KEY = "qm.ai.connection";
/** A "text" event reloads the view only when the last reload is older than this. */
export const TEXT_RELOAD_MS = 500;

export const isUsable = (c: ConvConnection) => !c.problem && !!c.model && (!!c.key || c.kind === "lm_studio" || c.kind === "openai_compatible");

/** The remembered connection when it is usable, else the first usable one. */
export function chooseConnection(usable: readonly ConvConnection[], remembered: string | null): string | null {
  if (remembered && usable.some((c) => c.id === remembered)) return remembered;
  return usable[0]?.id ?? null;
}

const FINISHED = new Set(["applied", "partly_applied", "discarded"]);

/** The unfinished conversion the dialog opens on: the latest of this context, or of this notebook's updates. */
export function findCurrent(list: readonly ConversionSummary[], contextId: string | null, notebookId: string | null): string | null {
  let best: ConversionSummary | null = null;
  for (const c of list) {
    if (c.proposed_by || FINISHED.has(c.status)) continue;
    const matches = notebookId ? c.updates && c.exploration_id === notebookId : !c.updates && c.context_id === contextId;
    if (matches && (!best || c.updated_at > best.updated_at)) best = c;
  }
  return best?.id ?? null;
}

export const usableSource = (s: SourceContext) => !s.archived && !s.deleted;

/** An update's start context (the given one when it is a usable source) and the other usable sources. */
export function startFromSources(sources: readonly SourceContext[], given: string | null): { start: string | null; extras: string[] } {
  const usable = sources.filter(usableSource).map((s) => s.context_id);
  const start = given && usable.includes(given) ? given : (usable[0] ?? null);
  return { start, extras: usable.filter((id) => id !== start) };
}

export function isPermitted(setting: AiSettingView | null, conn: ConvConnection | null): boolean {
  if (!setting || !conn || !setting.enabled) return false;
  return setting.destinations.some((d) => d.connection_id === conn.id && d.endpoint === conn.endpoint);
}

export interface OptionsForm {
  startContext: string;
  answers: Record<string, ContextAnswer>;
  excludedNotebooks: string[];
  notebookId: string | null;
  extraContexts: string[];
  branches: string[];
  inputNotebooks: string[];
}

export function buildOptions(f: OptionsForm): ConversionOptions {
  return {
    context_id: f.startContext,
    answers: Object.entries(f.answers).map(([context_id, answer]) => ({ context_id, answer })),
    excluded_notebooks: f.excludedNotebooks,
    notebook_id: f.notebookId,
    extra_contexts: f.extraContexts,
    branches: f.branches,
    input_notebooks: f.inputNotebooks,
  };
}

/** The answer a question card shows as chosen: this dialog's, else the question's own. */
export const shownAnswer = (answers: Record<string, ContextAnswer>, q: QuestionView): ContextAnswer | null => answers[q.context_id] ?? q.answer ?? null;

/** Resume needs the questions, no error, and every question allowed for this run. */
export function canResume(questions: readonly QuestionView[] | null, answers: Record<string, ContextAnswer>, failed: boolean): boolean {
  if (!questions || failed) return false;
  return questions.every((q) => answers[q.context_id] === "allowed_once");
}

/** Whether a conversion event reloads the shown view. */
export function reloadsOn(kind: string, sinceLastReloadMs: number): boolean {
  return kind !== "text" || sinceLastReloadMs > TEXT_RELOAD_MS;
}

/** The material chooser starts open when something beyond the whole start context is chosen. */
export const materialOpenAtStart = (branches: number, extras: number, inputs: number, update: boolean) => branches > 0 || (!update && (extras > 0 || inputs > 0));
