/*
 * Turns launch arguments and environment variables into a run's folders and options, then brings
 * the application up without a window. setup_app picks the folders, loads device.json, opens the
 * vault, starts the background services and registers AppState last. Later steps depend on earlier
 * ones: the store needs the device id, and the services need the store and the key store. Vault
 * problems go to report_vault_failure and return an outcome, while other fatal problems return an
 * error text. close_app_store is the counterpart at quit.
 */
#include "runtime/setup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <thread>

#include "base/utf8.h"
#include "runtime/active_context.h"
#include "runtime/setup_seams.h"
#include "runtime/tutorial_folder.h"
#include "store/changes.h"
#include "store/connection.h"

namespace qm::app {

namespace fs = std::filesystem;

namespace {

// A usable folder variable: set, valid UTF-8 and absolute.
std::optional<fs::path> folder_var(const char* name) {
  const char* v = std::getenv(name);
  // A variable that fails a test counts as unset, so a relative XDG_DATA_HOME such as "data" falls
  // back to the default under HOME.
  if (!v || !*v || !utf8_valid(v)) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

LaunchOptions parse_launch_options(const std::vector<std::string>& args) {
  LaunchOptions o;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--tutorial") o.tutorial = true;
    // Reset implies the tutorial, and a later "--tutorial" does not clear it.
    if (args[i] == "--tutorial-reset") {
      o.tutorial = true;
      o.reset = true;
    }
  }
  return o;
}

bool launched_hidden(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--hidden") return true;
  }
  return false;
}

bool quit_requested(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--quit") return true;
  }
  return false;
}

std::optional<std::string> unknown_launch_argument(const std::vector<std::string>& args) {
  // "--automation" is WebKitWebDriver's: it starts the program with it for the browser tests.
  static constexpr std::string_view kKnown[] = {"--tutorial", "--tutorial-reset", "--hidden",
                                                "--automation", "--quit"};
  for (size_t i = 1; i < args.size(); ++i) {
    // Whole matches only: "--tutorial=1" is reported as unknown, and so is a plain word such as a
    // file name.
    if (std::find(std::begin(kKnown), std::end(kKnown), args[i]) == std::end(kKnown))
      return args[i];
  }
  return std::nullopt;
}

Result<AppFolders, std::string> resolve_app_folders() {
  std::optional<fs::path> home = folder_var("HOME");
  std::optional<fs::path> data = folder_var("XDG_DATA_HOME");
  // HOME matters only for a folder whose own variable is unusable; with both XDG variables set it
  // may be missing.
  if (!data && home) data = *home / ".local" / "share";
  if (!data) return make_err(std::string("the application data folder is not known"));
  std::optional<fs::path> config = folder_var("XDG_CONFIG_HOME");
  if (!config && home) config = *home / ".config";
  if (!config) return make_err(std::string("the application configuration folder is not known"));
  return AppFolders{*data / kAppIdentifier, *config / kAppIdentifier};
}

std::optional<fs::path> qm_data_dir_in_effect() {
  const char* v = std::getenv("QM_DATA_DIR");
  if (!v || !*v || !utf8_valid(v)) return std::nullopt;
  // A relative path is accepted here, unlike in folder_var.
  return fs::path(v);
}

DataFolders data_folders(const std::optional<fs::path>& qm_data_dir, const fs::path& app_data,
                         const fs::path& app_config) {
  if (qm_data_dir) {
    const fs::path& d = *qm_data_dir;
    // For "/tmp/q" this gives "/tmp/q/vault" and "/tmp/q/config", with "/tmp/q" itself for both
    // data and models.
    return {d / "vault", d / "config", d, d};
  }
  return {app_data / "vault", app_config, app_data, app_data};
}

DataFolders tutorial_data_folders(const fs::path& base) {
  fs::path t = base / "tutorial";
  // Models stay at the base, outside "tutorial", so the tutorial uses the same model root as a
  // normal run on that base.
  return {t / "vault", t / "config", t, base};
}

bool single_instance_wanted() {
  // Only presence counts: an empty QM_DATA_DIR still turns the rule off here, although
  // qm_data_dir_in_effect ignores an empty value.
  return !(std::getenv("QM_DATA_DIR") != nullptr && std::getenv("QM_SINGLE_INSTANCE") == nullptr);
}

Result<std::optional<std::string>, std::string> ai_base_url_override(bool data_dir_in_effect,
                                                                     const char* value) {
  // An address that is not considered gives no override rather than an error, even if it is
  // malformed.
  if (!data_dir_in_effect || !value || !*value || !utf8_valid(value)) {
    return std::optional<std::string>{};
  }
  static constexpr std::string_view kPrefix = "http://127.0.0.1:";
  std::string_view v(value);
  // The strict size test guarantees at least one port character, which makes port[0] below valid.
  bool ok = v.size() > kPrefix.size() && v.substr(0, kPrefix.size()) == kPrefix;
  if (ok) {
    std::string_view port = v.substr(kPrefix.size());
    // At most five characters, none but digits: this has to hold before std::stoul, which could
    // otherwise throw. "8080" passes; "08080", "0" and "65536" are refused.
    ok = port.size() <= 5 && port[0] != '0';
    for (char c : port) ok = ok && c >= '0' && c <= '9';
    ok = ok && std::stoul(std::string(port)) <= 65535;
  }
  if (!ok) {
    return make_err("a stand-in provider is " + std::string(kPrefix) +
                    "<port> and nothing else, not '" + std::string(v) + "'");
  }
  return std::optional<std::string>(std::string(v));
}

std::shared_ptr<keystore::KeyStore> make_run_key_store(const std::optional<fs::path>& custom_folder,
                                                       const SetupOptions& options) {
  // Runs with a custom folder get a service name derived from that folder, which sets their keys
  // apart from those of the default run.
  std::string service = custom_folder ? keystore::key_store_service_for_folder(*custom_folder)
                                      : keystore::default_key_store_service();
  if (options.memory_keychain) return keystore::make_memory_key_store(std::move(service));
  return keystore::make_secret_service_key_store(std::move(service));
}

std::string vault_failure_text(const std::string& message, const std::string& folder) {
  return message + "\n\nYour data folder:\n" + folder;
}

void report_vault_failure(AppHandle& app, const std::string& message, const std::string& folder) {
  std::fprintf(stderr, "[quillmere] could not open the vault: %s\n", message.c_str());
  MessageDialog dialog{MessageDialog::Kind::Error, "Quillmere can't open your data",
                       vault_failure_text(message, folder), "", ""};
  Shell& shell = app.shell();
  // The setup step returns at once so that the event loop keeps running to show the dialog.
  std::thread([&shell, dialog = std::move(dialog)] {
    shell.show_message(dialog);
    shell.exit_app(1);
  }).detach();
}

Result<SetupOutcome, std::string> setup_app(AppHandle& app, const LaunchState& launch,
                                            const SetupOptions& options) {
  const std::optional<fs::path> qm_data_dir = qm_data_dir_in_effect();

  // Handled before folders are resolved or files are read, so a failed tutorial preparation goes
  // no further.
  if (launch.tutorial_error) {
    report_vault_failure(app, *launch.tutorial_error, "(the tutorial's folder)");
    return SetupOutcome::VaultFailureReported;
  }

  // The folders of the run.
  DataFolders folders;
  if (launch.tutorial_mode && launch.tutorial_base) {
    if (!qm_data_dir) {
      auto app_folders = resolve_app_folders();
      if (!app_folders.ok()) return make_err(app_folders.error());
      // Without QM_DATA_DIR the tutorial's base must be the application's own data folder; any
      // other base is refused before the vault is opened.
      if (!same_path(app_folders->data, *launch.tutorial_base)) {
        report_vault_failure(app, "The tutorial's folder could not be placed safely.",
                             launch.tutorial_base->string());
        return SetupOutcome::VaultFailureReported;
      }
    }
    folders = tutorial_data_folders(*launch.tutorial_base);
  } else {
    auto app_folders = resolve_app_folders();
    if (!app_folders.ok()) return make_err(app_folders.error());
    folders = data_folders(qm_data_dir, app_folders->data, app_folders->config);
  }

  // Stays empty for a default run. It decides the key store's service, so the tutorial does not
  // share the service of the user's own workspace.
  std::optional<fs::path> custom_folder;
  if (launch.tutorial_mode) {
    custom_folder = folders.data;
  } else if (qm_data_dir) {
    custom_folder = qm_data_dir;
  }

  // Checked before device.json and the vault are opened, so a bad address ends set-up without
  // reaching either.
  auto base_url = ai_base_url_override(qm_data_dir.has_value(), std::getenv("QM_AI_BASE_URL"));
  if (!base_url.ok()) return make_err(base_url.error());

  const fs::path device_path = folders.config / "device.json";
  // Has to come before the store, which is opened with this device id.
  auto loaded = load_device_settings(device_path);
  if (!loaded.ok()) return make_err(loaded.error().text);
  DeviceSettings settings = std::move(loaded).value();

  // Making the key store touches no keyring, so it is ready before the services that use it.
  SeamContext seam{app,           launch,  folders,
                   custom_folder, options, make_run_key_store(custom_folder, options)};

  // From here on, a vault that cannot be used is answered as an outcome, not an error, because an
  // error would end the program before the dialog is shown.
  auto opened = store::open_store(folders.vault, settings.device_id);
  if (!opened.ok()) {
    report_vault_failure(app, opened.error().message(), folders.vault.string());
    return SetupOutcome::VaultFailureReported;
  }
  auto store = std::make_shared<store::Store>(std::move(opened).value());
  auto env = prepare_vault_environment(seam, store, settings);
  if (!env.ok()) {
    report_vault_failure(app, env.error(), folders.vault.string());
    return SetupOutcome::VaultFailureReported;
  }

  if (launch.tutorial_mode) {
    auto app_folders = resolve_app_folders();
    if (!app_folders.ok()) return make_err(app_folders.error());
    // The reload takes the device.json of the user's own workspace. device_path still names the
    // tutorial's file, so the save below and AppState keep to the tutorial's folder.
    DataFolders own = data_folders(qm_data_dir, app_folders->data, app_folders->config);
    reload_device_settings(settings, own.config / "device.json");
  }

  if (settings.active_context_id) {
    // Only a context that is gone or archived is forgotten; a passing read failure keeps the
    // user's remembered context for the next start.
    ActiveContextVerdict verdict = judge_active_context(*store, *settings.active_context_id);
    if (verdict.read_error) {
      std::fprintf(stderr, "[quillmere] could not check the remembered active context: %s\n",
                   verdict.read_error->message().c_str());
    }
    if (verdict.forget) {
      // The save result is ignored on purpose of this run only: the context is forgotten in memory
      // even if the file cannot be written.
      settings.active_context_id.reset();
      (void)save_device_settings(settings, device_path);
    }
  }

  recover_work_timer(seam, store);
  start_work_heartbeat(seam, store);

  store::install_change_hook(*store, [&app](const store::ChangeBatch& batch) {
    (void)emit_app_event(app, "qm://changed", store::change_batch_json(batch));
  });

  // Without an accepted QM_AI_BASE_URL the value passed is empty, meaning no override.
  start_ai_gateway(seam, store, base_url.value());
  start_local_api(seam, store);
  start_knowledge_worker(seam, store);

  auto state = std::make_shared<AppState>();
  state->device_path = device_path;
  state->launch_webview_folder = launch.launch_webview_folder;
  state->tutorial_mode = launch.tutorial_mode;
  state->single_instance = launch.single_instance;
  state->store = store;
  state->key_store = seam.key_store;
  state->settings = std::move(settings);
  // Registered last and fully filled in, so code that finds the state finds it complete. A
  // begin_quit before this point takes its no-state path and exits directly.
  app.register_app_state(std::move(state));
  return SetupOutcome::Ready;
}

void close_app_store(AppHandle& app) {
  auto state = app.app_state();
  if (!state) return;
  // Set before the store closes, for callers that did not come through begin_quit; a begin_quit
  // from now on returns at once.
  state->quitting.store(true);
  if (state->store) store::close_store(*state->store);
}

}  // namespace qm::app
