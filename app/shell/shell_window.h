#pragma once
// What the shell's source files share about a window and a page call: the record of one
// window with its web view, and the one reply a page call gets.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gtk_shell.h"

namespace qm::shell {

inline std::string escaped(std::string_view s) {
  std::string out;
  json::append_escaped(out, s);
  return out;
}

struct GtkShell::Window {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  bool ready = false;  // the current page's bridge has started
  // A page other than the main window's waits for the main window's first paint, so that the
  // two do not load in the one web process at the same moment. Until its page listens for its
  // first event the window is held: asked to show, it shows once the page can take what is
  // typed into it.
  std::string deferred_uri;  // set until the page's load starts
  bool held = false;
  bool show_when_ready = false;
  bool focus_when_ready = false;
  std::vector<std::pair<std::string, std::string>> queued;
  std::pair<int, int> last_size{0, 0};
  bool last_maximized = false;
  bool file_drag = false;  // files from another program are being dragged over the page
};

// Reports files dragged in from other programs to the page as "qm://file-drag" (file_drops.cpp).
void connect_file_drops(GtkShell::Window& w);

// Answers the picture on the clipboard as {"type": "image/png", "base64": ...}, or null when it
// holds none (clipboard_image.cpp).
void read_clipboard_image(std::shared_ptr<GtkShell::PendingReply> reply);

// One reply to one page call: answered once, on the main thread.
struct GtkShell::PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* ctx = nullptr;
  bool done = false;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), ctx(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
  }
  // `json_text`: the envelope {"ok": ..., ...} that the bridge script reads.
  void answer(const std::string& json_text) {
    if (done) return;
    done = true;
    // Sent as text and parsed by the page: values that cross to the web process as objects
    // lose the order of their keys, which callers rely on.
    JSCValue* v = jsc_value_new_string(ctx, json_text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
  void value(const std::string& json_value) {
    answer("{\"ok\":true,\"value\":" + json_value + "}");
  }
  void text_error(std::string_view text) {
    answer("{\"ok\":false,\"error\":" + escaped(text) + "}");
  }
};

}  // namespace qm::shell
