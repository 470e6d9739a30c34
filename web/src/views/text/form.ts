// Whether a thought's text is shown as Markdown or as plain text, and which links it may hold.

const BLOCK = [
  /^ {0,3}#{1,6}(?:[ \t]|$)/, // heading
  /^ {0,3}>/, // quote
  /^ {0,3}[-*+][ \t]+\S/, // bullet item
  /^ {0,3}\d{1,9}[.)][ \t]+\S/, // numbered item
  /^ {0,3}(?:`{3,}|~{3,})/, // code fence
  /^ {0,3}(?:(?:-[ \t]*){3,}|(?:\*[ \t]*){3,}|(?:_[ \t]*){3,})$/, // thematic break
  /^ {0,3}=+[ \t]*$/, // setext underline
  /^\s*\|.*\|\s*$/, // table row
  /^\s*\|?\s*:?-+:?\s*(?:\|\s*:?-+:?\s*)+\|?\s*$/, // table delimiter row
];

const INLINE = [
  /(?:\*\*|__)\S/, // strong
  /(?:^|[^\p{L}\p{N}*])\*[^\s*][^*\n]*\*(?![\p{L}\p{N}])/u, // emphasis with *
  /(?:^|[^\p{L}\p{N}_])_[^\s_][^_\n]*_(?![\p{L}\p{N}])/u, // emphasis with _
  /`[^`\n]+`/, // inline code
  /~~\S/, // strikethrough
  /!?\[[^\]\n]*\]\(/, // link or image
  /<(?:https?:\/\/|mailto:)[^\s>]+>/i, // autolink
];

export function isMarkdown(text: string): boolean {
  for (const line of text.split(/\r?\n/)) {
    if (BLOCK.some((r) => r.test(line))) return true;
  }
  return INLINE.some((r) => r.test(text));
}

/** A URL a text may link to: http or https with a host and no user name or password, or mailto. */
export function safeUrl(url: string): string | null {
  let u: URL;
  try {
    u = new URL(url.trim());
  } catch {
    return null;
  }
  if (u.protocol === "mailto:") return u.href;
  if (u.protocol !== "http:" && u.protocol !== "https:") return null;
  if (!u.hostname || u.username || u.password) return null;
  return u.href;
}

export interface PlainPart {
  text: string;
  offset: number;
  url: string | null;
}

const URL_RE = /https?:\/\/[^\s<>"')\]]+/g;

/** Plain text cut at its web addresses; each part knows where it sits in the text. */
export function plainParts(text: string): PlainPart[] {
  const parts: PlainPart[] = [];
  let at = 0;
  for (const m of text.matchAll(URL_RE)) {
    const i = m.index!;
    if (i > at) parts.push({ text: text.slice(at, i), offset: at, url: null });
    parts.push({ text: m[0], offset: i, url: safeUrl(m[0]) });
    at = i + m[0].length;
  }
  if (at < text.length || parts.length === 0) parts.push({ text: text.slice(at), offset: at, url: null });
  return parts;
}

export const FOLD_LINES = 12;
/** What a folded text draws at most: enough for twelve long lines, never the whole of a huge text. */
export const FOLD_CHARS = 6000;

/**
 * The part of a text drawn while it is folded: whole lines up to twice the fold height and at
 * most FOLD_CHARS characters (cut at a line end where there is one); null when the whole text
 * is small enough to draw.
 */
export function foldedSource(text: string): string | null {
  if (text.length <= FOLD_CHARS) {
    let lines = 0;
    for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) {
      if (++lines >= FOLD_LINES * 2) return text.slice(0, i);
    }
    return null;
  }
  const head = text.slice(0, FOLD_CHARS);
  let cut = head.length;
  let lines = 0;
  for (let i = head.indexOf("\n"); i >= 0; i = head.indexOf("\n", i + 1)) {
    if (++lines >= FOLD_LINES * 2) {
      cut = i;
      break;
    }
  }
  if (cut === head.length) {
    const last = head.lastIndexOf("\n");
    if (last > FOLD_CHARS / 2) cut = last;
  }
  // Never end inside a surrogate pair.
  const c = head.charCodeAt(cut - 1);
  if (c >= 0xd800 && c <= 0xdbff) cut--;
  return text.slice(0, cut);
}
