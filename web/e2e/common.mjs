// What the browser suites share: waiting for a page to reach a state, and calling the
// dispatcher directly with the call required to succeed.
import assert from "node:assert/strict";

export const until = async (what, probe, timeoutMs = 10_000) => {
  const t0 = Date.now();
  for (;;) {
    let last;
    try {
      last = await probe();
    } catch {
      last = undefined;
    }
    if (last) return last;
    if (Date.now() - t0 > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
};

export async function ok(harness, cmd, args) {
  const r = await harness.command(cmd, args);
  assert.equal(r.ok, true, `${cmd}: ${JSON.stringify(r)}`);
  return r.value;
}

/** Opens the main page on a harness; the page and its browser context close afterwards. */
export async function openMain(browser, harness, fn, { viewport = { width: 1280, height: 800 } } = {}) {
  const context = await browser.newContext({ colorScheme: "light", viewport });
  const problems = [];
  try {
    const page = await context.newPage();
    page.on("pageerror", (e) => problems.push(String(e)));
    await page.addInitScript(harness.stub("main"));
    await page.goto(harness.origin + "/index.html");
    await fn(page, problems);
  } finally {
    await context.close();
  }
}

/** Opens the main page in a theme, stored before the page's scripts read it. */
export async function openMainInTheme(browser, harness, theme, fn) {
  await openMain(browser, harness, async (page, problems) => {
    await page.addInitScript((t) => localStorage.setItem("qm.theme", t), theme);
    await page.reload();
    await fn(page, problems);
  });
}

export const rows = (page) => page.getByTestId("context-row");
export const panelTitle = (page) => page.locator("[data-testid=context-panel][data-primary] [data-testid=header-title]");
export const thoughtItems = (page) => page.locator("[data-testid=context-panel][data-primary] [data-testid=stream] [data-testid=thought]");

export async function openContext(page, title) {
  await until(`the row of ${title}`, async () => (await rows(page).filter({ hasText: title }).count()) > 0);
  await rows(page).filter({ hasText: title }).first().click();
  await until(`the panel of ${title}`, async () => (await panelTitle(page).inputValue()) === title);
}

/**
 * The suite's shared browser: launched once before the suite, closed after it. Answers what the
 * suite needs, and `missing` (why it is skipped) when qm-dispatch was not given.
 */
export function suiteBrowser({ before, after, findChromium, launchChromium, existsSync, fileURLToPath, resolve }) {
  const dispatch = process.env.QM_DISPATCH ? fileURLToPath(new URL("./dispatch-shim.mjs", import.meta.url)) : undefined;
  const dist = process.env.QM_WEB_DIST ?? resolve(fileURLToPath(new URL("../dist", import.meta.url)));
  const executablePath = findChromium();
  const suite = { dispatch, dist, missing: dispatch ? null : "QM_DISPATCH is not set", browser: null };
  before(async () => {
    if (suite.missing) return;
    if (!existsSync(process.env.QM_DISPATCH)) throw new Error(`no qm-dispatch at ${process.env.QM_DISPATCH}`);
    if (!existsSync(resolve(dist, "index.html"))) throw new Error(`no built pages in ${dist}`);
    if (!executablePath) throw new Error("no chromium on PATH (scripts/setup installs Debian's)");
    suite.browser = await launchChromium(executablePath);
  });
  after(async () => {
    await suite.browser?.close();
  });
  return suite;
}
