// The menu-bar item through Ayatana AppIndicator. Start-up goes on when no tray host answers: the
// indicator then simply has nowhere to show.
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "gtk_shell.h"
#include "runtime/command_bar.h"
#include "runtime/quit_sequence.h"
#include "tray_icon.h"

namespace qm::shell {

namespace {

// The icon is drawn here and handed to the indicator as a file, which is all it takes. The
// drawing is black; indicators are not recoloured to suit the panel as a template image is, so
// the file carries a neutral grey that reads on light and dark panels alike.
std::optional<std::filesystem::path> write_icon() {
  auto px = draw_tray_icon();
  for (size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 1] = px[i + 2] = 0xbe;
  std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / kAppIdentifier;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::nullopt;
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(px.data(), GDK_COLORSPACE_RGB, TRUE, 8, kTrayIconSize, kTrayIconSize,
                               kTrayIconSize * 4, nullptr, nullptr);
  std::filesystem::path file = dir / "qm-tray.png";
  bool ok = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!ok) return std::nullopt;
  return dir;
}

struct MenuAction {
  const char* id;
  const char* text;
};

constexpr MenuAction kMenu[] = {
    {"tray-capture", "Capture"},     {"tray-switch", "Switch context\u2026"},
    {"tray-open", "Open Quillmere"}, {nullptr, nullptr},  // separator
    {"tray-quit", "Quit"},
};

void handle_tray_menu(app::AppHandle& app, const std::string& id) {
  if (id == "tray-capture") {
    app::show_command_bar(app, "capture");
  } else if (id == "tray-switch") {
    app::show_command_bar(app, "switch");
  } else if (id == "tray-open") {
    app::show_main_window(app);
  } else if (id == "tray-quit") {
    app::begin_quit(app);
  }
}

}  // namespace

app::ShellStatus GtkShell::build_tray() {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : kMenu) {
    if (!item.id) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* mi = gtk_menu_item_new_with_label(item.text);
    g_object_set_data(G_OBJECT(mi), "qm-id", const_cast<char*>(item.id));
    g_signal_connect(mi, "activate", as_callback(+[](GtkMenuItem* mi, gpointer p) {
                       auto* self = static_cast<GtkShell*>(p);
                       const char* id =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "qm-id"));
                       if (self->app_ && id) handle_tray_menu(*self->app_, id);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
  }
  gtk_widget_show_all(menu);

  auto icon_dir = write_icon();
  AppIndicator* ind =
      app_indicator_new("qm-tray", icon_dir ? "qm-tray" : "application-default-icon",
                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!ind) return app::shell_failure("the menu-bar item could not be made");
  if (icon_dir) app_indicator_set_icon_theme_path(ind, icon_dir->c_str());
  auto state = app_ ? app_->app_state() : nullptr;
  const char* tooltip = state && state->tutorial_mode ? kTutorialTitle : kProductName;
  app_indicator_set_title(ind, tooltip);
  app_indicator_set_menu(ind, GTK_MENU(menu));
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  tray_ = G_OBJECT(ind);
  return {};
}

}  // namespace qm::shell
