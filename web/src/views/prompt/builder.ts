// Turns selected thoughts of a context into the plain-text block of a prompt: each selected
// thought with the thoughts above it that explain it, as an indented list.

export interface PromptThought {
  id: string;
  kind: string;
  body: string;
  rationale?: string | null;
  parent_id?: string | null;
  state: string;
  in_progress?: boolean;
  considered?: boolean;
  moved_to?: string | null;
  created_at: number;
}

export interface PromptLink {
  relation: string;
  from_type: string;
  from_id: string;
  to_type: string;
  to_id: string;
}

const LABELS: Record<string, string> = { action: "Task", question: "Question", decision: "Decision", insight: "Insight", fact: "Fact" };

export const INDENT_NOTE = "Indentation shows how thoughts relate: an indented item sits beneath the one above it.";
export const CONTEXT_ONLY_NOTE = 'Items marked "context only" were not selected. They are there to explain what is beneath them.';

function stateNote(t: PromptThought): string | null {
  if (t.moved_to) return "moved to another context";
  if (t.state === "open") return t.in_progress ? "in progress" : t.considered ? "addressed" : null;
  if (t.state === "resolved") return t.kind === "question" ? "answered" : "done";
  return t.state || null;
}

const isFence = (line: string) => /^\s*(```|~~~)/.test(line);

/** The thoughts block, or null when none of the selected ids is among the thoughts. */
export function thoughtsBlock(thoughts: readonly PromptThought[], links: readonly PromptLink[], selected: ReadonlySet<string>): string | null {
  const byId = new Map(thoughts.map((t) => [t.id, t]));
  if (![...selected].some((id) => byId.has(id))) return null;
  const answers = new Map<string, string>();
  for (const l of links) {
    if (l.relation !== "answers" || l.from_type !== "entry" || l.to_type !== "entry") continue;
    if (l.from_id !== l.to_id && byId.has(l.from_id) && byId.has(l.to_id) && !answers.has(l.from_id)) answers.set(l.from_id, l.to_id);
  }
  const parentOf = (t: PromptThought): string | null => {
    if (t.parent_id && t.parent_id !== t.id && byId.has(t.parent_id)) return t.parent_id;
    return answers.get(t.id) ?? null;
  };
  const isAnswer = (t: PromptThought) => {
    const q = answers.get(t.id);
    return q !== undefined && parentOf(t) === q;
  };

  const included = new Set<string>();
  for (const id of selected) {
    for (let cur = byId.get(id); cur && !included.has(cur.id); ) {
      included.add(cur.id);
      const p = parentOf(cur);
      cur = p ? byId.get(p) : undefined;
    }
  }
  const ordered = [...included].map((id) => byId.get(id)!).sort((a, b) => a.created_at - b.created_at || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const children = new Map<string, PromptThought[]>();
  const roots: PromptThought[] = [];
  for (const t of ordered) {
    const p = parentOf(t);
    if (p && included.has(p)) {
      const list = children.get(p) ?? [];
      list.push(t);
      children.set(p, list);
    } else roots.push(t);
  }

  const lines: string[] = [];
  const written = new Set<string>();
  let nested = false;
  let contextOnly = false;
  const write = (t: PromptThought, depth: number) => {
    written.add(t.id);
    if (depth > 0) nested = true;
    const chosen = selected.has(t.id);
    if (!chosen) contextOnly = true;
    const label = LABELS[t.kind] ?? (isAnswer(t) ? "Answer" : null);
    const notes = [stateNote(t), chosen ? null : "context only"].filter((n): n is string => !!n).join(", ");
    const prefix = label ? (notes ? `${label} (${notes}): ` : `${label}: `) : notes ? `(${notes}) ` : "";
    const body = t.body.split(/\r?\n/);
    if (prefix && isFence(body[0] ?? "")) body.unshift("");
    if (chosen && t.rationale && t.rationale.trim() !== "") body.push(...`Why: ${t.rationale}`.split(/\r?\n/));
    const indent = "  ".repeat(depth);
    lines.push(`${indent}- ${prefix}${body[0] ?? ""}`.trimEnd());
    for (const line of body.slice(1)) lines.push(line === "" ? "" : `${indent}  ${line}`);
  };
  const walk = (t: PromptThought, depth: number) => {
    if (written.has(t.id)) return;
    write(t, depth);
    const kids = children.get(t.id) ?? [];
    for (const c of kids.filter(isAnswer)) walk(c, depth + 1);
    for (const c of kids.filter((k) => !isAnswer(k))) walk(c, depth + 1);
  };
  for (const r of roots) walk(r, 0);
  for (const t of ordered) if (!written.has(t.id)) write(t, 0);

  const block = ["Thoughts:", "", ...lines].join("\n");
  const notes = [nested ? INDENT_NOTE : null, contextOnly ? CONTEXT_ONLY_NOTE : null].filter((n): n is string => !!n);
  return notes.length ? `${notes.join(" ")}\n\n${block}` : block;
}

export type PromptChoice = { kind: "action"; name: string; instruction: string } | { kind: "custom"; instruction: string } | { kind: "default" };

/** The whole prompt: the default instruction, the chosen one and the thoughts, a blank line apart. */
export function promptText(defaultInstruction: string, choice: PromptChoice, thoughts: string): string {
  const parts = [defaultInstruction.trim(), choice.kind === "default" ? "" : choice.instruction.trim(), thoughts].filter((p) => p !== "");
  return `${parts.join("\n\n")}\n`;
}
