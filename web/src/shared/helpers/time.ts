// How times, counts and search snippets are shown.

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

export function countNoun(n: number, noun: string, plural?: string): string {
  return `${n} ${n === 1 ? noun : (plural ?? noun + "s")}`;
}

export function relativeTime(time: number, now: number = Date.now(), locale?: string): string {
  const diff = Math.max(0, now - time);
  if (diff < 45_000) return "just now";
  if (diff < HOUR) return `${Math.max(1, Math.round(diff / MIN))} min ago`;
  if (diff < DAY) return `${countNoun(Math.round(diff / HOUR), "hour")} ago`;
  const d = Math.floor(diff / DAY);
  if (d === 1) return "yesterday";
  if (d < 7) return `${d} days ago`;
  if (d < 30) return `${countNoun(Math.floor(d / 7), "week")} ago`;
  const opts: Intl.DateTimeFormatOptions = { day: "numeric", month: "short" };
  if (d > 330) opts.year = "numeric";
  return new Date(time).toLocaleDateString(locale, opts);
}

export const weekdayDateTime = (t: number, locale?: string) =>
  new Date(t).toLocaleString(locale, { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });

export const hourMinute = (t: number, locale?: string) =>
  new Date(t).toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });

export const fullDateTime = (t: number, locale?: string) =>
  new Date(t).toLocaleString(locale, { day: "numeric", month: "short", year: "numeric", hour: "2-digit", minute: "2-digit" });

export interface SnippetRun {
  text: string;
  hit: boolean;
}

/** Splits a search snippet at the program's «…» marks. */
export function snippetRuns(snippet: string): SnippetRun[] {
  const runs: SnippetRun[] = [];
  let hit = false;
  let cur = "";
  for (const ch of snippet) {
    if (ch === "«" || ch === "»") {
      if (cur) runs.push({ text: cur, hit });
      cur = "";
      hit = ch === "«";
    } else cur += ch;
  }
  if (cur) runs.push({ text: cur, hit });
  return runs;
}
