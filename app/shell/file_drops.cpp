// Files dragged onto the main window from other programs are the shell's to report: the page
// is told where the pointer is, in device pixels, and on the drop the files' paths, which WebKit
// never hands a page. Drags that begin inside the page (tabs, rows) stay WebKit's.
#include <string>

#include "shell_window.h"

namespace qm::shell {

namespace {

constexpr const char* kEvent = "qm://file-drag";

GdkAtom uri_list() {
  return gdk_atom_intern_static_string("text/uri-list");
}

bool files_from_outside(GdkDragContext* ctx) {
  if (gtk_drag_get_source_widget(ctx)) return false;
  for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list()) return true;
  }
  return false;
}

std::string report(GtkWidget* widget, const char* type, int x, int y, const std::string& paths) {
  int scale = gtk_widget_get_scale_factor(widget);
  std::string out = std::string("{\"type\":\"") + type +
                    "\",\"position\":{\"x\":" + std::to_string(x * scale) +
                    ",\"y\":" + std::to_string(y * scale) + "}";
  if (!paths.empty()) out += ",\"paths\":" + paths;
  return out + "}";
}

// The local files among the dropped URIs, as a JSON list; a name that is not UTF-8 cannot be
// passed on unchanged, so it is left out rather than turned into a different path.
std::string local_paths(GtkSelectionData* data) {
  std::string out = "[";
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path && g_utf8_validate(path, -1, nullptr)) {
      if (out.size() > 1) out += ",";
      out += escaped(path);
    }
    g_free(path);
  }
  g_strfreev(uris);
  return out + "]";
}

}  // namespace

struct FileDrops {
  static GtkShell::Window* of(gpointer p) { return static_cast<GtkShell::Window*>(p); }

  static gboolean motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time,
                         gpointer p) {
    if (!files_from_outside(ctx)) return FALSE;
    GtkShell::Window* w = of(p);
    const char* type = w->file_drag ? "over" : "enter";
    w->file_drag = true;
    w->shell->deliver(*w, kEvent, report(widget, type, x, y, ""));
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
  }

  // GTK leaves before every drop as well; the drop carries its own position.
  static void leave(GtkWidget* widget, GdkDragContext*, guint, gpointer p) {
    GtkShell::Window* w = of(p);
    if (!w->file_drag) return;
    w->file_drag = false;
    w->shell->deliver(*w, kEvent, "{\"type\":\"leave\"}");
    g_signal_stop_emission_by_name(widget, "drag-leave");
  }

  static gboolean drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
    if (!files_from_outside(ctx)) return FALSE;
    gtk_drag_get_data(widget, ctx, uri_list(), time);
    return TRUE;
  }

  static void received(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y,
                       GtkSelectionData* data, guint, guint time, gpointer p) {
    if (!files_from_outside(ctx) || gtk_selection_data_get_target(data) != uri_list()) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    GtkShell::Window* w = of(p);
    w->file_drag = false;
    w->shell->deliver(*w, kEvent, report(widget, "drop", x, y, local_paths(data)));
    gtk_drag_finish(ctx, TRUE, FALSE, time);
  }
};

void connect_file_drops(GtkShell::Window& w) {
  GtkWidget* view = GTK_WIDGET(w.view);
  g_signal_connect(view, "drag-motion", as_callback(&FileDrops::motion), &w);
  g_signal_connect(view, "drag-leave", as_callback(&FileDrops::leave), &w);
  g_signal_connect(view, "drag-drop", as_callback(&FileDrops::drop), &w);
  g_signal_connect(view, "drag-data-received", as_callback(&FileDrops::received), &w);
}

}  // namespace qm::shell
