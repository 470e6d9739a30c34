// A small WebDriver client for the real program: WebKitWebDriver starts quillmere (with
// --automation) on a data folder of its own, and the suites and tools talk to its windows.
import { execFileSync, spawn } from "node:child_process";
import { readdirSync, readFileSync, rmSync } from "node:fs";
import { mkdtempSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

export const KEY = { Enter: "\uE007", Escape: "\uE00C", Control: "\uE009", Shift: "\uE008", Alt: "\uE00A", ArrowUp: "\uE013", ArrowDown: "\uE015", ArrowLeft: "\uE012", ArrowRight: "\uE014", Tab: "\uE004", F6: "\uE036", Backspace: "\uE003", Space: "\uE00D" };

/** Whether the command bar's window is on screen, as the X server sees it. */
export function barShown() {
  try {
    execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Command bar$"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

/** The id of the running program whose data folder is `dataDir` (one per suite), or null. */
export function programPid(dataDir) {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const env = readFileSync(`/proc/${name}/environ`, "utf8").split("\0");
      const argv0 = readFileSync(`/proc/${name}/cmdline`, "utf8").split("\0")[0];
      if (env.includes(`QM_DATA_DIR=${dataDir}`) && argv0 === process.env.QM_APP) return Number(name);
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return null;
}

/** Waits until a process has ended; throws when it is still there after `timeoutMs`. */
export async function exited(pid, timeoutMs = 15_000) {
  const t0 = Date.now();
  for (;;) {
    try {
      // A child its parent has not reaped yet has ended too.
      if (readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /s, "").startsWith("Z")) return;
    } catch {
      return;
    }
    if (Date.now() - t0 > timeoutMs) throw new Error(`process ${pid} did not end within ${timeoutMs} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** A pointer move to a point of the viewport, for `session.pointer`. */
export const pointerMove = (x, y, duration = 50) => ({ type: "pointerMove", origin: "viewport", x, y, duration });

/** Starts the driver with the program's folders under `home`; answers a session factory. */
// Removes a program's data folder after its session. The program's web process can outlive it by
// a moment, still adding to its caches; a folder that appears during a removal is met by the next
// whole pass. Throws when the folder is still there after about five seconds.
export async function removeFolder(folder) {
  for (let i = 0; ; i++) {
    try {
      rmSync(folder, { recursive: true, force: true });
      return;
    } catch (e) {
      if (i >= 20) throw e;
      await new Promise((r) => setTimeout(r, 250));
    }
  }
}

export async function startDriver({ app, driverPath = "WebKitWebDriver", home }) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const log = [];
  const driver = spawn(driverPath, [`--port=${port}`], {
    env: {
      ...process.env,
      HOME: home,
      QM_DATA_DIR: join(home, "data"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "share"),
      XDG_CACHE_HOME: join(home, "cache"),
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  driver.stdout.on("data", (d) => log.push(String(d)));
  driver.stderr.on("data", (d) => log.push(String(d)));
  driver.unref();

  // Every call has its own deadline: a program that never comes up must not hang the run.
  async function wd(method, path, body, timeoutMs = 30_000) {
    const res = await fetch(base + path, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  for (let i = 0; ; i++) {
    try {
      const s = await wd("GET", "/status", undefined, 1000);
      if (s.ready) break;
    } catch (e) {
      if (i > 100) throw new Error(`WebKitWebDriver did not start: ${e}\n${log.join("")}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }

  /** A new program with its launch arguments (`--tutorial`, `--tutorial-reset`) after --automation. */
  async function newSession(args = []) {
    const created = await wd("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: app, args: ["--automation", ...args] } } },
    });
    const id = created.sessionId;
    const s = (method, path, body, t) => wd(method, `/session/${id}${path}`, body, t);
    const session = {
      id,
      raw: s,
      /** Runs a script in the current window; it may return a promise. */
      run: (body, args = [], timeoutMs = 20_000) =>
        s(
          "POST",
          "/execute/async",
          {
            script: `const done = arguments[arguments.length - 1]; Promise.resolve().then(async () => { ${body} }).then((v) => done({ v }), (e) => done({ e: String(e && e.message ? e.message : e) }));`,
            args,
          },
          timeoutMs + 5000,
        ).then((r) => {
          if (r && r.e !== undefined) throw new Error(r.e);
          return r?.v;
        }),
      title: () => s("GET", "/title"),
      windows: () => s("GET", "/window/handles"),
      window: (handle) => s("POST", "/window", { handle }),
      screenshot: () => s("GET", "/screenshot"),
      find: async (css) => {
        const e = await s("POST", "/element", { using: "css selector", value: css });
        return Object.values(e)[0];
      },
      /** Finds an element once it exists. */
      findWhen: async (css, timeoutMs = 15_000) => {
        await session.until(css, `return !!document.querySelector(${JSON.stringify(css)});`, timeoutMs);
        return session.find(css);
      },
      click: (el) => s("POST", `/element/${el}/click`, {}),
      /** Clicks, with the pointer, the element a script returns: a script's click() opens no menu, which opens on the press. */
      clickFound: async (body) => {
        const el = await session.run(body);
        if (!el) throw new Error(`nothing found by: ${body}`);
        return s("POST", `/element/${Object.values(el)[0]}/click`, {});
      },
      type: (el, text) => s("POST", `/element/${el}/value`, { text }),
      /** Presses keys as one chord (modifiers held while the last key goes down and up). */
      keys: async (...chord) => {
        const down = chord.map((k) => ({ type: "keyDown", value: k }));
        const up = [...chord].reverse().map((k) => ({ type: "keyUp", value: k }));
        await s("POST", "/actions", { actions: [{ type: "key", id: "kb", actions: [...down, ...up] }] });
        await s("DELETE", "/actions");
      },
      /** Runs the mouse's actions (moves, presses, pauses) as one sequence. */
      pointer: (actions) => s("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }] }),
      /** Waits until a script answers something truthy. */
      until: async (what, body, timeoutMs = 15_000) => {
        const t0 = Date.now();
        let last;
        for (;;) {
          try {
            last = await session.run(body);
          } catch (e) {
            last = undefined;
          }
          if (last) return last;
          if (Date.now() - t0 > timeoutMs) throw new Error(`timed out waiting for ${what}`);
          await new Promise((r) => setTimeout(r, 100));
        }
      },
      /** Switches to the window whose title is given. */
      to: async (title) => {
        for (let i = 0; i < 100; i++) {
          for (const h of await session.windows()) {
            await session.window(h);
            if ((await session.title()) === title) return h;
          }
          await new Promise((r) => setTimeout(r, 100));
        }
        throw new Error(`no window titled ${title}`);
      },
      end: () => s("DELETE", "", undefined, 15_000).catch(() => undefined),
    };
    return session;
  }

  return {
    newSession,
    log,
    stop() {
      driver.kill();
      driver.stdout.destroy();
      driver.stderr.destroy();
    },
  };
}

/**
 * A suite's program: started before its tests on a fresh folder of its own (named after
 * `prefix`), ended and removed after them. `suite.s` is the current session; a test may end it
 * and put a new one there (a restart on the same data). With `quit`, the program runs its quit
 * sequence before the session ends.
 */
export function programSuite({ before, after, prefix, quit = false }) {
  const suite = { driver: null, home: null, s: null };
  before(async () => {
    if (!process.env.QM_APP) throw new Error("QM_APP names the program to start");
    suite.home = mkdtempSync(join(tmpdir(), prefix));
    suite.driver = await startDriver({ app: process.env.QM_APP, driverPath: process.env.QM_WEBDRIVER, home: suite.home });
    suite.s = await suite.driver.newSession();
  });
  after(async () => {
    if (suite.s && quit) await suite.s.run(`window.__QM__.invoke("app_quit", {}); return true;`).catch(() => undefined);
    if (suite.s) await suite.s.end();
    suite.driver?.stop();
    if (suite.home) await removeFolder(suite.home).catch(() => undefined);
  });
  return suite;
}
