// A picture on the system clipboard, read for the page: WebKitGTK hands a page's paste no image
// data, so a paste that carries nothing asks the shell, which answers the image as PNG bytes.
#include <memory>
#include <string>

#include "shell_window.h"

namespace qm::shell {

namespace {

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// The clipboard answers later; the page's reply travels with the request.
struct ImageRequest {
  std::shared_ptr<GtkShell::PendingReply> reply;
};

void on_image(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  std::unique_ptr<ImageRequest> request(static_cast<ImageRequest*>(data));
  if (!pixbuf) return request->reply->value("null");
  // The pixbuf belongs to the clipboard; a reference of our own keeps it while it is encoded.
  std::unique_ptr<GdkPixbuf, PixbufUnref> image(GDK_PIXBUF(g_object_ref(pixbuf)));
  gchar* raw = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(image.get(), &raw, &size, "png", &error, nullptr)) {
    std::string text = std::string("the picture on the clipboard could not be read: ") +
                       (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return request->reply->text_error(text);
  }
  std::unique_ptr<gchar, GFree> bytes(raw);
  std::unique_ptr<gchar, GFree> base64(
      g_base64_encode(reinterpret_cast<const guchar*>(bytes.get()), size));
  request->reply->value(std::string("{\"type\":\"image/png\",\"base64\":\"") + base64.get() +
                        "\"}");
}

}  // namespace

void read_clipboard_image(std::shared_ptr<GtkShell::PendingReply> reply) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_image(clipboard, &on_image, new ImageRequest{std::move(reply)});
}

}  // namespace qm::shell
