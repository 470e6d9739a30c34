// Highlights over rendered text: every text of the rendered tree is cut into pieces that know
// their place in the thought's source, highlighted runs become marks, and line breaks inside a
// paragraph become breaks. A selection is turned back into source offsets through the pieces.

import { highlightRuns, type Highlight } from "../../shared/helpers/highlights";

interface Point {
  offset?: number;
}
interface HText {
  type: "text";
  value: string;
  position?: { start: Point; end: Point };
}
interface HElement {
  type: "element";
  tagName: string;
  properties: Record<string, unknown>;
  children: HNode[];
  position?: unknown;
}
type HNode = HText | HElement | { type: string; children?: HNode[] };

/** Containers whose whitespace-only texts are layout, not words. */
const LAYOUT = new Set(["root", "ul", "ol", "li", "table", "thead", "tbody", "tfoot", "tr", "blockquote", "section", "div"]);

/** Source offsets of each character of a rendered text, where they can be found in order. */
export function alignToSource(value: string, source: string, start: number): Array<number | null> {
  const map: Array<number | null> = new Array(value.length).fill(null);
  let j = 0;
  for (let i = 0; i < value.length; i++) {
    let k = j;
    while (k < source.length && source[k] !== value[i]) k++;
    if (k >= source.length) return map;
    map[i] = start + k;
    j = k + 1;
  }
  return map;
}

export interface Piece {
  /** Offset in the source; the node's start for a piece placed as a whole. */
  offset: number;
  length: number;
  exact: boolean;
  text: string;
}

export type Segment = Piece | { br: true; offset: number | null };

/** A rendered text cut into pieces at line breaks and wherever its mapping jumps. */
export function piecesOf(value: string, body: string, start: number | undefined, end: number | undefined): Segment[] {
  if (start === undefined || end === undefined) return [{ offset: -1, length: 0, exact: false, text: value }];
  const map = alignToSource(value, body.slice(start, end), start);
  const out: Segment[] = [];
  let i = 0;
  while (i < value.length) {
    if (value[i] === "\n") {
      out.push({ br: true, offset: map[i] ?? null });
      i++;
      continue;
    }
    const from = i;
    const m0 = map[i];
    if (m0 === null || m0 === undefined) {
      while (i < value.length && value[i] !== "\n" && map[i] == null) i++;
      out.push({ offset: start, length: end - start, exact: false, text: value.slice(from, i) });
      continue;
    }
    i++;
    while (i < value.length && value[i] !== "\n" && map[i] === m0 + (i - from)) i++;
    out.push({ offset: m0, length: i - from, exact: true, text: value.slice(from, i) });
  }
  return out;
}

const el = (tagName: string, properties: Record<string, unknown>, children: HNode[]): HElement => ({ type: "element", tagName, properties, children });
const txt = (value: string): HText => ({ type: "text", value });

function markFor(h: Highlight, children: HNode[]): HElement {
  return el("mark", { className: ["qm-hl", `qm-hl-${h.color}`], dataHl: h.id, dataHs: String(h.start), dataHe: String(h.end) }, children);
}

function pieceNode(p: Piece, highlights: readonly Highlight[]): HElement {
  const props = { className: ["qm-piece"], dataO: String(p.offset), dataL: String(p.length), dataX: p.exact ? "1" : "0" };
  if (p.offset < 0) return el("span", props, [txt(p.text)]);
  if (!p.exact) {
    const whole = highlights.filter((h) => h.resolved && h.start <= p.offset && h.end >= p.offset + p.length);
    const pick = whole.length ? highlightRuns(p.offset, p.offset + p.length, whole)[0]?.highlight : null;
    return el("span", props, [pick ? markFor(pick, [txt(p.text)]) : txt(p.text)]);
  }
  const runs = highlightRuns(p.offset, p.offset + p.length, highlights);
  return el(
    "span",
    props,
    runs.map((r) => {
      const t = txt(p.text.slice(r.from - p.offset, r.to - p.offset));
      return r.highlight ? markFor(r.highlight, [t]) : t;
    }),
  );
}

/** The rehype step that draws the pieces (and with them the highlights) of a thought's text. */
export function rehypePieces(body: string, highlights: readonly Highlight[]) {
  return () => (tree: HNode) => {
    const walk = (node: HNode, parentTag: string) => {
      const kids = (node as { children?: HNode[] }).children;
      if (!kids) return;
      const tag = node.type === "element" ? (node as HElement).tagName : "root";
      if (tag === "pre") {
        (node as HElement).properties = { ...(node as HElement).properties, dataCode: "", tabIndex: 0 };
        return;
      }
      const next: HNode[] = [];
      for (const k of kids) {
        if (k.type !== "text") {
          walk(k, tag);
          next.push(k);
          continue;
        }
        const t = k as HText;
        if (t.value.trim() === "" && LAYOUT.has(tag)) {
          next.push(t);
          continue;
        }
        for (const seg of piecesOf(t.value, body, t.position?.start.offset, t.position?.end.offset)) {
          if ("br" in seg) next.push(el("br", seg.offset === null ? {} : { dataO: String(seg.offset) }, []));
          else next.push(pieceNode(seg, highlights));
        }
      }
      (node as { children: HNode[] }).children = next;
      void parentTag;
    };
    walk(tree, "root");
  };
}

/** The source offset of a point of a selection, through the piece that holds it. */
export function pointOffset(node: Node, offset: number, atStart: boolean, root: Element): number | null {
  const host = node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement;
  const piece = host?.closest<HTMLElement>(".qm-piece");
  if (piece && root.contains(piece)) {
    const o = Number(piece.dataset.o);
    const l = Number(piece.dataset.l);
    if (!(o >= 0)) return null;
    if (piece.dataset.x !== "1") return atStart ? o : o + l;
    const r = document.createRange();
    r.setStart(piece, 0);
    r.setEnd(node, offset);
    return o + Math.min(l, r.toString().length);
  }
  // Between pieces: the first piece at or after the point for a start, the last before it for an end.
  const all = [...root.querySelectorAll<HTMLElement>(".qm-piece")].filter((p) => Number(p.dataset.o) >= 0);
  const probe = document.createRange();
  probe.setStart(node, offset);
  probe.collapse(true);
  if (atStart) {
    const after = all.find((p) => probe.comparePoint(p, 0) >= 0);
    return after ? Number(after.dataset.o) : null;
  }
  const before = all.filter((p) => probe.comparePoint(p, p.childNodes.length) <= 0).pop();
  return before ? Number(before.dataset.o) + Number(before.dataset.l) : null;
}
