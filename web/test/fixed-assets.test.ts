import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { build } from "vite";
import { fixedAssets } from "../tools/fixed-assets";

const made: string[] = [];
afterAll(() => made.forEach((d) => rmSync(d, { recursive: true, force: true })));

/** Builds two entries, main and capture, from the given files with the output names the pages use. */
async function buildFixture(files: Record<string, string>): Promise<string | null> {
  const root = mkdtempSync(join(tmpdir(), "qm-fixed-assets-"));
  made.push(root);
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(join(root, name, ".."), { recursive: true });
    writeFileSync(join(root, name), text);
  }
  try {
    await build({
      root,
      configFile: false,
      logLevel: "silent",
      plugins: [fixedAssets({ scripts: ["main", "capture", "shared"], sheets: [] })],
      build: {
        write: false,
        minify: false,
        rollupOptions: {
          input: { main: join(root, "main.js"), capture: join(root, "capture.js") },
          output: { entryFileNames: "assets/[name]-[hash].js", chunkFileNames: "assets/shared-[hash].js" },
        },
      },
    });
    return null;
  } catch (e) {
    return String((e as Error).message ?? e);
  }
}

const shared = "export const greet = (w) => `hello ${w}`;\n";

describe("the fixed table of built scripts", () => {
  it.each<[string, Record<string, string>, RegExp | null]>([
    ["two entries and one shared chunk build", { "main.js": 'import { greet } from "./shared.js"; console.log(greet("main"));', "capture.js": 'import { greet } from "./shared.js"; console.log(greet("capture"));', "shared.js": shared }, null],
    [
      "a dynamic import fails the build and names the module",
      {
        "main.js": 'import { greet } from "./shared.js"; import("./late.js").then((m) => m.run(greet));',
        "capture.js": 'import { greet } from "./shared.js"; console.log(greet("capture"));',
        "shared.js": shared,
        "late.js": "export const run = (g) => console.log(g('late'));",
      },
      /exactly 3 scripts \(main, capture, shared\).*emitted 4:.*assets\/shared-[\w-]+\.js \(loaded by a dynamic import, from late\.js\)/s,
    ],
    ["entries that share nothing leave the shared script missing", { "main.js": "console.log('main');", "capture.js": "console.log('capture');" }, /exactly 3 scripts .*emitted 2:/s],
    [
      "a style sheet beyond the table fails the build",
      { "main.js": 'import "./extra.css"; import { greet } from "./shared.js"; console.log(greet("main"));', "capture.js": 'import { greet } from "./shared.js"; console.log(greet("capture"));', "shared.js": shared, "extra.css": "body { color: red; }\n" },
      /exactly 0 style sheets .*emitted 1:.*\.css/s,
    ],
  ])("%s", async (_name, files, failure) => {
    const error = await buildFixture(files);
    if (failure === null) expect(error).toBeNull();
    else expect(error).toMatch(failure);
  }, 30_000);
});
