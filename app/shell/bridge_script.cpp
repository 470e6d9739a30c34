#include "bridge_script.h"

#include "json/json.h"

namespace qm::shell {

namespace {

// The page's interface, window.__QM__:
//   invoke(cmd, args)      args: an object of named arguments, or a Uint8Array/ArrayBuffer for
//                          a raw body. Resolves with the JSON value (a Uint8Array for a raw
//                          answer); rejects with the CommandError object {code, message}, or a
//                          plain string for the bridge's own failures.
//   listen(event, handler) handler({event, payload}); resolves with an unlisten function.
//                          Events that arrive before any handler for their name are kept and
//                          handed to the first one.
//   emit(event, payload)   delivers to the listeners of every window.
//   window.startDragging(), window.minimize(), window.toggleMaximize(), window.close(),
//   window.isMaximized(), webview.setZoom(factor),
//   dialog.open({multiple, directory, title, filters: [{name, extensions}]})
//                          -> a path, a list of paths, or null.
//   clipboard.readImage()  -> the clipboard's picture as {type: "image/png", base64}, or null.
//   label                  "main" or "capture".
// The shell refuses the shell operations a window may not call with a plain string.
constexpr const char* kScript = R"JS(
(() => {
  if (window.__QM__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qm;
  if (!handler) return;
  const post = (msg) => handler.postMessage(msg);
  const toBase64 = (bytes) => {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  };
  const fromBase64 = (text) => {
    const s = atob(text);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  };
  const settle = async (msg) => {
    const text = await post(msg);
    const r = typeof text === 'string' ? JSON.parse(text) : null;
    if (r && r.ok) return r.bytes !== undefined ? fromBase64(r.bytes) : r.value;
    throw r ? r.error : 'no answer';
  };
  const listeners = new Map();
  const early = new Map();
  let nextId = 1;
  const deliver = (fn, event, payload) => {
    try { fn({ event, payload }); } catch (e) { console.error(e); }
  };
  Object.defineProperty(window, '__qm_emit', {
    value: (event, payload) => {
      const m = listeners.get(event);
      if (m && m.size) {
        for (const fn of [...m.values()]) deliver(fn, event, payload);
        return;
      }
      const list = early.get(event) || [];
      if (list.length < 1000) list.push(payload);
      early.set(event, list);
    },
  });
  const op = (name, args) => settle({ kind: 'op', op: name, args: args || {} });
  const api = {
    label: __QM_LABEL__,
    invoke(cmd, args) {
      if (args instanceof ArrayBuffer) args = new Uint8Array(args);
      if (args instanceof Uint8Array) return settle({ kind: 'cmd', cmd, bytes: toBase64(args) });
      return settle({ kind: 'cmd', cmd, args: args === undefined ? {} : args });
    },
    async listen(event, fn) {
      await op('event.listen', { event });
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, fn);
      const waiting = early.get(event);
      if (waiting) {
        early.delete(event);
        for (const payload of waiting) deliver(fn, event, payload);
      }
      return () => {
        const m = listeners.get(event);
        if (m) m.delete(id);
        op('event.unlisten', { event }).catch(() => {});
      };
    },
    emit(event, payload) {
      return op('event.emit', { event, payload: payload === undefined ? null : payload });
    },
    window: {
      startDragging: () => op('window.start_dragging'),
      minimize: () => op('window.minimize'),
      toggleMaximize: () => op('window.toggle_maximize'),
      close: () => op('window.close'),
      isMaximized: () => op('window.is_maximized'),
    },
    webview: { setZoom: (value) => op('webview.set_zoom', { value }) },
    dialog: { open: (options) => op('dialog.open', options || {}) },
    clipboard: { readImage: () => op('clipboard.read_image') },
  };
  Object.defineProperty(window, '__QM__', { value: Object.freeze(api) });
  post({ kind: 'ready' });
})();
)JS";

}  // namespace

std::string bridge_script(const std::string& window_label) {
  std::string label;
  json::append_escaped(label, window_label);
  std::string s = kScript;
  auto at = s.find("__QM_LABEL__");
  s.replace(at, 12, label);
  return s;
}

}  // namespace qm::shell
