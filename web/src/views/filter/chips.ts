// The stream filter bar's chips: which show, what they read, and how many fit the bar's width.

import { countNoun } from "../../shared/helpers/time";
import { normaliseFilter, OPTION_LABELS, type FilterCounts, type StreamFilter } from "../stream";

export type MenuChip = "questions" | "actions" | "stray";
export type ToggleChip = "files" | "insights" | "facts";
export type Chip = MenuChip | ToggleChip;

export const CHIP_ORDER: readonly Chip[] = ["questions", "actions", "files", "insights", "facts", "stray"];
export const MENU_HEADING: Record<MenuChip, string> = { questions: "Questions", actions: "Tasks", stray: "Stray thoughts" };
export const TOGGLE_LABEL: Record<ToggleChip, string> = { files: "Files", insights: "Insights", facts: "Facts" };
export const MENU_TOOLTIP: Record<MenuChip, string> = {
  questions: "Filter questions by status",
  actions: "Filter tasks by status",
  stray: "Filter stray thoughts (plain, not in a notebook) by whether they are addressed",
};
export const isMenuChip = (c: Chip): c is MenuChip => c === "questions" || c === "actions" || c === "stray";

export interface Counts {
  all: FilterCounts;
  top: FilterCounts;
  files: number;
}

const at = (f: StreamFilter, c: Counts) => (f.levels === "top" ? c.top : c.all);

/** The count of one option of a menu chip (or of a toggle) at the filter's level. */
export function optionCount(chip: Chip, option: string | null, c: FilterCounts, files: number): number {
  if (chip === "files") return files;
  if (chip === "insights") return c.insights;
  if (chip === "facts") return c.facts;
  const key = `${chip}_${option}` as keyof FilterCounts;
  return (c[key] as number | undefined) ?? 0;
}

export const optionsOf = (chip: MenuChip) => Object.keys(OPTION_LABELS[chip]) as string[];

/** Whether a chip shows: on, or something to show at all levels. */
export function chipShows(chip: Chip, f: StreamFilter, c: Counts): boolean {
  if (f[chip]) return true;
  if (isMenuChip(chip)) return optionsOf(chip).some((o) => optionCount(chip, o, c.all, c.files) > 0);
  return optionCount(chip, null, c.all, c.files) > 0;
}

export const shownChips = (f: StreamFilter, c: Counts) => CHIP_ORDER.filter((ch) => chipShows(ch, f, c));

/** The chip's text and, when on, its count. */
export function chipText(chip: Chip, f: StreamFilter, c: Counts): { text: string; count: number | null } {
  const counts = at(f, c);
  if (isMenuChip(chip)) {
    const on = f[chip] as string | undefined;
    if (on) {
      const label = (OPTION_LABELS[chip] as Record<string, string>)[on]!;
      const head = chip === "questions" ? "Questions" : chip === "actions" ? "Tasks" : "Stray";
      return { text: `${head} · ${label}`, count: optionCount(chip, on, counts, c.files) };
    }
    if (chip === "questions") {
      const n = counts.questions_open + counts.questions_in_progress;
      return { text: n > 0 ? countNoun(n, "open question") : "Questions", count: null };
    }
    if (chip === "actions") return { text: counts.actions_open > 0 ? `${counts.actions_open} to do` : "Tasks", count: null };
    return { text: counts.stray_open > 0 ? countNoun(counts.stray_open, "stray thought") : "Stray thoughts", count: null };
  }
  const n = optionCount(chip, null, counts, c.files);
  const noun = chip === "files" ? "file" : chip === "insights" ? "insight" : "fact";
  return { text: countNoun(n, noun), count: null };
}

export const filtersOn = (f: StreamFilter) => CHIP_ORDER.filter((ch) => f[ch]).length;

/** Sets or clears one part; the result is normalised. */
export function withPart(f: StreamFilter, chip: Chip, value: string | true | null): StreamFilter {
  const next: StreamFilter = { ...f };
  if (value === null) delete next[chip];
  else (next as Record<string, unknown>)[chip] = value;
  return normaliseFilter(next);
}

export const GAP = 4;

/**
 * How many chips (in order) show in the bar; the rest go under "More". Widths are measured in
 * an invisible copy of the bar.
 */
export function fitChips(barWidth: number, chips: readonly number[], more: number, clear: number | null, levels: number | null): number {
  const extra = (clear ?? 0) + (levels !== null ? GAP + levels : 0);
  const extraGap = extra > 0 ? GAP + extra : 0;
  const all = chips.reduce((a, b) => a + b, 0) + GAP * Math.max(0, chips.length - 1) + extraGap;
  if (all <= barWidth) return chips.length;
  let width = more + extraGap;
  let n = 0;
  while (n < chips.length && width + chips[n]! + GAP <= barWidth) {
    width += chips[n]! + GAP;
    n++;
  }
  return n;
}
