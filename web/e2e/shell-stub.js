// Injected into every page before its scripts run (the browser tests' stand-in for the desktop
// shell's own bridge script): the same window.__QM__ interface, carried over a WebSocket to
// the test harness, which hands the calls to qm-dispatch and sends its events back.
(({ url, label }) => {
  if (window.__QM__) return;
  const socket = new WebSocket(url);
  const waiting = new Map();
  const outbox = [];
  let nextCall = 1;
  const send = (msg) => {
    const text = JSON.stringify(msg);
    if (socket.readyState === WebSocket.OPEN) socket.send(text);
    else outbox.push(text);
  };
  socket.addEventListener("open", () => {
    for (const t of outbox.splice(0)) socket.send(t);
  });
  socket.addEventListener("close", () => {
    for (const [, w] of waiting) w.reject("the command bridge closed");
    waiting.clear();
  });
  const toBase64 = (bytes) => {
    let s = "";
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  };
  const fromBase64 = (text) => {
    const s = atob(text);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  };
  const listeners = new Map();
  const early = new Map();
  const deliver = (fn, event, payload) => {
    try {
      fn({ event, payload });
    } catch (e) {
      console.error(e);
    }
  };
  const emitHere = (event, payload) => {
    const m = listeners.get(event);
    if (m && m.size) {
      for (const fn of [...m.values()]) deliver(fn, event, payload);
      return;
    }
    const list = early.get(event) || [];
    if (list.length < 1000) list.push(payload);
    early.set(event, list);
  };
  socket.addEventListener("message", (m) => {
    const msg = JSON.parse(m.data);
    if ("event" in msg) return emitHere(msg.event, msg.payload);
    const w = waiting.get(msg.id);
    if (!w) return;
    waiting.delete(msg.id);
    if (msg.ok) w.resolve(typeof msg.value_base64 === "string" ? fromBase64(msg.value_base64) : msg.value);
    else w.reject(msg.error);
  });
  const request = (msg) =>
    new Promise((resolve, reject) => {
      const id = nextCall++;
      waiting.set(id, { resolve, reject });
      send({ ...msg, id });
    });
  const op = (name, args) => request({ kind: "op", op: name, args: args || {} });
  let nextListener = 1;
  const api = {
    label,
    invoke(cmd, args) {
      if (args instanceof ArrayBuffer) args = new Uint8Array(args);
      if (args instanceof Uint8Array) return request({ kind: "cmd", cmd, body_base64: toBase64(args) });
      return request({ kind: "cmd", cmd, args: args === undefined ? {} : args });
    },
    async listen(event, fn) {
      await op("event.listen", { event });
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, fn);
      const queued = early.get(event);
      if (queued) {
        early.delete(event);
        for (const payload of queued) deliver(fn, event, payload);
      }
      return () => listeners.get(event)?.delete(id);
    },
    emit: (event, payload) => op("event.emit", { event, payload: payload === undefined ? null : payload }),
    window: {
      startDragging: () => op("window.start_dragging"),
      minimize: () => op("window.minimize"),
      toggleMaximize: () => op("window.toggle_maximize"),
      close: () => op("window.close"),
      isMaximized: () => op("window.is_maximized"),
    },
    webview: { setZoom: (value) => op("webview.set_zoom", { value }) },
    dialog: { open: (options) => op("dialog.open", options || {}) },
  };
  Object.defineProperty(window, "__QM__", { value: Object.freeze(api) });
})(__QM_STUB_CONFIG__);
