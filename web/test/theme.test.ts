// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { MemoryStore, setStorageForTests } from "../src/shared/storage";
import {
  applyAppearance,
  normaliseFontSize,
  normaliseZoom,
  readTheme,
  setFontSize,
  setThemeEnvironmentForTests,
  setZoom,
  zoomIn,
} from "../src/shared/theme";

let prefersDark = false;
let reducedTransparency = false;
let zoomCalls: number[] = [];

beforeEach(() => {
  prefersDark = false;
  reducedTransparency = false;
  zoomCalls = [];
  document.documentElement.className = "";
  for (const a of [...document.documentElement.attributes]) if (a.name !== "lang") document.documentElement.removeAttribute(a.name);
  setThemeEnvironmentForTests({
    prefersDark: () => prefersDark,
    prefersReducedTransparency: () => reducedTransparency,
    supportsBackdropBlur: () => true,
    root: () => document.documentElement,
    setWebviewZoom: async (f) => void zoomCalls.push(f),
  });
});
afterEach(() => {
  setThemeEnvironmentForTests(null);
  setStorageForTests(undefined);
});

describe("reading the theme", () => {
  it.each<[string, Record<string, string> | null, boolean, string, Record<string, string> | "unchanged"]>([
    ["a first start on a light system stores paper-light", {}, false, "paper-light", { "qm.theme": "paper-light" }],
    ["a first start on a dark system stores paper-dark", {}, true, "paper-dark", { "qm.theme": "paper-dark" }],
    ["an existing user gets paper-dark", { "qm.workspace": "{}" }, false, "paper-dark", { "qm.workspace": "{}", "qm.theme": "paper-dark" }],
    ["only a typeface stored is no existing user", { "qm.font": "hand" }, false, "paper-light", { "qm.font": "hand", "qm.theme": "paper-light" }],
    ["an older dark becomes paper-dark and is rewritten", { "qm.theme": "dark" }, false, "paper-dark", { "qm.theme": "paper-dark" }],
    ["an older light becomes paper-light", { "qm.theme": "light" }, true, "paper-light", { "qm.theme": "paper-light" }],
    ["an unknown value shows paper-light and stays", { "qm.theme": "neon" }, true, "paper-light", "unchanged"],
    ["system is kept as stored", { "qm.theme": "system" }, true, "system", "unchanged"],
    ["unreadable storage gives paper-light", null, true, "paper-light", "unchanged"],
  ])("%s", (_n, init, dark, want, stored) => {
    const mem = init === null ? null : new MemoryStore(init);
    setStorageForTests(mem);
    prefersDark = dark;
    expect(readTheme()).toBe(want);
    if (mem) expect(mem.dump()).toEqual(stored === "unchanged" ? init : stored);
  });
});

describe("applying the appearance", () => {
  const root = () => document.documentElement;
  const state = () => ({
    dark: root().classList.contains("dark"),
    theme: root().getAttribute("data-theme"),
    blur: root().getAttribute("data-glass-blur"),
    tone: root().getAttribute("data-glass-tone"),
    font: root().getAttribute("data-font"),
  });
  it.each<[string, Record<string, string>, { dark?: boolean; reduced?: boolean }, ReturnType<typeof state>]>([
    ["paper light", { "qm.theme": "paper-light" }, {}, { dark: false, theme: "paper-light", blur: null, tone: null, font: null }],
    ["paper dark with the hand face", { "qm.theme": "paper-dark", "qm.font": "hand" }, {}, { dark: true, theme: "paper-dark", blur: null, tone: null, font: "hand" }],
    ["system on a dark system", { "qm.theme": "system" }, { dark: true }, { dark: true, theme: "paper-dark", blur: null, tone: null, font: null }],
    ["glass", { "qm.theme": "glass" }, {}, { dark: true, theme: "glass", blur: "on", tone: null, font: null }],
    ["glass dark, blur turned off", { "qm.theme": "glass-dark", "qm.glass.blur": "off" }, {}, { dark: true, theme: "glass", blur: "off", tone: "dark", font: null }],
    ["glass with reduced transparency asked for", { "qm.theme": "glass" }, { reduced: true }, { dark: true, theme: "glass", blur: "off", tone: null, font: null }],
    ["an unknown typeface is standard", { "qm.theme": "paper-light", "qm.font": "comic" }, {}, { dark: false, theme: "paper-light", blur: null, tone: null, font: null }],
  ])("%s", (_n, init, sys, want) => {
    setStorageForTests(new MemoryStore(init));
    prefersDark = !!sys.dark;
    reducedTransparency = !!sys.reduced;
    applyAppearance();
    expect(state()).toEqual(want);
  });

  it("leaving glass for paper removes the glass attributes", () => {
    setStorageForTests(new MemoryStore());
    applyAppearance("glass-dark", "hand-all");
    applyAppearance("paper-light", "standard");
    expect(state()).toEqual({ dark: false, theme: "paper-light", blur: null, tone: null, font: null });
  });
});

describe("zoom and text size", () => {
  it.each([
    [195, 200],
    ["abc", 100],
    [44, 50],
    [120, 120],
    ["130", 130],
    [null, 100],
  ])("zoom %o reads as %d", (v, want) => expect(normaliseZoom(v)).toBe(want));

  it.each([
    [83, 85],
    [200, 130],
    [undefined, 100],
  ])("text size %o reads as %d", (v, want) => expect(normaliseFontSize(v)).toBe(want));

  it("zooming in at 200 stays at 200; 100 removes the key", () => {
    const mem = new MemoryStore({ "qm.zoom": "200" });
    setStorageForTests(mem);
    expect(zoomIn()).toBe(200);
    expect(setZoom(100)).toBe(100);
    expect(mem.dump()).toEqual({});
    expect(zoomCalls).toEqual([2, 1]);
  });

  it("text size 100 removes qm.font-size and sets the style variable", () => {
    const mem = new MemoryStore({ "qm.font-size": "110" });
    setStorageForTests(mem);
    setFontSize(100);
    expect(mem.dump()).toEqual({});
    setFontSize(83);
    expect(mem.dump()).toEqual({ "qm.font-size": "85" });
    expect(document.documentElement.style.getPropertyValue("--qm-fs")).toBe("0.85");
  });
});
