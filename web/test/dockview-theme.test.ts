import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import postcss from "postcss";
import { themeLight } from "dockview";
import { describe, expect, it } from "vitest";
import { DOCK_THEME, keepOneTheme } from "../tools/dockview-theme";

const selectors = (css: string) => {
  const out: string[] = [];
  postcss.parse(css).walkRules((r) => void out.push(r.selector));
  return out;
};

describe("dockview's sheet keeps one theme", () => {
  it("keeps base rules and the kept theme's, drops other themes' selectors and empty blocks", () => {
    const css = `
      .dv-tab { cursor: pointer; }
      .dockview-theme-light { --dv-x: 1; }
      .dockview-theme-light .dv-tab { color: red; }
      .dockview-theme-dark { --dv-x: 2; }
      .dockview-theme-light-spaced .dv-tab { margin: 0; }
      .dockview-spaced .dv-sash { border-radius: 4px; }
      .dockview-theme-light .dv-sash, .dockview-theme-nord .dv-sash { width: 2px; }
      @media (hover: none) { .dockview-theme-abyss .dv-tab { color: blue; } }
      @media (hover: none) { .dv-tab { color: green; } }
    `;
    expect(selectors(keepOneTheme(css, "dockview-theme-light"))).toEqual([
      ".dv-tab",
      ".dockview-theme-light",
      ".dockview-theme-light .dv-tab",
      ".dockview-theme-light .dv-sash",
      ".dv-tab",
    ]);
    expect(keepOneTheme(css, "dockview-theme-light")).not.toMatch(/@media \(hover: none\) \{\s*\.dockview/);
  });

  it("the installed sheet loses only other themes' rules, and the dock's theme is the one kept", () => {
    expect(themeLight.className).toBe(DOCK_THEME);
    const sheet = readFileSync(createRequire(import.meta.url).resolve("dockview/dist/styles/dockview.css"), "utf8");
    const before = selectors(sheet);
    const after = selectors(keepOneTheme(sheet, DOCK_THEME));
    const themed = /\.(dockview-theme-|dockview-spaced)/;
    expect(after.filter((s) => !themed.test(s))).toEqual(before.filter((s) => !themed.test(s)));
    expect(after.filter((s) => s.includes(DOCK_THEME))).toEqual(before.filter((s) => s.includes(DOCK_THEME) && !s.includes(`${DOCK_THEME}-`)));
    expect(new Set(after.join("\n").match(/\.(dockview-theme-[\w-]+|dockview-spaced)/g))).toEqual(new Set([`.${DOCK_THEME}`]));
  });
});
