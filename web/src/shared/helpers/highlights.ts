// Splitting a span of a thought's text into runs by the highlights that cover them.

export interface Highlight {
  id: string;
  start: number;
  end: number;
  color: string;
  resolved: boolean;
  created_at: number;
}

export interface HighlightRun {
  from: number;
  to: number;
  highlight: Highlight | null;
}

// The later highlight wins; at equal times the larger id.
function later(a: Highlight, b: Highlight): Highlight {
  if (a.created_at !== b.created_at) return a.created_at > b.created_at ? a : b;
  return a.id > b.id ? a : b;
}

export function highlightRuns(from: number, to: number, highlights: readonly Highlight[]): HighlightRun[] {
  if (to <= from) return [];
  const live = highlights.filter((h) => h.resolved && h.start < to && h.end > from);
  if (live.length === 0) return [{ from, to, highlight: null }];
  const cuts = new Set<number>([from, to]);
  for (const h of live) {
    cuts.add(Math.min(to, Math.max(from, h.start)));
    cuts.add(Math.min(to, Math.max(from, h.end)));
  }
  const points = [...cuts].sort((a, b) => a - b);
  const runs: HighlightRun[] = [];
  for (let i = 0; i + 1 < points.length; i++) {
    const a = points[i]!;
    const b = points[i + 1]!;
    const covering = live.filter((h) => h.start <= a && h.end >= b);
    const pick = covering.length ? covering.reduce(later) : null;
    const last = runs[runs.length - 1];
    if (last && last.highlight?.id === pick?.id) last.to = b;
    else runs.push({ from: a, to: b, highlight: pick });
  }
  return runs;
}

/** A stamp that changes whenever the list of highlights changes. */
export const highlightStamp = (hs: readonly Highlight[]) =>
  hs.map((h) => `${h.id}:${h.start}:${h.end}:${h.color}:${h.resolved ? 1 : 0}`).join(",");
