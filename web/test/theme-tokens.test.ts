// The colour tokens each theme ends up with, worked out from the shared style sheet the way the
// cascade does for the page's root element (class and data attributes as the appearance sets
// them). Only rules that select the root element itself take part.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

const css = readFileSync(new URL("../src/shared/styles/shared.css", import.meta.url), "utf8").replace(/\/\*[\s\S]*?\*\//g, "");

interface Rule {
  selectors: string[];
  decls: Map<string, string>;
  order: number;
}

function rules(): Rule[] {
  const out: Rule[] = [];
  const re = /([^{}@]+)\{([^{}]*)\}/g;
  for (let m = re.exec(css), order = 0; m; m = re.exec(css), order++) {
    const decls = new Map<string, string>();
    for (const d of m[2]!.split(";")) {
      const at = d.indexOf(":");
      const name = d.slice(0, at).trim();
      if (at > 0 && (name.startsWith("--") || name === "color-scheme")) decls.set(name, d.slice(at + 1).trim());
    }
    out.push({ selectors: m[1]!.split(",").map((s) => s.trim()), decls, order });
  }
  return out;
}

interface RootState {
  dark: boolean;
  attrs: Record<string, string>;
}

// Specificity of a compound selector that matches the root element, or null when it does not.
function matchRoot(sel: string, root: RootState): number | null {
  if (/\s|>|\+|~/.test(sel)) return null;
  const parts = sel.match(/:root|\.[\w-]+|\[[^\]]+\]|[^.[:]+/g) ?? [];
  let specificity = 0;
  for (const p of parts) {
    if (p === ":root") specificity += 10;
    else if (p.startsWith(".")) {
      if (p !== ".dark" || !root.dark) return null;
      specificity += 10;
    } else if (p.startsWith("[")) {
      const a = /^\[([\w-]+)(?:([\^]?=)"([^"]*)")?\]$/.exec(p);
      if (!a) return null;
      const v = root.attrs[a[1]!];
      if (v === undefined) return null;
      if (a[2] === "=" && v !== a[3]) return null;
      if (a[2] === "^=" && !v.startsWith(a[3]!)) return null;
      specificity += 10;
    } else if (p !== "html") return null;
    else specificity += 1;
  }
  return specificity;
}

function tokens(root: RootState): Record<string, string> {
  const hits: Array<{ specificity: number; order: number; decls: Map<string, string> }> = [];
  for (const r of rules()) {
    const specificity = Math.max(-1, ...r.selectors.map((s) => matchRoot(s, root) ?? -1));
    if (specificity >= 0) hits.push({ specificity, order: r.order, decls: r.decls });
  }
  hits.sort((a, b) => a.specificity - b.specificity || a.order - b.order);
  const out: Record<string, string> = {};
  for (const h of hits) for (const [k, v] of h.decls) out[k] = v;
  return out;
}

// The root as the appearance leaves it for each choice.
const THEMES: Record<string, RootState> = {
  "unthemed light": { dark: false, attrs: {} },
  "unthemed dark": { dark: true, attrs: {} },
  "paper-light": { dark: false, attrs: { "data-theme": "paper-light" } },
  "paper-dark": { dark: true, attrs: { "data-theme": "paper-dark" } },
  glass: { dark: true, attrs: { "data-theme": "glass", "data-glass-blur": "on" } },
  "glass without blur": { dark: true, attrs: { "data-theme": "glass", "data-glass-blur": "off" } },
  "glass-dark": { dark: true, attrs: { "data-theme": "glass", "data-glass-blur": "on", "data-glass-tone": "dark" } },
  "glass-dark without blur": { dark: true, attrs: { "data-theme": "glass", "data-glass-blur": "off", "data-glass-tone": "dark" } },
};
const LIGHT = new Set(["unthemed light", "paper-light", "glass", "glass without blur"]);

const EVERY_THEME = [
  "--background", "--foreground", "--surface", "--muted", "--muted-foreground", "--border", "--input", "--accent",
  "--accent-foreground", "--accent-soft", "--ring", "--danger", "--warn", "--info", "--link", "--brand", "--code-bg",
  "--code-border", "--code-comment", "--code-keyword", "--code-string", "--code-number", "--code-title",
  "--code-built-in", "--code-added", "--code-deleted", "--mark-yellow", "--mark-green", "--mark-blue", "--mark-pink",
  "--mark-violet",
];
const PAPER = ["--paper-outline", "--paper-line", "--paper-shadow", "--paper-dot", "--paper-veil", "--paper-scrollbar"];
const GLASS = [
  "--glass-rail", "--glass-main", "--glass-side", "--glass-sticky", "--glass-veil", "--glass-chip", "--glass-sheen",
  "--glass-edge", "--glass-raise", "--glass-dim", "--glass-filter",
];

describe("theme tokens", () => {
  it.each(Object.keys(THEMES))("%s defines every token of its look", (name) => {
    const t = tokens(THEMES[name]!);
    const want = [...EVERY_THEME, ...(name.startsWith("paper") ? PAPER : []), ...(name.startsWith("glass") ? GLASS : [])];
    expect(want.filter((k) => !(k in t))).toEqual([]);
  });

  it.each<[string, Record<string, string>]>([
    ["paper-light", { background: "#f0ede5", foreground: "#242321", surface: "#faf8f2", accent: "#242321", danger: "#b2382c" }],
    ["paper-dark", { background: "#242321", foreground: "#f0ede5", surface: "#302e2a", accent: "#f0ede5", danger: "#f08a7e" }],
    ["unthemed light", { background: "#f8f8f6", foreground: "#16191f", surface: "#fff", accent: "#0f8f82", danger: "#c93a3a" }],
    ["unthemed dark", { background: "#0a0c10", foreground: "#e6e8ed", surface: "#10131a", accent: "#5eead4", danger: "#f07178" }],
  ])("%s has its telling values", (name, want) => {
    const t = tokens(THEMES[name]!);
    expect(Object.fromEntries(Object.keys(want).map((k) => [k, t[`--${k}`]]))).toEqual(want);
  });

  // The glass themes put the dark class on the root in both tones; the light one must not end up
  // with dark code blocks, highlights or status colours from the unthemed dark block.
  it.each(Object.keys(THEMES).filter((n) => n.startsWith("glass") || n.startsWith("paper")))(
    "%s takes no token from the other tone's unthemed block",
    (name) => {
      const t = tokens(THEMES[name]!);
      const light = tokens(THEMES["unthemed light"]!);
      const dark = tokens(THEMES["unthemed dark"]!);
      const other = LIGHT.has(name) ? dark : light;
      const own = LIGHT.has(name) ? light : dark;
      const borrowed = EVERY_THEME.filter((k) => other[k] !== own[k] && t[k] === other[k]);
      expect(borrowed).toEqual([]);
    },
  );

  // Without it WebKit draws a select, a tick box or a scroll bar light on a dark page.
  it.each(Object.keys(THEMES))("%s draws native controls in its own tone", (name) => {
    expect(tokens(THEMES[name]!)["color-scheme"]).toBe(LIGHT.has(name) ? "light" : "dark");
  });

  it("without blur the glass fills are opaque", () => {
    for (const name of ["glass without blur", "glass-dark without blur"]) {
      const t = tokens(THEMES[name]!);
      expect(t["--glass-filter"]).toBe("none");
      for (const k of ["--surface", "--glass-rail", "--glass-main", "--glass-side", "--glass-sticky"]) expect(t[k]).toMatch(/^#[0-9a-f]{6}$/);
    }
  });
});
