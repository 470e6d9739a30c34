#pragma once
// Start-up that needs no window: data folders, the test provider address, device.json, the
// vault, the change hook, the background workers and the registration of AppState. The GTK
// shell runs it from its setup step and then does the window steps (tutorial windows,
// shortcuts, the menu-bar item, showing the main window) when it answers Ready; qm-dispatch
// runs it alone.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "keystore/key_store.h"
#include "runtime/app_handle.h"
#include "runtime/app_identity.h"

namespace qm::app {

// What the program's entry hands to set-up.
struct LaunchState {
  std::optional<std::string> tutorial_error;  // tutorial mode only
  std::optional<std::filesystem::path> tutorial_base;
  std::optional<std::string> launch_webview_folder;
  bool single_instance = false;
  bool tutorial_mode = false;
};

// The launch arguments (the first, the program path, skipped; whole, case-sensitive matches).
struct LaunchOptions {
  bool tutorial = false;
  bool reset = false;
};
LaunchOptions parse_launch_options(const std::vector<std::string>& args);
// True when any argument (the first included) is "--hidden".
bool launched_hidden(const std::vector<std::string>& args);
// "--quit": ask the running program to run its quit sequence, and start nothing.
bool quit_requested(const std::vector<std::string>& args);
// The first argument after the program path that is none of the program's own, if any: the
// program refuses to start with it rather than ignore it.
std::optional<std::string> unknown_launch_argument(const std::vector<std::string>& args);
inline constexpr const char* kLaunchUsage =
    "usage: quillmere [--tutorial | --tutorial-reset] [--hidden]\n       quillmere --quit";

// The four folders of a run.
struct DataFolders {
  std::filesystem::path vault;       // holds kestrow.db
  std::filesystem::path config;      // holds device.json
  std::filesystem::path data;        // holds mcp.sock
  std::filesystem::path model_root;  // holds models/
};

// The per-application folders: $XDG_DATA_HOME and $XDG_CONFIG_HOME (defaults ~/.local/share and
// ~/.config) followed by the identifier. Fails when neither the variable nor HOME is usable.
struct AppFolders {
  std::filesystem::path data;
  std::filesystem::path config;
};
Result<AppFolders, std::string> resolve_app_folders();

// QM_DATA_DIR when it is in effect: set, valid UTF-8, not empty.
std::optional<std::filesystem::path> qm_data_dir_in_effect();
// The folders of a default run (`qm_data_dir` none) or a QM_DATA_DIR run.
DataFolders data_folders(const std::optional<std::filesystem::path>& qm_data_dir,
                         const std::filesystem::path& app_data,
                         const std::filesystem::path& app_config);
// The tutorial's folders under its base.
DataFolders tutorial_data_folders(const std::filesystem::path& base);

// The single-instance rule: registered unless QM_DATA_DIR is present (any value) while
// QM_SINGLE_INSTANCE is absent.
bool single_instance_wanted();

// QM_AI_BASE_URL: considered only while QM_DATA_DIR is in effect; then it must be exactly
// "http://127.0.0.1:<port>" with a port 1..65535 (digits, no leading zero). Answers the
// override (none when not considered) or set-up's error text.
Result<std::optional<std::string>, std::string> ai_base_url_override(bool data_dir_in_effect,
                                                                     const char* value);

// Why a run of the user's own workspace refuses the tutorial's vault.
inline constexpr const char* kTutorialVaultRefused =
    "This folder holds the tutorial's example data, not your own. Nothing was changed.";

// Reports a vault that cannot be used: a "[quillmere] could not open the vault: " line on
// standard error, then, on a thread of its own, the blocking dialog "Quillmere can't open your
// data"; when it is dismissed the program ends with exit code 1. Returns at once.
void report_vault_failure(AppHandle& app, const std::string& message, const std::string& folder);
// The dialog's text: the message, a blank line, "Your data folder:", a line break, the folder.
std::string vault_failure_text(const std::string& message, const std::string& folder);

struct SetupOptions {
  // qm-dispatch --memory-keychain: the in-memory key store instead of the Secret Service.
  bool memory_keychain = false;
};

// The run's key store: the Secret Service (or, with `memory_keychain`, an in-memory store) under
// the service of the custom folder when the run has one, else the default service.
std::shared_ptr<keystore::KeyStore> make_run_key_store(
    const std::optional<std::filesystem::path>& custom_folder, const SetupOptions& options);

enum class SetupOutcome {
  Ready,                 // AppState is registered; the window steps may follow
  VaultFailureReported,  // report_vault_failure ran; the program ends when its dialog closes
};

// The steps of start-up that need no window, in order. An error ends the program
// ("Failed to setup app: " and the text); a vault failure is reported and answered as an
// outcome, as the shell's event loop must keep running to show its dialog.
Result<SetupOutcome, std::string> setup_app(AppHandle& app, const LaunchState& launch,
                                            const SetupOptions& options = {});

// The quit sequence's end that needs no window: marks the vault closing and checkpoints it.
// Sets `quitting`; safe to call more than once.
void close_app_store(AppHandle& app);

}  // namespace qm::app
