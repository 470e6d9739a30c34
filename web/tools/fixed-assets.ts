// The program embeds the built pages through a fixed table of scripts and style sheets, so a
// build that emits any other (a dynamic import, a second shared chunk: Rollup would name it
// shared-*.js as well) would ship a page that cannot load. This plugin makes such a build fail.
import type { Plugin } from "vite";

type BundleItem =
  | { type: "chunk"; fileName: string; isDynamicEntry: boolean; facadeModuleId: string | null; moduleIds: string[] }
  | { type: "asset"; fileName: string };

export interface FixedAssets {
  /** The names that begin the emitted scripts' file names (before "-[hash].js"), one file each. */
  scripts: readonly string[];
  /** The same for the emitted style sheets. */
  sheets: readonly string[];
}

const baseName = (fileName: string) => fileName.slice(fileName.lastIndexOf("/") + 1);

function describe(item: BundleItem, root: string): string {
  if (item.type !== "chunk") return item.fileName;
  const origin = item.facadeModuleId ?? item.moduleIds[0] ?? null;
  const from = origin ? (origin.startsWith(root + "/") ? origin.slice(root.length + 1) : origin) : null;
  const notes = [item.isDynamicEntry ? "loaded by a dynamic import" : null, from ? `from ${from}` : null].filter(Boolean);
  return notes.length ? `${item.fileName} (${notes.join(", ")})` : item.fileName;
}

function check(kind: string, names: readonly string[], items: BundleItem[], root: string): string | null {
  const count = new Map(names.map((n) => [n, 0]));
  let stray = false;
  for (const item of items) {
    const name = names.find((n) => baseName(item.fileName).startsWith(`${n}-`));
    if (name === undefined) stray = true;
    else count.set(name, count.get(name)! + 1);
  }
  if (!stray && [...count.values()].every((c) => c === 1)) return null;
  return (
    `the build must emit exactly ${names.length} ${kind} (${names.join(", ")}), one file each, ` +
    `because the program embeds a fixed table of them; it emitted ${items.length}: ` +
    items.map((i) => describe(i, root)).join("; ")
  );
}

/** What is wrong with a bundle's scripts and style sheets, or an empty list when nothing is. */
export function fixedAssetProblems(bundle: Record<string, BundleItem>, expected: FixedAssets, root = ""): string[] {
  const items = Object.values(bundle);
  const scripts = items.filter((i) => i.type === "chunk" || i.fileName.endsWith(".js"));
  const sheets = items.filter((i) => i.type === "asset" && i.fileName.endsWith(".css"));
  return [check("scripts", expected.scripts, scripts, root), check("style sheets", expected.sheets, sheets, root)].filter(
    (p): p is string => p !== null,
  );
}

export function fixedAssets(expected: FixedAssets): Plugin {
  let root = "";
  return {
    name: "quillmere:fixed-assets",
    apply: "build",
    enforce: "post",
    configResolved(config) {
      root = config.root;
    },
    generateBundle(_options, bundle) {
      const problems = fixedAssetProblems(bundle as unknown as Record<string, BundleItem>, expected, root);
      if (problems.length) this.error(problems.join("\n"));
    },
  };
}
