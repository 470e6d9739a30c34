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

// Contrast of the colours that carry text, worked out from the real sheets, so that a later change
// to a token cannot quietly make some text unreadable in one theme.
type Rgba = [number, number, number, number];

const sheet = (path: string) => readFileSync(new URL(`../src/${path}`, import.meta.url), "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
const streamCss = sheet("views/stream/stream.css");
const controlsCss = sheet("ui/controls.css");
const railCss = sheet("views/contexts/rail.css");

/** The value a sheet gives a property in the rule whose selector list is exactly `selector`. */
function declared(css: string, selector: string, property: string): string {
  const re = /([^{}@]+)\{([^{}]*)\}/g;
  for (let m = re.exec(css); m; m = re.exec(css)) {
    if (m[1]!.split(",").map((s) => s.trim()).join(", ") !== selector) continue;
    const d = m[2]!.split(";").find((x) => x.trim().startsWith(`${property}:`));
    if (d) return d.slice(d.indexOf(":") + 1).trim();
  }
  throw new Error(`no ${property} for ${selector}`);
}

/** A colour as the sheets write them: hex, var(--token) or color-mix(in srgb, a p%, b). */
function colour(expr: string, t: Record<string, string>): Rgba {
  const e = expr.trim();
  const v = /^var\((--[\w-]+)\)$/.exec(e);
  if (v) {
    const value = t[v[1]!];
    if (value === undefined) throw new Error(`no ${v[1]}`);
    return colour(value, t);
  }
  const mix = /^color-mix\(in srgb,\s*(.+?)\s+(\d+(?:\.\d+)?)%,\s*(.+)\)$/.exec(e);
  if (mix) {
    const p = Number(mix[2]) / 100;
    const a = colour(mix[1]!, t);
    const b = colour(mix[3]!, t);
    return [0, 1, 2, 3].map((i) => a[i]! * p + b[i]! * (1 - p)) as Rgba;
  }
  const h = /^#([0-9a-f]{3,8})$/i.exec(e)?.[1];
  if (!h || ![3, 4, 6, 8].includes(h.length)) throw new Error(`not a colour: ${expr}`);
  const full = h.length <= 4 ? [...h].map((c) => c + c).join("") : h;
  const n = [0, 2, 4, 6].map((i) => (i < full.length ? parseInt(full.slice(i, i + 2), 16) : 255));
  return [n[0]!, n[1]!, n[2]!, n[3]! / 255];
}

/** Paints layers bottom first; the bottom one must be opaque. */
function paint(layers: Rgba[]): Rgba {
  let [r, g, b] = layers[0]!;
  for (const [lr, lg, lb, a] of layers.slice(1)) [r, g, b] = [lr * a + r * (1 - a), lg * a + g * (1 - a), lb * a + b * (1 - a)];
  return [r, g, b, 1];
}

function contrast(text: Rgba, ground: Rgba): number {
  const lum = (c: Rgba) => {
    const [r, g, b] = c.slice(0, 3).map((x) => {
      const s = x / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
  };
  const [hi, lo] = [lum(paint([ground, text])), lum(ground)].sort((a, b) => b - a);
  return (hi! + 0.05) / (lo! + 0.05);
}

// Where text sits, as layers over the page: the panels are opaque, rows and chips lay the muted
// or the selection fill on top, dialogs and toasts the surface.
const GROUNDS = {
  page: ["var(--background)"],
  "a hovered row, a key or a chip": ["var(--background)", "var(--muted)"],
  "a selected row": ["var(--background)", "var(--accent-soft)"],
  "a dialog or a toast": ["var(--background)", "var(--surface)"],
  "a hovered row in a dialog": ["var(--background)", "var(--surface)", "var(--muted)"],
};
type Ground = keyof typeof GROUNDS;
const ANYWHERE = Object.keys(GROUNDS) as Ground[];
const DIMMED = ['.qm-thought:not([data-state="open"]) > .qm-thought-line .qm-thought-body', ".qm-thought[data-context-only] > .qm-thought-line .qm-thought-body"];
const dimmedBy = Number(declared(streamCss, DIMMED.join(", "), "opacity"));
// Each colour that carries text, with the grounds it is shown on.
const TEXTS: Array<[string, (t: Record<string, string>) => Rgba, Ground[]]> = [
  ["text", (t) => colour("var(--foreground)", t), ANYWHERE],
  ["secondary text", (t) => colour("var(--muted-foreground)", t), ANYWHERE],
  ["accent text", (t) => colour("var(--accent)", t), ANYWHERE],
  // Errors and the delete items of menus; never inside a selected row.
  ["danger text", (t) => colour("var(--danger)", t), ["page", "a hovered row, a key or a chip", "a dialog or a toast"]],
  ["warnings", (t) => colour("var(--warn)", t), ANYWHERE],
  ["links", (t) => colour("var(--link)", t), ANYWHERE],
  ["a question's tag", (t) => colour(declared(streamCss, ".qm-kind-question", "color"), t), ANYWHERE],
  ["a question's mark", (t) => colour(declared(streamCss, ".qm-marker-question", "color"), t), ANYWHERE],
  ["an action's tag", (t) => colour(declared(streamCss, ".qm-kind-action", "color"), t), ANYWHERE],
  ["an insight's tag", (t) => colour(declared(streamCss, ".qm-kind-insight", "color"), t), ANYWHERE],
  ["a thought that is done, dropped or only context", (t) => {
    const [r, g, b, a] = colour("var(--foreground)", t);
    return [r, g, b, a * dimmedBy];
  }, ["page", "a hovered row, a key or a chip", "a selected row"]],
];
const SHOWN = ["paper-light", "paper-dark", "glass", "glass without blur", "glass-dark", "glass-dark without blur"];

describe("text contrast", () => {
  it.each(SHOWN)("%s: every text colour reads at 4.5:1 on the grounds it is shown on", (name) => {
    const t = tokens(THEMES[name]!);
    const low: string[] = [];
    for (const [text, ink, grounds] of TEXTS)
      for (const ground of grounds) {
        const r = contrast(ink(t), paint(GROUNDS[ground].map((l) => colour(l, t))));
        if (r < 4.5) low.push(`${text} on ${ground}: ${r.toFixed(2)}`);
      }
    expect(low).toEqual([]);
  });

  // Counts and buttons drawn on a strong fill, read from their own rules.
  const FILLS: Array<[string, string, string]> = [
    ["a count on the rail or the bell", railCss, ".qm-nav-badge"],
    ["a primary button", controlsCss, ".qm-primary-btn"],
    ["a danger button", controlsCss, ".qm-danger-btn"],
  ];
  it.each(SHOWN)("%s: counts and buttons on a fill read at 4.5:1", (name) => {
    const t = tokens(THEMES[name]!);
    const low = FILLS.flatMap(([what, css, selector]) => {
      const r = contrast(colour(declared(css, selector, "color"), t), paint([colour(declared(css, selector, "background"), t)]));
      return r < 4.5 ? [`${what}: ${r.toFixed(2)}`] : [];
    });
    expect(low).toEqual([]);
  });
});
