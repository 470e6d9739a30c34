// The tutorial with its guide open at a step, light and dark: quillmere started with --tutorial
// on a data folder of its own, so the guide runs on the tutorial's example data.
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { removeFolder, startDriver } from "../e2e/webdriver.mjs";

export async function tutorialShots(out, app) {
  const home = mkdtempSync(join(tmpdir(), "qm-shots-tutorial-"));
  const driver = await startDriver({ app: resolve(app), driverPath: process.env.QM_WEBDRIVER, home });
  const s = await driver.newSession(["--tutorial"]);
  const q = (v) => JSON.stringify(v);
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const written = [];
  try {
    for (const theme of ["paper-light", "paper-dark"]) {
      const tag = theme === "paper-light" ? "light" : "dark";
      await s.to("Quillmere");
      const record = { v: 1, chapter: "reader", step: "move", done: {}, memo: {}, finished: false, collapsed: false };
      await s.run(`localStorage.setItem("qm.theme", ${q(theme)}); localStorage.setItem("qm.tutorial.progress", ${q(JSON.stringify(record))}); location.reload(); return true;`).catch(() => undefined);
      await pause(1500);
      await s.to("Quillmere");
      await s.raw("POST", "/window/rect", { width: 1280, height: 800 }).catch(() => undefined);
      await s.until("the guide", `return document.querySelector("[data-testid=tutorial-step]")?.dataset.step === "reader.move";`, 20_000);
      // The step's first task ticks once the app's context is open.
      await s.run(`
        const c = (await window.__QM__.invoke("context_list", { filter: {} })).find((x) => x.title === "Build a desktop app");
        if (c) await window.__QM__.invoke("context_switch", { to: c.id });
        return true;`);
      await s.until("the context", `return !!document.querySelector("[data-testid=context-panel][data-primary] [data-testid=header-title]");`).catch(() => undefined);
      await pause(800);
      const png = await s.screenshot();
      const file = join(out, `tutorial-guide-${tag}.png`);
      writeFileSync(file, Buffer.from(png, "base64"));
      written.push(file);
    }
  } finally {
    await s.end();
    driver.stop();
    await pause(500);
    await removeFolder(home).catch(() => undefined);
  }
  return written;
}
