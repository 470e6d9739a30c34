// The Markdown writing aids of the note editor. Each aid reads the text and the selection and
// answers one replacement of a range (or null: the key does what it always does), so that it
// goes through the text area's own editing and the system's undo takes it back in one step.

export interface TextState {
  text: string;
  start: number;
  end: number;
}

export interface Edit {
  from: number;
  to: number;
  insert: string;
  selStart: number;
  selEnd: number;
}

/** Indentation, bullet, spacing, then an optional task box with its spacing. */
const LIST_MARKER = /^([ \t]*)([-*+]|\d{1,9}[.)])([ \t]+)(\[[ xX]\](?:[ \t]+|$))?/;
const QUOTE_MARKER = /^([ \t]*>(?:[ \t]*>)*)([ \t]*)/;
const FENCE = /^ {0,3}(```|~~~)/;

interface ListMarker {
  indent: string;
  bullet: string;
  spacing: string;
  box: string | null;
  /** Everything up to the item's text. */
  length: number;
}

export function listMarker(line: string): ListMarker | null {
  const m = LIST_MARKER.exec(line);
  if (!m) return null;
  return { indent: m[1]!, bullet: m[2]!, spacing: m[3]!, box: m[4] ?? null, length: m[0].length };
}

function lineStartAt(text: string, pos: number): number {
  return text.lastIndexOf("\n", pos - 1) + 1;
}

function lineEndAt(text: string, pos: number): number {
  const i = text.indexOf("\n", pos);
  return i < 0 ? text.length : i;
}

/** Whether the line starting at `lineStart` is inside a code fence opened above it. */
export function insideFence(text: string, lineStart: number): boolean {
  let open: string | null = null;
  for (const line of text.slice(0, lineStart).split("\n")) {
    const m = FENCE.exec(line);
    if (!m) continue;
    if (open === null) open = m[1]!;
    else if (m[1] === open) open = null;
  }
  return open !== null;
}

/** The selected lines: from the start's line to the end's (a selection ending at a line's start leaves that line out). */
function selectedLines(s: TextState): { from: number; to: number; lines: string[] } {
  const from = lineStartAt(s.text, s.start);
  let endPos = s.end;
  if (s.end > s.start && s.end > from && s.text[s.end - 1] === "\n") endPos = s.end - 1;
  const to = lineEndAt(s.text, endPos);
  return { from, to, lines: s.text.slice(from, to).split("\n") };
}

/** "**" or "_" around the selection, or taken away when it is there already. */
export function toggleWrap(s: TextState, marker: string): Edit {
  const { text, start, end } = s;
  const k = marker.length;
  const sel = text.slice(start, end);
  if (start >= k && text.slice(start - k, start) === marker && text.slice(end, end + k) === marker) {
    return { from: start - k, to: end + k, insert: sel, selStart: start - k, selEnd: end - k };
  }
  if (sel.length >= 2 * k && sel.startsWith(marker) && sel.endsWith(marker)) {
    return { from: start, to: end, insert: sel.slice(k, sel.length - k), selStart: start, selEnd: end - 2 * k };
  }
  const lead = /^\s*/.exec(sel)![0].length;
  const core = sel.trim();
  if (core === "") return { from: end, to: end, insert: marker + marker, selStart: end + k, selEnd: end + k };
  const at = start + lead;
  return { from: at, to: at + core.length, insert: marker + core + marker, selStart: at + k, selEnd: at + k + core.length };
}

function nextBullet(bullet: string): string {
  const m = /^(\d+)([.)])$/.exec(bullet);
  if (!m) return bullet;
  return String(Number(m[1]) + 1) + m[2];
}

/** Enter on a list item or a quote line; null for a plain newline. */
export function continueLine(s: TextState): Edit | null {
  if (s.start !== s.end) return null;
  const caret = s.start;
  const lineStart = lineStartAt(s.text, caret);
  const lineEnd = lineEndAt(s.text, caret);
  const line = s.text.slice(lineStart, lineEnd);
  const col = caret - lineStart;
  if (insideFence(s.text, lineStart)) return null;
  const m = listMarker(line);
  if (m && col >= m.length) {
    if (line.slice(m.length).trim() !== "") {
      const insert = `\n${m.indent}${nextBullet(m.bullet)}${m.spacing}${m.box !== null ? "[ ] " : ""}`;
      return { from: caret, to: caret, insert, selStart: caret + insert.length, selEnd: caret + insert.length };
    }
    const width = m.bullet.length + m.spacing.length;
    if (m.indent.length >= width) {
      return { from: lineStart, to: lineStart + width, insert: "", selStart: caret - width, selEnd: caret - width };
    }
    const at = lineStart + m.indent.length;
    return { from: at, to: lineEnd, insert: "", selStart: at, selEnd: at };
  }
  const q = QUOTE_MARKER.exec(line);
  if (q && col >= q[0].length) {
    if (line.slice(q[0].length).trim() === "") return { from: lineStart, to: lineEnd, insert: "", selStart: lineStart, selEnd: lineStart };
    const insert = `\n${q[1]} `;
    return { from: caret, to: caret, insert, selStart: caret + insert.length, selEnd: caret + insert.length };
  }
  return null;
}

function replaceLines(s: TextState, from: number, to: number, lines: string[], deltas: number[]): Edit {
  const insert = lines.join("\n");
  const firstStart = from;
  // A selection from a line's start keeps starting there, so whole lines stay selected.
  const selStart = s.start === firstStart && s.start !== s.end ? firstStart : Math.max(firstStart, s.start + deltas[0]!);
  const total = deltas.reduce((a, b) => a + b, 0);
  const selEnd = s.start === s.end ? selStart : Math.max(selStart, s.end + total);
  return { from, to, insert, selStart, selEnd };
}

/** Tab and Shift+Tab on list items, or on any line inside a code fence; null leaves the key alone. */
export function shiftLines(s: TextState, out: boolean): Edit | null {
  const { from, to, lines } = selectedLines(s);
  const fenced = insideFence(s.text, from);
  const widths = lines.map((l) => {
    if (fenced) return 2;
    const m = listMarker(l);
    return m ? m.bullet.length + 1 : 0;
  });
  if (widths.every((w) => w === 0)) return null;
  const deltas: number[] = [];
  const next = lines.map((l, i) => {
    const w = widths[i]!;
    if (w === 0) return (deltas.push(0), l);
    if (!out) return (deltas.push(w), " ".repeat(w) + l);
    const n = Math.min(w, /^ */.exec(l)![0].length);
    deltas.push(-n);
    return l.slice(n);
  });
  if (deltas.every((d) => d === 0)) return null;
  return replaceLines(s, from, to, next, deltas);
}

/** Ctrl+Enter: tick every task box when one is open, else open them all; other lines become tasks. */
export function toggleTasks(s: TextState): Edit | null {
  const { from, to, lines } = selectedLines(s);
  if (insideFence(s.text, from)) return null;
  const markers = lines.map(listMarker);
  const anyOpen = markers.some((m) => m?.box?.startsWith("[ ]"));
  const box = anyOpen ? "[x]" : "[ ]";
  const deltas: number[] = [];
  const next = lines.map((l, i) => {
    const m = markers[i];
    if (m && m.box !== null) {
      const at = m.indent.length + m.bullet.length + m.spacing.length;
      deltas.push(0);
      return l.slice(0, at) + box + l.slice(at + 3);
    }
    if (m) {
      deltas.push(4);
      return l.slice(0, m.length) + "[ ] " + l.slice(m.length);
    }
    if (l.trim() === "" && lines.length > 1) return (deltas.push(0), l);
    const indent = /^[ \t]*/.exec(l)![0];
    deltas.push(6);
    return `${indent}- [ ] ${l.slice(indent.length)}`;
  });
  return replaceLines(s, from, to, next, deltas);
}

/** The aid a key asks for, or null. */
export function aidFor(
  key: { key: string; ctrl: boolean; meta: boolean; alt: boolean; shift: boolean; composing: boolean },
  s: TextState,
): Edit | null {
  if (key.composing) return null;
  const mod = key.ctrl || key.meta;
  const lower = key.key.toLowerCase();
  if (mod && !key.alt && !key.shift && lower === "b") return toggleWrap(s, "**");
  if (mod && !key.alt && !key.shift && lower === "i") return toggleWrap(s, "_");
  if (key.key === "Enter" && mod && !key.alt && !key.shift) return toggleTasks(s);
  if (key.key === "Enter" && !mod && !key.alt && !key.shift) return continueLine(s);
  if (key.key === "Tab" && !mod && !key.alt) return shiftLines(s, key.shift);
  return null;
}

/** Applies an edit through the text area's editing (so undo takes it back); plain replacement where that is refused. */
export function applyEdit(ta: HTMLTextAreaElement, e: Edit): void {
  const expected = ta.value.slice(0, e.from) + e.insert + ta.value.slice(e.to);
  ta.focus();
  ta.setSelectionRange(e.from, e.to);
  let done = false;
  try {
    done = e.insert === "" ? (e.from === e.to ? true : document.execCommand("delete")) : document.execCommand("insertText", false, e.insert);
  } catch {
    done = false;
  }
  if (!done || ta.value !== expected) {
    ta.value = expected;
    ta.dispatchEvent(new Event("input", { bubbles: true }));
  }
  ta.setSelectionRange(e.selStart, e.selEnd);
}

/** What the text becomes after an edit, and how to take it back (tests and the fallback use it). */
export function apply(s: TextState, e: Edit): TextState {
  return { text: s.text.slice(0, e.from) + e.insert + s.text.slice(e.to), start: e.selStart, end: e.selEnd };
}
