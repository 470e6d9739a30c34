// The four appearance settings each window keeps in its local storage, and how they are put on
// the page's root element. The style sheets do the rest through the variables they switch on.

import { setWebviewZoom } from "./bridge";
import { allKeys, readKey, removeKey, writeKey } from "./storage";

export type Theme = "system" | "paper-light" | "paper-dark" | "glass" | "glass-dark";
export type Typeface = "standard" | "hand" | "hand-all";

export const THEME_KEY = "qm.theme";
export const FONT_KEY = "qm.font";
export const ZOOM_KEY = "qm.zoom";
export const FONT_SIZE_KEY = "qm.font-size";
export const GLASS_BLUR_KEY = "qm.glass.blur";
export const WRAP_KEY = "qm.wrap";

const THEMES: readonly Theme[] = ["system", "paper-light", "paper-dark", "glass", "glass-dark"];
const TYPEFACES: readonly Typeface[] = ["standard", "hand", "hand-all"];

export const THEME_CHOICES: ReadonlyArray<{ value: Theme; label: string }> = [
  { value: "paper-light", label: "Paper Light" },
  { value: "paper-dark", label: "Paper Dark" },
  { value: "glass", label: "Liquid Glass Light" },
  { value: "glass-dark", label: "Liquid Glass Dark" },
];

export const TYPEFACE_CHOICES: ReadonlyArray<{ value: Typeface; label: string; hint: string }> = [
  { value: "standard", label: "Standard", hint: "The existing typeface throughout the application." },
  {
    value: "hand",
    label: "Handwritten UI",
    hint: "Hand-lettered headings, names, menus and labels. Notes and longer explanations stay in the standard typeface.",
  },
  {
    value: "hand-all",
    label: "Handwritten Everywhere",
    hint: "Hand-lettered typography throughout the workspace, including notes and longer explanations. Code remains monospace.",
  },
];

/** What the page can ask of its surroundings; replaced in unit tests. */
export interface Environment {
  prefersDark(): boolean;
  prefersReducedTransparency(): boolean;
  supportsBackdropBlur(): boolean;
  root(): HTMLElement | null;
  setWebviewZoom(factor: number): Promise<unknown>;
}

function media(query: string): boolean {
  try {
    return globalThis.matchMedia?.(query).matches ?? false;
  } catch {
    return false;
  }
}

const browserEnv: Environment = {
  prefersDark: () => media("(prefers-color-scheme: dark)"),
  prefersReducedTransparency: () => media("(prefers-reduced-transparency: reduce)"),
  supportsBackdropBlur: () => {
    try {
      return CSS.supports("backdrop-filter", "blur(1px)") || CSS.supports("-webkit-backdrop-filter", "blur(1px)");
    } catch {
      return false;
    }
  },
  root: () => (typeof document === "undefined" ? null : document.documentElement),
  setWebviewZoom: (factor) => setWebviewZoom(factor),
};

let env: Environment = browserEnv;

export function setThemeEnvironmentForTests(e: Environment | null): void {
  env = e ?? browserEnv;
}

/** Reads the stored theme, settling a missing or older value as the first start must. */
export function readTheme(): Theme {
  const keys = allKeys();
  if (keys === null) return "paper-light";
  const stored = readKey(THEME_KEY);
  if (stored !== null) {
    if ((THEMES as readonly string[]).includes(stored)) return stored as Theme;
    if (stored === "dark" || stored === "light") {
      const t: Theme = stored === "dark" ? "paper-dark" : "paper-light";
      writeKey(THEME_KEY, t);
      return t;
    }
    return "paper-light";
  }
  const existingUser = keys.some((k) => k.startsWith("qm.") && k !== THEME_KEY && k !== FONT_KEY);
  const t: Theme = existingUser || env.prefersDark() ? "paper-dark" : "paper-light";
  writeKey(THEME_KEY, t);
  return t;
}

export function resolveTheme(t: Theme): Exclude<Theme, "system"> {
  if (t !== "system") return t;
  return env.prefersDark() ? "paper-dark" : "paper-light";
}

export function readTypeface(): Typeface {
  const v = readKey(FONT_KEY);
  return v !== null && (TYPEFACES as readonly string[]).includes(v) ? (v as Typeface) : "standard";
}

export function blurAllowed(): boolean {
  if (readKey(GLASS_BLUR_KEY) === "off") return false;
  if (env.prefersReducedTransparency()) return false;
  return env.supportsBackdropBlur();
}

export function applyAppearance(theme?: Theme, typeface?: Typeface): void {
  const root = env.root();
  if (!root) return;
  const resolved = resolveTheme(theme ?? readTheme());
  const face = typeface ?? readTypeface();
  const glass = resolved === "glass" || resolved === "glass-dark";
  root.classList.toggle("dark", glass || resolved === "paper-dark");
  if (glass) {
    root.setAttribute("data-theme", "glass");
    root.setAttribute("data-glass-blur", blurAllowed() ? "on" : "off");
    if (resolved === "glass-dark") root.setAttribute("data-glass-tone", "dark");
    else root.removeAttribute("data-glass-tone");
  } else {
    root.setAttribute("data-theme", resolved);
    root.removeAttribute("data-glass-blur");
    root.removeAttribute("data-glass-tone");
  }
  if (face === "standard") root.removeAttribute("data-font");
  else root.setAttribute("data-font", face);
  if (readKey(WRAP_KEY) === "off") root.setAttribute("data-wrap", "off");
  else root.removeAttribute("data-wrap");
}

export function setTheme(t: Theme): void {
  writeKey(THEME_KEY, t);
  applyAppearance(t);
}

export function setTypeface(f: Typeface): void {
  writeKey(FONT_KEY, f);
  applyAppearance(undefined, f);
}

// ---- zoom and text size ----

function normaliseStep(value: unknown, step: number, min: number, max: number): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  if (!Number.isFinite(n)) return 100;
  return Math.min(max, Math.max(min, Math.round(n / step) * step));
}

export const normaliseZoom = (v: unknown) => normaliseStep(v, 10, 50, 200);
export const normaliseFontSize = (v: unknown) => normaliseStep(v, 5, 80, 130);

export function readZoom(): number {
  return normaliseZoom(readKey(ZOOM_KEY));
}

export function readFontSize(): number {
  return normaliseFontSize(readKey(FONT_SIZE_KEY));
}

let zoomStored = true;
let fontSizeStored = true;
/** Whether the last zoom / text size could be stored (the settings view says so when not). */
export const appearanceStored = () => ({ zoom: zoomStored, fontSize: fontSizeStored });

function store(key: string, value: number): boolean {
  return value === 100 ? removeKey(key) : writeKey(key, String(value));
}

export function applyZoom(percent: number): void {
  env.setWebviewZoom(percent / 100).catch(() => undefined);
}

export function setZoom(value: unknown): number {
  const z = normaliseZoom(value);
  zoomStored = store(ZOOM_KEY, z);
  applyZoom(z);
  return z;
}

export const zoomIn = () => setZoom(readZoom() + 10);
export const zoomOut = () => setZoom(readZoom() - 10);
export const zoomReset = () => setZoom(100);

export function applyFontSize(percent: number): void {
  env.root()?.style.setProperty("--qm-fs", String(percent / 100));
}

export function setFontSize(value: unknown): number {
  const s = normaliseFontSize(value);
  fontSizeStored = store(FONT_SIZE_KEY, s);
  applyFontSize(s);
  return s;
}

export const fontSizeReset = () => setFontSize(100);

// A first start must already have stored its theme when the shared script has loaded.
readTheme();
