#pragma once
// The application's fixed configuration: who it is, its two windows, the content-security policy
// of their pages and the shell operations each window may call. Plain data, no GTK, built once
// at start-up on a thread of its own.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/app_identity.h"

namespace qm::shell {

using app::kAppIdentifier;
inline constexpr const char* kProductName = "Quillmere";
using app::kAppVersion;
inline constexpr const char* kAppDescription = "Quillmere - an external working memory";
inline constexpr const char* kScheme = "qm";
inline constexpr const char* kOrigin = "qm://app";
inline constexpr const char* kTutorialTitle = "Quillmere — Tutorial";

struct WindowConfig {
  std::string label;
  std::string page;  // path under the scheme's origin, e.g. "/index.html"
  std::string title;
  int width = 0;
  int height = 0;
  std::optional<std::pair<int, int>> min_size;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool skip_taskbar = false;
  bool center = true;
  bool visible = false;
  bool create_at_startup = true;  // cleared for every window in a tutorial run
};

struct AppConfig {
  std::string identifier = kAppIdentifier;
  std::string product_name = kProductName;
  std::string version = kAppVersion;
  std::vector<WindowConfig> windows;  // "main", then "capture"
  std::string csp;                    // sent with every page as a response header
  // Shell operations (e.g. "event.listen") each window label may call; anything else is refused.
  std::vector<std::pair<std::string, std::set<std::string>>> permissions;

  WindowConfig* window(const std::string& label);
  bool allows(const std::string& label, const std::string& op) const;
};

AppConfig generated_config();

// The policy text, directives in their fixed order.
std::string content_security_policy();

// Builds the configuration on a thread with an 8 MiB stack and waits for it. Returns nothing
// when that thread cannot be started.
std::optional<AppConfig> build_config_on_large_stack();

}  // namespace qm::shell
