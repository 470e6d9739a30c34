/*
 * Asks the session bus's status notifier watcher for one property and hands the result to the
 * caller's function, and sends the notice for a desktop without a tray. Every failure on the way
 * to the answer counts as no host.
 */
#include "tray_host.h"

#include <gio/gio.h>

#include <memory>

namespace qm::shell {

void ask_status_notifier_host(std::function<void(bool)> answer) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  // Without a bus the answer is given before this function returns, not later from the main loop.
  if (!bus) {
    if (err) g_error_free(err);
    answer(false);
    return;
  }
  // Moved to the heap because the reply arrives after this function has returned; the callback's
  // unique_ptr frees it.
  auto* hold = new std::function<void(bool)>(std::move(answer));
  g_dbus_connection_call(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> f(static_cast<std::function<void(bool)>*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        bool host = false;
        if (reply) {
          GVariant* inner = nullptr;
          g_variant_get(reply, "(v)", &inner);
          if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) {
            host = g_variant_get_boolean(inner);
          }
          if (inner) g_variant_unref(inner);
          g_variant_unref(reply);
        }
        (*f)(host);
      },
      hold);
  g_object_unref(bus);
}

void send_keeps_running_notice(GApplication* app) {
  GNotification* n = g_notification_new(kKeepsRunningTitle);
  g_notification_set_body(n, kKeepsRunningText);
  g_notification_add_button(n, "Quit Quillmere", "app.quit");
  // A later notice under the same id replaces the earlier one.
  g_application_send_notification(app, "keeps-running", n);
  g_object_unref(n);
}

}  // namespace qm::shell
