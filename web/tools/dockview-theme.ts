// dockview ships one style sheet holding its base rules and every one of its themes, about half of
// it rules for themes the window never sets. This plugin keeps the base rules and the one theme
// the dock uses, and drops the rest before the sheet reaches the bundle.
import postcss, { type Root } from "postcss";
import type { Plugin } from "vite";

/** The class of the theme the dock is given (dockview's `themeLight`). */
export const DOCK_THEME = "dockview-theme-light";

const SHEET = /\/dockview\/dist\/styles\/dockview\.css$/;
/** A theme's class, or the class the spaced themes add beside theirs. */
const THEME_CLASS = /\.(dockview-theme-[\w-]+|dockview-spaced)(?![\w-])/g;

const forOtherTheme = (selector: string, keep: string) => [...selector.matchAll(THEME_CLASS)].some((m) => m[1] !== keep);

/** The sheet without the selectors that name another theme; rules and at-rules left empty go too. */
export function keepOneTheme(css: string, keep: string): string {
  const root: Root = postcss.parse(css);
  root.walkRules((rule) => {
    const kept = rule.selectors.filter((s) => !forOtherTheme(s, keep));
    if (kept.length === 0) rule.remove();
    else if (kept.length !== rule.selectors.length) rule.selectors = kept;
  });
  root.walkAtRules((at) => {
    if (at.nodes !== undefined && at.nodes.length === 0) at.remove();
  });
  return root.toString();
}

export function dockviewTheme(keep: string): Plugin {
  return {
    name: "quillmere:dockview-theme",
    // Before Vite's own CSS handling, so it sees dockview's text as shipped.
    enforce: "pre",
    transform(code, id) {
      if (!SHEET.test(id.split("?")[0]!)) return null;
      return { code: keepOneTheme(code, keep), map: null };
    },
  };
}
