import { memo, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { api } from "../../shared/api";
import type { Highlight } from "../../shared/helpers/highlights";
import { highlightRuns } from "../../shared/helpers/highlights";
import { runAndReport } from "../../shared/toasts";
import { rehypeCode } from "./code";
import { foldedSource, isMarkdown, plainParts, safeUrl } from "./form";
import { rehypePieces } from "./pieces";
import "./text.css";

/** What a Markdown task box says to assistive technology. */
export const TASK_BOX_LABEL = { done: "Task done", open: "Task not done" };
export const IMAGE_TITLE = "An image. It is not loaded here; this opens it in your browser";

const open = (url: string) => (e: React.MouseEvent) => {
  e.preventDefault();
  void runAndReport(() => api.ref.openExternal(url));
};

// Indented code, raw HTML and the single-tilde strikethrough are not Markdown here: typed
// markup and indentation stay text.
function remarkPlainer(this: { data(): Record<string, unknown[]> }) {
  const data = this.data();
  (data.micromarkExtensions ??= []).push({ disable: { null: ["codeIndented", "htmlFlow", "htmlText"] } });
}

function headingAs(level: number, doc: boolean) {
  const to = doc ? level : level === 1 ? 4 : level === 2 ? 5 : 6;
  const Tag = `h${to}` as "h4";
  return ({ children }: { children?: ReactNode }) => <Tag>{children}</Tag>;
}

function components(doc: boolean): Components {
  return {
    a: ({ href, children }) => {
      const url = href ? safeUrl(href) : null;
      if (!url) return <span>{children}</span>;
      const empty = children === undefined || children === null || (Array.isArray(children) && children.length === 0);
      return (
        <a href={url} rel="noreferrer noopener" referrerPolicy="no-referrer" onClick={open(url)}>
          {empty ? url : children}
        </a>
      );
    },
    img: ({ src, alt }) => {
      const url = typeof src === "string" && src ? safeUrl(src) : null;
      if (!url) return <span>{alt}</span>;
      return (
        <a href={url} title={IMAGE_TITLE} rel="noreferrer noopener" referrerPolicy="no-referrer" onClick={open(url)}>
          Image: {alt || "image"}
        </a>
      );
    },
    table: ({ children }) => (
      <div className="qm-md-table" tabIndex={0}>
        <table>{children}</table>
      </div>
    ),
    input: ({ type, checked }) => <input type={type} checked={!!checked} readOnly disabled aria-label={type === "checkbox" ? TASK_BOX_LABEL[checked ? "done" : "open"] : undefined} />,
    h1: headingAs(1, doc),
    h2: headingAs(2, doc),
    h3: headingAs(3, doc),
    h4: headingAs(4, doc),
    h5: headingAs(5, doc),
    h6: headingAs(6, doc),
  };
}
const THOUGHT_COMPONENTS = components(false);
const DOC_COMPONENTS = components(true);
const REMARK = [[remarkGfm, { singleTilde: false }], remarkPlainer] as never;
const keepUrl = (url: string) => safeUrl(url) ?? "";

function MarkdownText({ source, body, highlights, doc }: { source: string; body: string; highlights: readonly Highlight[]; doc: boolean }) {
  const rehype = useMemo(() => [rehypeCode, rehypePieces(body, highlights)] as never, [body, highlights]);
  return (
    <Markdown remarkPlugins={REMARK} rehypePlugins={rehype} urlTransform={keepUrl} components={doc ? DOC_COMPONENTS : THOUGHT_COMPONENTS}>
      {source}
    </Markdown>
  );
}

function PlainText({ source, highlights }: { source: string; highlights: readonly Highlight[] }) {
  return (
    <>
      {plainParts(source).map((p) => {
        const runs = highlightRuns(p.offset, p.offset + p.text.length, highlights);
        const inner = runs.map((r) => {
          const t = p.text.slice(r.from - p.offset, r.to - p.offset);
          return r.highlight ? (
            <mark key={r.from} className={`qm-hl qm-hl-${r.highlight.color}`} data-hl={r.highlight.id} data-hs={r.highlight.start} data-he={r.highlight.end}>
              {t}
            </mark>
          ) : (
            t
          );
        });
        const piece = (
          <span key={p.offset} className="qm-piece" data-o={p.offset} data-l={p.text.length} data-x="1">
            {inner}
          </span>
        );
        return p.url ? (
          <a key={p.offset} href={p.url} rel="noreferrer noopener" referrerPolicy="no-referrer" onClick={open(p.url)}>
            {piece}
          </a>
        ) : (
          piece
        );
      })}
    </>
  );
}

export interface TextViewProps {
  text: string;
  /** Fold height in lines; none draws it whole. */
  fold?: number;
  after?: ReactNode;
  onDoubleClick?: () => void;
  entryId?: string;
  highlights?: readonly Highlight[];
  doc?: boolean;
  className?: string;
}

const NONE: Highlight[] = [];

/** A text shown as plain text with live links or, when it looks like Markdown, rendered. */
export const TextView = memo(function TextView({ text, fold, after, onDoubleClick, entryId, highlights, doc = false, className }: TextViewProps) {
  const [expanded, setExpanded] = useState(false);
  const [overflows, setOverflows] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const md = useMemo(() => isMarkdown(text), [text]);
  const cut = fold && !expanded ? foldedSource(text) : null;
  const source = cut ?? text;
  const hls = entryId ? (highlights ?? NONE) : NONE;
  useLayoutEffect(() => {
    const b = box.current;
    if (!b || !fold) return;
    const measure = () => setOverflows(b.scrollHeight > b.clientHeight + 2);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(b);
    return () => ro.disconnect();
  }, [fold, source, expanded]);
  const folded = !!fold && !expanded && (cut !== null || overflows);
  return (
    <div className={className}>
      <div
        ref={box}
        dir="auto"
        className={md ? (doc ? "qm-md qm-md-doc" : "qm-md") : "qm-plain"}
        data-entry-text={entryId}
        data-folded={folded || undefined}
        data-fold={fold && !expanded ? fold : undefined}
        style={fold && !expanded ? ({ "--qm-fold": fold } as React.CSSProperties) : undefined}
        onDoubleClick={onDoubleClick}
      >
        {md ? <MarkdownText source={source} body={text} highlights={hls} doc={doc} /> : <PlainText source={source} highlights={hls} />}
        {after && !md ? <> {after}</> : null}
      </div>
      {after && md ? <div>{after}</div> : null}
      {folded || expanded ? (
        <button type="button" className="qm-fold-btn" onClick={() => setExpanded(!expanded)}>
          {expanded ? "Show less" : "Show all"}
        </button>
      ) : null}
    </div>
  );
});
