#pragma once
// device.json: what belongs to this computer rather than to the vault. The reader is strict (a
// file that breaks a rule is refused whole); the writer produces one exact layout and replaces
// the file atomically.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/connection.h"
#include "base/core_error.h"
#include "base/result.h"

namespace qm::app {

// The AI block (connections and limits) is the AI layer's record.
using ai::AiDeviceSettings;
using ai::Connection;

inline constexpr const char* kDefaultCaptureShortcut = "Cmd+Shift+Space";
inline constexpr const char* kDefaultSwitchShortcut = "Cmd+Shift+J";

struct DeviceSettings {
  std::string device_id;
  std::string capture_shortcut;                          // empty = none
  std::string switch_shortcut = kDefaultSwitchShortcut;  // empty = none
  std::optional<std::string> active_context_id;
  AiDeviceSettings ai;
};

// Fresh settings as a new file holds them: a new device id and the default shortcuts.
DeviceSettings default_device_settings();

// Reads the text by the reading rules; the error is the reader's sentence of why it was refused
// (a decode::Decoded, as for command arguments).
Result<DeviceSettings, std::string> parse_device_settings(std::string_view text);
// The exact file text: two-space indent, fixed key order, no newline after the last brace.
std::string device_settings_json(const DeviceSettings& s);

// Reads the file. When it is missing, fresh defaults are saved and returned. When it exists but
// cannot be read or is refused, it is first kept beside itself as
// "device.json.rejected-<timestamp>" (reported on standard error) so that its device id and AI
// connections are not lost, and only then are fresh defaults saved. An error here means the
// defaults could not be saved (or the bad file could not be set aside). An I/O failure is Io
// with the system's text.
CoreResult<DeviceSettings> load_device_settings(const std::filesystem::path& path);

// Writes the whole file through "<name>.json.tmp" in the same folder, synchronised to the disk
// (the file and its folder), then renamed over the path. The old file stays on any failure.
CoreStatus save_device_settings(const DeviceSettings& s, const std::filesystem::path& path);

// Takes over the two shortcuts of another device.json; changes nothing when that file cannot be
// read or is refused.
void reload_device_settings(DeviceSettings& running, const std::filesystem::path& path);

}  // namespace qm::app
