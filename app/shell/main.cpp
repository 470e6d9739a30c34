// The program's entry: launch arguments, the configuration, tutorial preparation, the GTK
// application with its single instance, then (once the event loop runs) the windows and the
// set-up steps. Every quit runs the quit sequence; the process ends from inside it.
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app_config.h"
#include "gtk_shell.h"
#include "runtime/global_shortcuts.h"
#include "runtime/quit_sequence.h"
#include "runtime/setup.h"
#include "runtime/tutorial_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace qm;

struct Program {
  std::vector<std::string> args;
  app::LaunchState launch;
  std::unique_ptr<shell::GtkShell> shell;
  std::unique_ptr<app::AppHandle> app;
  GtkApplication* gtk_app = nullptr;
  bool started = false;
  int status = 0;
};

void fail_setup(Program& p, const std::string& error) {
  std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
  p.shell->exit_app(1);
}

// The steps that need windows, after the headless set-up has registered AppState.
void window_steps(Program& p) {
  auto state = p.app->app_state();
  if (!state) return;
  std::string vault = state->store ? state->store->vault_dir.string() : "";
  if (p.launch.tutorial_mode && p.launch.tutorial_base) {
    fs::path folder = *p.launch.tutorial_base / "tutorial";
    auto id = app::tutorial_page_store_id(folder);
    app::ShellStatus made = id.ok() ? p.shell->create_tutorial_windows(folder, id.value())
                                    : app::shell_failure(id.error());
    if (!made.ok()) {
      app::report_vault_failure(*p.app, "The tutorial's window could not be made: " + made.error(),
                                vault);
      return;
    }
  }
  app::register_startup_shortcuts(*p.app);
  if (auto tray = p.shell->build_tray(); !tray.ok()) return fail_setup(p, tray.error());
  if (p.launch.tutorial_mode) p.shell->set_min_size("main", 920, 560);
  if (!app::launched_hidden(p.args)) app::show_main_window(*p.app);
}

void on_activate(GtkApplication*, gpointer data) {
  auto& p = *static_cast<Program*>(data);
  if (p.started) {
    // A second launch of the program, handed to this one.
    app::show_main_window(*p.app);
    return;
  }
  p.started = true;
  // The program ends only through exit_app, not when its last window goes.
  g_application_hold(G_APPLICATION(p.gtk_app));
  for (const auto& cfg : p.shell->config().windows) {
    if (!cfg.create_at_startup) continue;
    if (auto made = p.shell->create_window(cfg); !made.ok()) return fail_setup(p, made.error());
  }
  auto r = app::setup_app(*p.app, p.launch);
  if (!r.ok()) return fail_setup(p, r.error());
  if (r.value() == app::SetupOutcome::Ready) window_steps(p);
}

gboolean on_quit_signal(gpointer data) {
  auto& p = *static_cast<Program*>(data);
  app::begin_quit(*p.app);
  return G_SOURCE_CONTINUE;
}

void on_query_end(GtkApplication* gtk_app, gpointer data) {
  // The desktop is logging out: hold it off and run the quit sequence instead.
  auto& p = *static_cast<Program*>(data);
  gtk_application_inhibit(gtk_app, nullptr, GTK_APPLICATION_INHIBIT_LOGOUT,
                          "Quillmere is saving your work");
  app::begin_quit(*p.app);
}

// Where page storage lives outside the tutorial: the folder the launch environment names, else
// beside the data.
fs::path web_data_dir() {
  if (const char* w = std::getenv("WEBVIEW2_USER_DATA_FOLDER"); w && *w) return w;
  if (auto d = app::qm_data_dir_in_effect()) return *d / "webview";
  if (auto f = app::resolve_app_folders(); f.ok()) return f->data / "webview";
  return fs::path(g_get_user_data_dir()) / shell::kAppIdentifier / "webview";
}

void prepare_tutorial(Program& p, const app::LaunchOptions& opts, shell::AppConfig& config) {
  for (auto& w : config.windows) w.create_at_startup = false;
  std::optional<std::string> error;
  fs::path base;
  if (!app::tutorial_supported()) {
    error = app::kTutorialUnavailable;
  } else {
    const char* dir = std::getenv("QM_DATA_DIR");
    if (dir && *dir) {
      base = dir;
    } else if (auto f = app::resolve_app_folders(); f.ok()) {
      base = f->data;
    } else {
      error = "the application data folder is not known";
    }
  }
  if (!error && opts.reset) {
    if (auto r = app::reset_tutorial(base); !r.ok()) error = r.error();
  }
  if (!error) {
    if (auto r = app::ensure_tutorial_folder(base); !r.ok()) error = r.error();
  }
  if (error) {
    p.launch.tutorial_error = error;
    fs::path away =
        fs::temp_directory_path() / ("qm-tutorial-failed-" + std::to_string(getpid())) / "webview";
    setenv("WEBVIEW2_USER_DATA_FOLDER", away.c_str(), 1);
  } else {
    p.launch.tutorial_base = base;
  }
  if (auto* main = config.window("main")) main->title = shell::kTutorialTitle;
}

// GTK ends the program with a warning of its own when there is no display to open.
bool display_named() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Program p;
  p.args.assign(argv, argv + argc);
  if (auto unknown = app::unknown_launch_argument(p.args)) {
    std::fprintf(stderr, "quillmere: unknown option %s\n%s\n", unknown->c_str(), app::kLaunchUsage);
    return 2;
  }
  if (!display_named()) {
    std::fprintf(stderr,
                 "quillmere needs a graphical session, and there is none here (neither DISPLAY "
                 "nor WAYLAND_DISPLAY is set); to run it without one, start it on a virtual "
                 "display from the source folder: xvfb-run -a scripts/run\n");
    return 1;
  }
  app::LaunchOptions opts = app::parse_launch_options(p.args);
  bool automation = false;
  for (size_t i = 1; i < p.args.size(); ++i) automation = automation || p.args[i] == "--automation";
  if (const char* w = std::getenv("WEBVIEW2_USER_DATA_FOLDER")) p.launch.launch_webview_folder = w;

  auto config = shell::build_config_on_large_stack();
  if (!config) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 101;
  }

  bool single = app::single_instance_wanted() && !automation;
  p.gtk_app = gtk_application_new(shell::kAppIdentifier,
                                  single ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE);
  g_object_set(p.gtk_app, "register-session", TRUE, nullptr);
  if (single) {
    // Registered before the tutorial folder is touched: a second launch only hands itself to
    // the running program (which shows its main window) and must not reset anything.
    GError* err = nullptr;
    if (g_application_register(G_APPLICATION(p.gtk_app), nullptr, &err)) {
      if (g_application_get_is_remote(G_APPLICATION(p.gtk_app)) && app::quit_requested(p.args)) {
        // The running program runs its quit sequence; this one only asked.
        g_action_group_activate_action(G_ACTION_GROUP(p.gtk_app), "quit", nullptr);
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(p.gtk_app))) {
          g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        g_object_unref(p.gtk_app);
        return 0;
      }
      if (g_application_get_is_remote(G_APPLICATION(p.gtk_app))) {
        // Running a remote instance sends the activation and waits until it is delivered.
        int status = g_application_run(G_APPLICATION(p.gtk_app), 1, argv);
        g_object_unref(p.gtk_app);
        return status;
      }
    } else {
      std::fprintf(stderr, "[quillmere] the single-instance facility is not available: %s\n",
                   err ? err->message : "unknown error");
      if (err) g_error_free(err);
      single = false;
    }
  }

  if (app::quit_requested(p.args)) {
    // Nothing runs that could be asked to quit.
    std::fprintf(stderr, "quillmere: Quillmere is not running\n");
    g_object_unref(p.gtk_app);
    return 0;
  }

  p.launch.tutorial_mode = opts.tutorial;
  p.launch.single_instance = single;
  if (opts.tutorial) prepare_tutorial(p, opts, *config);

  shell::ShellOptions options;
  options.tutorial_mode = opts.tutorial;
  options.automation = automation;
  options.web_data_dir = web_data_dir();
  p.shell = std::make_unique<shell::GtkShell>(std::move(*config), options);
  p.app = std::make_unique<app::AppHandle>(*p.shell);
  p.shell->attach(p.gtk_app, p.app.get());

  g_signal_connect(p.gtk_app, "activate", G_CALLBACK(on_activate), &p);
  // "app.quit": the desktop entry's Quit action and the notice's Quit button.
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                     auto& p = *static_cast<Program*>(data);
                     if (p.started) app::begin_quit(*p.app);
                   }),
                   &p);
  g_action_map_add_action(G_ACTION_MAP(p.gtk_app), G_ACTION(quit));
  g_object_unref(quit);
  g_signal_connect(p.gtk_app, "query-end", G_CALLBACK(on_query_end), &p);
  g_unix_signal_add(SIGTERM, on_quit_signal, &p);
  g_unix_signal_add(SIGINT, on_quit_signal, &p);

  // The launch arguments were read above; GApplication would refuse the ones it does not know.
  int status = g_application_run(G_APPLICATION(p.gtk_app), 1, argv);
  int code = p.shell->exit_code().value_or(status);
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached workers (the heartbeat, the index worker) may still run: leave without tearing
  // down what they use. The vault was closed and checkpointed by the quit sequence.
  _exit(code);
}
