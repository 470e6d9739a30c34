#pragma once
// The shell's one state object, built at the end of set-up and registered with the application
// handle for the rest of the process. Each mutable part has its own lock or is atomic; no code
// holds two of these locks at once.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "keystore/key_store.h"
#include "runtime/device_settings.h"
#include "store/store.h"

namespace qm::app {

// What the main window answers to a flush request (the arguments of `app_flush_done`).
struct FlushReply {
  uint64_t id = 0;
  uint32_t failed = 0;
  std::optional<std::string> message;
};

struct PendingFlush {
  uint64_t id = 0;
  // The sending end of a one-reply channel; the quit sequence waits on its future.
  std::shared_ptr<std::promise<FlushReply>> reply;
};

struct AppState {
  // Fixed at registration.
  std::filesystem::path device_path;
  // The launch value of WEBVIEW2_USER_DATA_FOLDER, restored for a relaunch.
  std::optional<std::string> launch_webview_folder;
  bool tutorial_mode = false;
  bool single_instance = false;

  // The core handle: owns the open vault.
  std::shared_ptr<store::Store> store;
  // The run's key store (AI keys, client tokens), under the run's keychain service.
  std::shared_ptr<keystore::KeyStore> key_store;

  std::mutex settings_mutex;  // the device-settings lock
  DeviceSettings settings;

  std::mutex shortcut_errors_mutex;
  std::map<std::string, std::string> shortcut_errors;  // "capture" / "switch" -> message

  std::mutex pinned_mutex;
  bool pinned = false;  // the capture bar is pinned

  std::atomic<uint64_t> flush_seq{0};
  std::mutex pending_flush_mutex;
  std::optional<PendingFlush> pending_flush;

  std::mutex relaunch_mutex;
  std::optional<std::vector<std::string>> relaunch_args;

  std::atomic<bool> quitting{false};
};

// A copy of the active context id, read under the device-settings lock.
std::optional<std::string> active_context_id(AppState& state);

// Sets the active context (none clears it) and saves device.json, both under the
// device-settings lock. A failed save is Io with the system's text; the running copy keeps the
// new value.
CoreStatus store_active_context(AppState& state, const std::optional<std::string>& id);

}  // namespace qm::app
