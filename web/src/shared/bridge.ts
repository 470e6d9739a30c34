// The only module that knows how the page reaches the program. The desktop shell injects
// window.__QM__ into every page before its scripts run (the browser test harness injects a
// stand-in of the same shape), so the bundle under test is the one that ships:
//   invoke(cmd, args | Uint8Array) -> the reply value (a Uint8Array for raw answers); rejects
//                                     with a {code, message} object or the bridge's own text
//   listen(event, fn({event, payload})) -> Promise of the step that ends the subscription
//   emit(event, payload), webview.setZoom(factor), window.*, dialog.open(options)

export interface Shell {
  label?: string;
  invoke(cmd: string, args?: Record<string, unknown> | Uint8Array): Promise<unknown>;
  listen(event: string, fn: (e: { event: string; payload: unknown }) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<unknown>;
  webview?: { setZoom(factor: number): Promise<unknown> };
  window?: Record<string, () => Promise<unknown>>;
  dialog?: { open(options: Record<string, unknown>): Promise<unknown> };
  clipboard?: { readImage(): Promise<unknown> };
}

export const NOT_READY = "the command bridge is not available yet";

let override: Shell | null = null;

/** Swaps the shell interface (unit tests); null goes back to the injected one. */
export function setShellForTests(s: Shell | null): void {
  override = s;
}

function shell(): Shell | null {
  return override ?? (globalThis as { __QM__?: Shell }).__QM__ ?? null;
}

/** The window this page runs in ("main" or "capture"), when the shell says. */
export const windowLabel = (): string | null => shell()?.label ?? null;

// A rejection that is an Error comes from the transport itself, not from the program: it is
// the bridge's own failure and travels on as its text.
function bridgeFailure(e: unknown): unknown {
  return e instanceof Error ? e.message : e;
}

/**
 * Calls a command with named arguments, or with raw bytes. Resolves with the reply value and
 * rejects with what the bridge refused with (a text or a {code, message} object). Arguments
 * left undefined are not sent.
 */
export async function invoke(cmd: string, args?: Record<string, unknown> | Uint8Array): Promise<unknown> {
  const s = shell();
  if (!s) throw NOT_READY;
  let body: Record<string, unknown> | Uint8Array;
  if (args instanceof Uint8Array) body = args;
  else {
    body = {};
    for (const [k, v] of Object.entries(args ?? {})) if (v !== undefined) body[k] = v;
  }
  try {
    const v = await s.invoke(cmd, body);
    return v === undefined ? null : v;
  } catch (e) {
    throw bridgeFailure(e);
  }
}

/** Subscribes to an event of the program; resolves once the subscription is in place. */
export async function listen(name: string, handler: (payload: unknown) => void): Promise<() => void> {
  const s = shell();
  if (!s) throw NOT_READY;
  return s.listen(name, (e) => {
    try {
      handler(e?.payload ?? null);
    } catch (err) {
      console.error(`[quillmere] listener of ${name} failed`, err);
    }
  });
}

/** Sends an event to the listeners of every window. */
export async function emitEvent(name: string, payload: unknown = null): Promise<void> {
  const s = shell();
  if (!s) throw NOT_READY;
  await s.emit(name, payload);
}

/** The web view's zoom factor (main window only; the shell refuses it elsewhere). */
export async function setWebviewZoom(factor: number): Promise<void> {
  const s = shell();
  if (!s?.webview) throw NOT_READY;
  await s.webview.setZoom(factor);
}

/** The system's file-open dialog (main window only): null when cancelled, else the path(s). */
export async function openFileDialog(options: Record<string, unknown>): Promise<unknown> {
  const s = shell();
  if (!s?.dialog) throw NOT_READY;
  try {
    return await s.dialog.open(options);
  } catch (e) {
    throw bridgeFailure(e);
  }
}

/** The picture on the system clipboard as the shell reads it, or null (none, or no shell to ask). */
export async function readClipboardImage(): Promise<{ type: string; bytes: Uint8Array } | null> {
  const read = shell()?.clipboard?.readImage;
  if (!read) return null;
  let reply: unknown;
  try {
    reply = await read();
  } catch (e) {
    throw bridgeFailure(e);
  }
  const r = reply as { type?: unknown; base64?: unknown } | null;
  if (!r || typeof r.type !== "string" || typeof r.base64 !== "string") return null;
  return { type: r.type, bytes: Uint8Array.from(atob(r.base64), (c) => c.charCodeAt(0)) };
}

/** One of the window operations of the shell (startDragging, minimize, toggleMaximize, close…). */
export async function windowOp(name: string): Promise<void> {
  const op = shell()?.window?.[name];
  if (!op) throw NOT_READY;
  await op();
}
