// The reference for the capture bar's figure: the bare show of a GTK window. A hidden window of
// the bar's title and size with one line of text, shown by the same global shortcut through the
// same key grabber, hidden again by Escape. It prints "ready" once the shortcut is bound.
#include <gtk/gtk.h>
#include <keybinder.h>

#include <cstdio>

namespace {

void show(const char*, void* data) {
  GtkWindow* w = GTK_WINDOW(data);
  gtk_widget_show_all(GTK_WIDGET(w));
  gtk_window_present(w);
}

gboolean key(GtkWidget* w, GdkEventKey* e, gpointer) {
  if (e->keyval == GDK_KEY_Escape) gtk_widget_hide(w);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  keybinder_init();
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "Command bar");
  gtk_window_set_default_size(GTK_WINDOW(w), 680, 150);
  gtk_container_add(GTK_CONTAINER(w), gtk_label_new("What's on your mind?"));
  g_signal_connect(w, "key-press-event", G_CALLBACK(key), nullptr);
  g_signal_connect(w, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  if (!keybinder_bind("<Super><Shift>space", show, w)) {
    std::fprintf(stderr, "the shortcut could not be bound\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
