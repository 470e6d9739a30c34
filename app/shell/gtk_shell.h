#pragma once
// The desktop shell on GTK 3 and WebKitGTK 4.1: the windows and their web views, the custom
// scheme that serves the embedded front end, the command bridge, events to the pages, dialogs,
// global shortcuts, the menu-bar item and launch at login. Every GTK call happens on the main
// thread; the Shell methods marshal there from any thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_config.h"
#include "json/json.h"
#include "runtime/app_handle.h"
#include "runtime/shell.h"
#include "runtime/shortcut.h"

namespace qm::shell {

// A signal handler from a plain function or a captureless lambda (G_CALLBACK is a macro and
// cannot take a lambda with commas in it).
template <class Fn>
GCallback as_callback(Fn* fn) {
  return reinterpret_cast<GCallback>(fn);
}

struct ShellOptions {
  bool tutorial_mode = false;
  // Driven by WebKitWebDriver: views are made controllable and the driver may open sessions.
  bool automation = false;
  // Where the web views keep page storage (local storage, caches) outside a tutorial run.
  std::filesystem::path web_data_dir;
};

class GtkShell final : public app::Shell {
 public:
  GtkShell(AppConfig config, ShellOptions options);
  ~GtkShell() override;

  void attach(GtkApplication* gtk_app, app::AppHandle* app);
  AppConfig& config() { return config_; }

  // Makes one configured window with its web view (main thread). A tutorial window gets the
  // tutorial's page store and its flag script.
  app::ShellStatus create_window(const WindowConfig& cfg);
  // The tutorial's windows: page storage under `tutorial_folder`/webview, apart from the user's.
  app::ShellStatus create_tutorial_windows(const std::filesystem::path& tutorial_folder,
                                           const std::array<uint8_t, 16>& page_store);
  void set_min_size(const std::string& label, int width, int height);

  // The menu-bar item; the error text when it cannot be made.
  app::ShellStatus build_tray();

  // The web view of a window (main thread), for automation and tests; null when there is none.
  WebKitWebView* web_view(std::string_view label);

  // The exit code asked for by exit_app, once the event loop has ended.
  std::optional<int> exit_code() const { return exit_code_; }

  // --- app::Shell
  app::ShellStatus emit_event(std::string_view event, std::string_view payload_json) override;
  app::ShellStatus emit_event_to(std::string_view label, std::string_view event,
                                 std::string_view payload_json) override;
  bool window_exists(std::string_view label) override;
  bool present_window(std::string_view label) override;
  bool show_window(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  app::ShellStatus open_url(std::string_view url) override;
  app::ShellStatus open_path(std::string_view path) override;
  app::ShellStatus reveal_path(std::string_view path) override;
  bool show_message(const app::MessageDialog& dialog) override;
  void exit_app(int code) override;
  void release_for_relaunch() override;
  std::optional<app::ScreenPoint> cursor_position() override;
  std::optional<app::ScreenRect> monitor_from_point(app::ScreenPoint p) override;
  std::optional<app::ScreenSize> window_outer_size(std::string_view label) override;
  bool set_window_position(std::string_view label, app::ScreenPoint p) override;
  bool center_window(std::string_view label) override;
  bool set_window_size(std::string_view label, int width, int height) override;
  app::ShellStatus register_global_shortcut(std::string_view accelerator) override;
  app::ShellStatus unregister_global_shortcut(std::string_view accelerator) override;
  Result<bool, std::string> autostart_enabled() override;
  app::ShellStatus set_autostart(bool enabled) override;

  // Internals reached from GTK callbacks.
  struct Window;
  struct PendingReply;

 private:
  WebKitWebContext* ensure_context(const std::optional<std::filesystem::path>& data_dir);
  Window* find(std::string_view label);
  void deliver(Window& w, const std::string& event, const std::string& payload);
  void flush_queue(Window& w);
  void on_message(Window& w, JSCValue* msg, WebKitScriptMessageReply* reply);
  void on_shell_op(Window& w, const std::string& op, const json::Value& args,
                   std::shared_ptr<PendingReply> reply);
  void on_main_close(Window& w);
  bool on_decide_policy(Window& w, WebKitPolicyDecision* d, WebKitPolicyDecisionType type);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                                    gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer);
  void connect_window_signals(Window& w);
  // The pages that wait for the main window's first paint (deferred_uri): loaded once the main
  // page listens for its first event (or a while after it loaded), a few frames later.
  void on_main_page_up(Window& main);
  void after_main_paint();
  void load_deferred(Window& w);
  void release_held(Window& w);
  // Show, present or focus a held window once its page is up; true when it was held.
  bool hold_until_ready(Window& w, bool focus);

  // The table of shell operations (shell_ops.cpp) runs them on this shell's windows.
  friend struct ShellOps;
  // Files dropped from other programs (file_drops.cpp) are reported to the page.
  friend struct FileDrops;

  AppConfig config_;
  ShellOptions options_;
  GtkApplication* gtk_app_ = nullptr;
  bool keeps_running_told_ = false;
  app::AppHandle* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::optional<std::filesystem::path> tutorial_folder_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::map<std::string, app::ShortcutCombo> shortcuts_;  // accelerator -> combination
  GObject* tray_ = nullptr;
  bool main_painted_ = false;
  bool main_waiting_ = false;
  std::optional<int> exit_code_;
};

}  // namespace qm::shell
