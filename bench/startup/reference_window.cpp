// The reference for the start-up figure: the least WebKitGTK program that shows the program's
// main page. One window of the main window's size and title, one web view, the embedded files
// served on the same scheme, and the page's bridge script with a handler that answers at once,
// so the page takes the same path to its first paint. No vault, no second window, no settings.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app_config.h"
#include "assets.h"
#include "bridge_script.h"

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

// Shell operations and the page's "ready" succeed; commands are refused, as there is nothing
// behind them.
gboolean on_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                    gpointer) {
  char* text = jsc_value_to_json(msg, 0);
  bool command = text && std::string(text).find("\"kind\":\"cmd\"") != std::string::npos;
  g_free(text);
  JSCValue* v = jsc_value_new_string(
      jsc_value_get_context(msg), command ? R"({"ok":false,"error":"no program behind this page"})"
                                          : R"({"ok":true,"value":null})");
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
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

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "qm", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::qm", G_CALLBACK(on_message), nullptr);
  std::string script = bridge_script("main");
  WebKitUserScript* us =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);

  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kProductName);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(kOrigin) + "/index.html").c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
