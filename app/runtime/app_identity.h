#pragma once
// Who the program is: its identifier (the folders, the keychain service, the single-instance
// name) and its version. The shell's fixed configuration and the settings view show these.

namespace qm::app {

inline constexpr const char* kAppIdentifier = "app.quillmere.Quillmere";
inline constexpr const char* kAppVersion = "0.1.0";

}  // namespace qm::app
