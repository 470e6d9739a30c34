// The reference for the start-up figure: the least WebKitGTK program that shows the program's
// main page. One window of the main window's size and title, one web view, the embedded files
// served on the same scheme, and the page's bridge script with a handler that answers at once,
// so the page takes the same path to its first paint. No vault, no settings.
//
//   startup_reference FOLDER [--bar]           commands are refused (the page shows its errors)
//   startup_reference FOLDER --replies FILE [--bar]
//                                               commands are answered from FILE, held in memory
//   startup_reference FOLDER --record FILE QM_DISPATCH DATA_DIR [--bar]
//                                               commands are passed to qm-dispatch on DATA_DIR
//                                               and its replies written to FILE (slow: not timed)
// With recorded replies the page draws what the program's page draws on that vault, with nothing
// behind it: the same page, so its time and memory compare like with like. With --bar the
// program's second window is there too, hidden, in the same web process, as the program keeps
// it: the capture bar's page, loaded once the main page has painted.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "app_config.h"
#include "assets.h"
#include "bridge_script.h"
#include "page_scripts.h"

namespace {

using namespace qm::shell;

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedAsset* asset = path ? find_asset(path) : nullptr;
  auto body = asset ? brotli_decode({asset->begin, asset->end}) : std::nullopt;
  if (!body) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_content_type(response, content_type_for(path).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Recorded replies: one line each, the window's label, a tab, the page's message as JSON, a
// tab, the bridge's answer. Keys are the label, a tab and the message (or the command's name).
struct Replies {
  std::map<std::string, std::string> by_message;
  std::map<std::string, std::string> by_command;  // the first reply to a command, any arguments
  // Recording: qm-dispatch, and the file the replies go to.
  GSubprocess* dispatcher = nullptr;
  GDataInputStream* from_dispatcher = nullptr;
  std::ofstream out;
  int next_id = 1;
};

Replies replies;

void load_replies(const char* file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto tab = line.find('\t');
    auto tab2 = tab == std::string::npos ? tab : line.find('\t', tab + 1);
    if (tab2 == std::string::npos) continue;
    std::string label = line.substr(0, tab), message = line.substr(tab + 1, tab2 - tab - 1);
    std::string answer = line.substr(tab2 + 1);
    auto at = message.find("\"cmd\":\"");
    if (at != std::string::npos) {
      at += 7;
      replies.by_command.emplace(label + '\t' + message.substr(at, message.find('"', at) - at),
                                 answer);
    }
    replies.by_message.emplace(label + '\t' + message, std::move(answer));
  }
}

bool start_recording(const char* file, const char* dispatch, const char* data_dir) {
  replies.out.open(file, std::ios::trunc);
  GError* err = nullptr;
  replies.dispatcher = g_subprocess_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE),
      &err, dispatch, "--data-dir", data_dir, "--memory-keychain", nullptr);
  if (!replies.dispatcher) {
    std::fprintf(stderr, "qm-dispatch did not start: %s\n", err->message);
    g_error_free(err);
    return false;
  }
  replies.from_dispatcher =
      g_data_input_stream_new(g_subprocess_get_stdout_pipe(replies.dispatcher));
  return replies.out.good();
}

// qm-dispatch's answer to one command of a window, in the bridge's form ({"ok":...} without the
// line's id); events it prints meanwhile are skipped.
std::string dispatch(JSCValue* msg, const std::string& label) {
  JSCValue* cmd = jsc_value_object_get_property(msg, "cmd");
  JSCValue* args = jsc_value_object_get_property(msg, "args");
  char* cmd_json = jsc_value_to_json(cmd, 0);
  char* args_json = jsc_value_is_undefined(args) ? nullptr : jsc_value_to_json(args, 0);
  std::string id = std::to_string(replies.next_id++);
  std::string line = "{\"id\":" + id + ",\"cmd\":" + (cmd_json ? cmd_json : "null") +
                     ",\"window\":\"" + label + "\",\"args\":" + (args_json ? args_json : "{}") +
                     "}\n";
  g_free(cmd_json);
  g_free(args_json);
  g_object_unref(cmd);
  g_object_unref(args);
  g_output_stream_write_all(g_subprocess_get_stdin_pipe(replies.dispatcher), line.data(),
                            line.size(), nullptr, nullptr, nullptr);
  const std::string prefix = "{\"id\":" + id + ",";
  for (;;) {
    gsize len = 0;
    char* text =
        g_data_input_stream_read_line_utf8(replies.from_dispatcher, &len, nullptr, nullptr);
    if (!text) return R"({"ok":false,"error":"qm-dispatch stopped"})";
    std::string reply(text, len);
    g_free(text);
    if (!reply.starts_with(prefix)) continue;
    // A raw answer: the line calls its base64 "value_base64", the bridge "bytes".
    constexpr std::string_view raw = R"("ok":true,"value_base64":)";
    std::string_view rest = std::string_view(reply).substr(prefix.size());
    std::string out = "{";
    if (rest.starts_with(raw)) {
      out += R"("ok":true,"bytes":)";
      rest.remove_prefix(raw.size());
    }
    out += rest;
    return out;
  }
}

std::string answer_command(JSCValue* msg, const std::string& message, const std::string& label) {
  if (replies.dispatcher) {
    std::string reply = dispatch(msg, label);
    replies.out << label << '\t' << message << '\t' << reply << '\n' << std::flush;
    return reply;
  }
  if (auto it = replies.by_message.find(label + '\t' + message); it != replies.by_message.end())
    return it->second;
  JSCValue* cmd = jsc_value_object_get_property(msg, "cmd");
  char* name = jsc_value_to_string(cmd);
  auto it = replies.by_command.find(label + '\t' + (name ? name : ""));
  g_free(name);
  g_object_unref(cmd);
  if (it != replies.by_command.end()) return it->second;
  return R"({"ok":false,"error":"no program behind this page"})";
}

// The bar's page, until it is loaded: as in the program, once the main page listens for its
// first event (after its first paint) and two frames more, so that it does not slow that paint.
struct PendingBar {
  GtkWidget* main = nullptr;
  WebKitWebView* bar = nullptr;  // null once asked for
  int frames = 0;
};

PendingBar pending_bar;

void load_bar_soon() {
  if (!pending_bar.bar) return;
  gtk_widget_add_tick_callback(
      pending_bar.main,
      +[](GtkWidget*, GdkFrameClock*, gpointer bar) -> gboolean {
        if (++pending_bar.frames < 2) return G_SOURCE_CONTINUE;
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(bar),
                                 (std::string(kOrigin) + "/capture.html").c_str());
        return G_SOURCE_REMOVE;
      },
      pending_bar.bar, nullptr);
  pending_bar.bar = nullptr;
}

// Shell operations and the page's "ready" succeed; commands are answered from the recorded
// replies, or refused, as there is nothing behind them.
gboolean on_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                    gpointer label) {
  char* text = jsc_value_to_json(msg, 0);
  std::string message = text ? text : "";
  g_free(text);
  if (message.find("\"op\":\"event.listen\"") != std::string::npos &&
      std::strcmp(static_cast<const char*>(label), "main") == 0) {
    load_bar_soon();
  }
  bool command = message.find("\"kind\":\"cmd\"") != std::string::npos;
  std::string answer = command ? answer_command(msg, message, static_cast<const char*>(label))
                               : R"({"ok":true,"value":null})";
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(msg), answer.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}

// A web view with the page's bridge for the window `label`; the first one makes the web
// process, the next ones share it.
WebKitWebView* page_view(WebKitWebContext* ctx, WebKitWebView* related, const char* label) {
  WebKitUserContentManager* ucm = page_content_manager({bridge_script(label).c_str()});
  g_signal_connect(ucm, "script-message-with-reply-received::qm", G_CALLBACK(on_message),
                   const_cast<char*>(label));
  return WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm,
                                                "related-view", related, nullptr)
                                 : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx,
                                                "user-content-manager", ucm, nullptr));
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool bar = false;
  for (int i = 2; i < argc; ++i) bar = bar || std::strcmp(argv[i], "--bar") == 0;
  if (argc > 3 && std::strcmp(argv[2], "--replies") == 0) load_replies(argv[3]);
  if (argc > 5 && std::strcmp(argv[2], "--record") == 0 &&
      !start_recording(argv[3], argv[4], argv[5])) {
    return 1;
  }
  // Page storage in the folder named by the first argument, as the program keeps its own.
  WebKitWebsiteDataManager* manager =
      argc > 1 ? webkit_website_data_manager_new(
                     "base-data-directory", (std::string(argv[1]) + "/data").c_str(),
                     "base-cache-directory", (std::string(argv[1]) + "/cache").c_str(), nullptr)
               : webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(ctx, kScheme, serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(ctx), kScheme);

  WebKitWebView* view = page_view(ctx, nullptr, "main");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kProductName);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (bar) {
    // Hidden and realised, as the program keeps its bar; its page loads after the main one has
    // painted (load_bar_soon).
    WebKitWebView* bar_view = page_view(ctx, view, "capture");
    GtkWidget* bar_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(bar_window), "Command bar");
    gtk_window_set_default_size(GTK_WINDOW(bar_window), 680, 150);
    gtk_window_set_resizable(GTK_WINDOW(bar_window), FALSE);
    gtk_widget_set_size_request(GTK_WIDGET(bar_view), 680, 150);
    gtk_container_add(GTK_CONTAINER(bar_window), GTK_WIDGET(bar_view));
    gtk_widget_show(GTK_WIDGET(bar_view));
    gtk_widget_realize(bar_window);
    pending_bar = {GTK_WIDGET(view), bar_view, 0};
  }
  webkit_web_view_load_uri(view, (std::string(kOrigin) + "/index.html").c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
