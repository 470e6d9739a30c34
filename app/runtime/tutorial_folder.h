#pragma once
// The tutorial's own folder under the user's base: "vault", "config" (device.json and
// "page-store"), "webview" and the marker ".quillmere-tutorial". Nothing is changed or removed
// in a folder that fails check_tutorial_folder.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qm::app {

inline constexpr const char* kTutorialMarkerName = ".quillmere-tutorial";
inline constexpr const char* kTutorialMarkerText =
    "Quillmere tutorial data. Safe to delete; your own data is not in this folder.\n";
inline constexpr const char* kTutorialWindowScript = "window.__QM_TUTORIAL__ = true;";
inline constexpr const char* kTutorialUnavailable =
    "The tutorial is not available on this system: its page storage could not be kept apart "
    "from yours.";

// Equal texts, or equal components ignoring repeated separators and "." (nothing resolved).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// May `folder` be changed or removed as the tutorial's? The error text is for the user.
Result<void, std::string> check_tutorial_folder(const std::filesystem::path& folder,
                                                const std::filesystem::path& base);

// Removes a tree, retrying every 250 ms while it fails, until `seconds` have passed.
Result<void, std::string> remove_dir_with_deadline(const std::filesystem::path& folder,
                                                   double seconds);

Result<void, std::string> reset_tutorial(const std::filesystem::path& base);
Result<std::filesystem::path, std::string> ensure_tutorial_folder(
    const std::filesystem::path& base);

// Every hexadecimal digit of the text, in order, as values 0..15.
std::vector<uint8_t> parse_page_store_name(std::string_view text);

// The tutorial's page-store identifier from config/"page-store", made and written anew when
// the file is missing or not valid (exactly 32 hex digits, not all zero).
Result<std::array<uint8_t, 16>, std::string> tutorial_page_store_id(
    const std::filesystem::path& tutorial_folder);

// Whether the tutorial's page storage can be kept apart from the user's. Here the web views take
// a data manager rooted in the tutorial's folder, which is always possible.
bool tutorial_supported();

}  // namespace qm::app
