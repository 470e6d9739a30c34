/*
 * Loads, checks and saves this computer's settings file. Loading reads the whole text and parses
 * it; a missing file leads to fresh defaults, and an unusable one is renamed aside before defaults
 * are written. Saving builds the complete text in memory and swaps it in through a temporary file,
 * so a reader finds either the old or the new content. Nothing here takes a lock, so callers that
 * share a settings object must hold its lock around these calls.
 */
#include "runtime/device_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/core_error.h"
#include "json/decode.h"
#include "json/json.h"
#include "store/tx.h"

namespace qm::app {

namespace fs = std::filesystem;
namespace decode = json::decode;

namespace {

using decode::Decoded;

// A text that must be a JSON string when present (null is not a text).
Decoded<std::optional<std::string>> present_text(const json::Value& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::optional<std::string>{};
  QM_TRY_ASSIGN(std::string s, decode::text(*it));
  return std::optional<std::string>(std::move(s));
}

// Only a missing key gives none here; a null goes on to the integer decoder, whereas nullable_u32
// takes it as none.
Decoded<std::optional<uint32_t>> present_u32(const json::Value& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::optional<uint32_t>{};
  QM_TRY_ASSIGN(uint32_t n, decode::integer<uint32_t>(*it));
  return std::optional<uint32_t>(n);
}

// An optional number: missing and null both give none.
Decoded<std::optional<uint32_t>> nullable_u32(const json::Value& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<uint32_t>{};
  QM_TRY_ASSIGN(uint32_t n, decode::integer<uint32_t>(*it));
  return std::optional<uint32_t>(n);
}

// A missing key leaves the member at the default that Connection gives it. The first value that
// fails to decode ends the reading, and with it the whole file is refused.
Decoded<Connection> read_connection(const json::Value& v) {
  if (!v.is_object()) return make_err(decode::invalid_type(v, "struct Connection"));
  Connection c;
  struct TextField {
    const char* key;
    std::string Connection::*member;
  };
  // Pairs each key with the member it fills, so one loop reads all the texts. A new text member
  // needs a row here and a matching line in device_settings_json, or it is lost at the next save.
  static constexpr TextField kTexts[] = {
      {"id", &Connection::id},
      {"kind", &Connection::kind},
      {"name", &Connection::name},
      {"address", &Connection::address},
      {"confirmed_address", &Connection::confirmed_address},
      {"model", &Connection::model},
  };
  for (const auto& f : kTexts) {
    QM_TRY_ASSIGN(auto t, present_text(v, f.key));
    if (t) c.*(f.member) = std::move(*t);
  }
  QM_TRY_ASSIGN(c.context_tokens, nullable_u32(v, "context_tokens"));
  QM_TRY_ASSIGN(c.max_output, nullable_u32(v, "max_output"));
  return c;
}

// One bad connection refuses the whole block rather than being skipped. Missing limits keep the
// defaults of AiDeviceSettings.
Decoded<AiDeviceSettings> read_ai(const json::Value& v) {
  if (!v.is_object()) return make_err(decode::invalid_type(v, "struct AiDeviceSettings"));
  AiDeviceSettings ai;
  auto it = v.find("connections");
  if (it != v.end()) {
    if (!it->is_array()) return make_err(decode::invalid_type(*it, "a sequence"));
    for (const auto& item : *it) {
      QM_TRY_ASSIGN(Connection c, read_connection(item));
      ai.connections.push_back(std::move(c));
    }
  }
  QM_TRY_ASSIGN(auto in, present_u32(v, "input_cap"));
  if (in) ai.input_cap = *in;
  QM_TRY_ASSIGN(auto out, present_u32(v, "output_cap"));
  if (out) ai.output_cap = *out;
  return ai;
}

// Callers add no quotes of their own, so the escaping call has to supply them.
void write_text(std::string& out, std::string_view s) {
  json::append_escaped(out, s);
}

// None is written as null, which nullable_u32 reads back as none.
void write_opt_number(std::string& out, const std::optional<uint32_t>& n) {
  out += n ? std::to_string(*n) : "null";
}

// The whole file, or none when there is no file.
CoreResult<std::optional<std::string>> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a file that does not exist counts as none. Other failures, such as denied permission,
    // are errors, which makes load_device_settings set the file aside instead of simply writing
    // defaults.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(CoreError::io_errno(errno));
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The error number is copied first because close may change it.
      int err = errno;
      ::close(fd);
      return fail(CoreError::io_errno(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

// A write may take only part of the data, so the loop drops what was taken and goes on: if 4 of 10
// bytes are accepted, the next call starts at the fifth. On false, errno still holds the reason
// for the caller.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Moves a file that could not be used out of the way, to "<name>.rejected-<timestamp>" (with a
// counter when that name is taken), so that what it held can still be recovered by hand.
CoreResult<fs::path> set_aside(const fs::path& path) {
  std::string base = path.string() + ".rejected-" + store::file_timestamp(store::now_ms());
  for (int i = 1; i < 1000; ++i) {
    // The first try has no counter, the second ends in "-2" and the last in "-999"; after that the
    // function gives up with EEXIST.
    fs::path target = i == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(i));
    std::error_code ec;
    // The link itself is looked at, not its target, so a dangling link also counts as taken;
    // rename would otherwise replace it.
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    if (::rename(path.c_str(), target.c_str()) != 0) return fail(CoreError::io_errno(errno));
    return target;
  }
  return fail(CoreError::io_errno(EEXIST));
}

}  // namespace

// Each call makes a different device id, so the result has to be saved for the id to last.
DeviceSettings default_device_settings() {
  DeviceSettings s;
  s.device_id = store::new_id();
  s.capture_shortcut = kDefaultCaptureShortcut;
  s.switch_shortcut = kDefaultSwitchShortcut;
  return s;
}

// The device id and the capture shortcut are required; the other keys may be missing. The first
// failure returns at once, and no half-filled settings reach the caller. Unknown keys are passed
// over and disappear at the next save.
Result<DeviceSettings, std::string> parse_device_settings(std::string_view text) {
  // The JSON reader skips a leading byte order mark and stops at a NUL byte as if the text
  // ended there; neither is JSON, and the file must be one JSON value and nothing else.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return make_err(std::string("expected value at line 1 column 1 (a byte order mark)"));
  }
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return make_err("a NUL byte at offset " + std::to_string(nul));
  }
  auto parsed = json::parse_strict(text);
  if (!parsed.ok()) return make_err(parsed.error().text);
  const json::Value& v = parsed.value();
  if (!v.is_object()) return make_err(decode::invalid_type(v, "struct DeviceSettings"));

  DeviceSettings s;
  QM_TRY_ASSIGN(auto device_id, present_text(v, "device_id"));
  if (!device_id) return make_err(decode::Fields::missing("device_id"));
  s.device_id = std::move(*device_id);
  QM_TRY_ASSIGN(auto capture, present_text(v, "capture_shortcut"));
  if (!capture) return make_err(decode::Fields::missing("capture_shortcut"));
  s.capture_shortcut = std::move(*capture);
  QM_TRY_ASSIGN(auto sw, present_text(v, "switch_shortcut"));
  // A missing key gets the default, while an empty text is kept, since it means the user has no
  // switch shortcut.
  s.switch_shortcut = sw ? std::move(*sw) : std::string(kDefaultSwitchShortcut);
  auto active = v.find("active_context_id");
  // Missing and null both mean that no context is active; the writer uses null.
  if (active != v.end() && !active->is_null()) {
    QM_TRY_ASSIGN(std::string id, decode::text(*active));
    s.active_context_id = std::move(id);
  }
  auto ai = v.find("ai");
  if (ai != v.end()) {
    QM_TRY_ASSIGN(s.ai, read_ai(*ai));
  }
  return s;
}

// Each key's piece starts with the comma that ends the value before it, so a key can be added
// without touching its neighbours. The keys must match those that parse_device_settings reads.
std::string device_settings_json(const DeviceSettings& s) {
  std::string out = "{\n  \"device_id\": ";
  write_text(out, s.device_id);
  out += ",\n  \"capture_shortcut\": ";
  write_text(out, s.capture_shortcut);
  out += ",\n  \"switch_shortcut\": ";
  write_text(out, s.switch_shortcut);
  out += ",\n  \"active_context_id\": ";
  if (s.active_context_id) {
    write_text(out, *s.active_context_id);
  } else {
    out += "null";
  }
  out += ",\n  \"ai\": {\n    \"connections\": ";
  if (s.ai.connections.empty()) {
    out += "[]";
  } else {
    out += "[";
    bool first = true;
    for (const Connection& c : s.ai.connections) {
      // The comma goes before every connection but the first, so none trails after the last, which
      // strict JSON would refuse.
      out += first ? "\n" : ",\n";
      first = false;
      out += "      {\n        \"id\": ";
      write_text(out, c.id);
      out += ",\n        \"kind\": ";
      write_text(out, c.kind);
      out += ",\n        \"name\": ";
      write_text(out, c.name);
      out += ",\n        \"address\": ";
      write_text(out, c.address);
      out += ",\n        \"confirmed_address\": ";
      write_text(out, c.confirmed_address);
      out += ",\n        \"model\": ";
      write_text(out, c.model);
      out += ",\n        \"context_tokens\": ";
      write_opt_number(out, c.context_tokens);
      out += ",\n        \"max_output\": ";
      write_opt_number(out, c.max_output);
      out += "\n      }";
    }
    out += "\n    ]";
  }
  out += ",\n    \"input_cap\": " + std::to_string(s.ai.input_cap);
  out += ",\n    \"output_cap\": " + std::to_string(s.ai.output_cap);
  out += "\n  }\n}";
  return out;
}

CoreStatus save_device_settings(const DeviceSettings& s, const fs::path& path) {
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(CoreError::io_errno(ec.value()));
  }
  fs::path tmp = path;
  // Only the last extension is replaced, so device.json becomes device.json.tmp. Staying in the
  // same folder keeps both names on one file system, which rename needs.
  tmp.replace_extension("json.tmp");
  const std::string text = device_settings_json(s);

  // The error number arrives by value, so the unlink cannot overwrite it.
  auto failed = [&](int err) -> CoreStatus {
    ::unlink(tmp.c_str());
    return fail(CoreError::io_errno(err));
  };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return failed(errno);
  // The data must be on the disk before the rename; otherwise a crash could leave the final name
  // pointing at an empty or partial file.
  if (!write_all(fd, text) || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return failed(err);
  }
  if (::close(fd) != 0) return failed(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return failed(errno);
  // The rename itself reaches the disk only with the folder.
  int dfd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    int rc = ::fsync(dfd);
    int err = errno;
    ::close(dfd);
    // Some file systems cannot synchronise a folder and answer EINVAL, which is not counted as a
    // failure.
    if (rc != 0 && err != EINVAL) return fail(CoreError::io_errno(err));
  }
  return {};
}

// An empty reason after the reading means there was no file, so the setting aside is skipped and
// defaults are written directly. A usable file is returned without being rewritten.
CoreResult<DeviceSettings> load_device_settings(const fs::path& path) {
  auto text = read_file(path);
  std::string why;
  if (!text.ok()) {
    why = "it could not be read: " + text.error().text;
  } else if (text.value()) {
    auto parsed = parse_device_settings(*text.value());
    if (parsed.ok()) return std::move(parsed).value();
    why = "it was refused: " + parsed.error();
  }
  if (!why.empty()) {
    // The file holds this device's id and its AI connections: keep it before writing defaults.
    auto aside = set_aside(path);
    // Stopping here protects the file: saving the defaults would rename over it.
    if (!aside.ok()) {
      std::fprintf(stderr, "[quillmere] %s could not be used (%s) and could not be set aside: %s\n",
                   path.c_str(), why.c_str(), aside.error().text.c_str());
      return fail(std::move(aside).error());
    }
    std::fprintf(stderr,
                 "[quillmere] %s could not be used (%s); it was kept as %s and fresh settings "
                 "were written\n",
                 path.c_str(), why.c_str(), aside.value().c_str());
  }
  DeviceSettings fresh = default_device_settings();
  // The same object is saved and returned, so the running device id matches the one on disk.
  QM_TRY(save_device_settings(fresh, path));
  return fresh;
}

// The device id, the active context and the AI block of the running settings stay as they are, and
// nothing is saved. Both shortcuts are taken only after the whole text has parsed, so they change
// together or not at all.
void reload_device_settings(DeviceSettings& running, const fs::path& path) {
  auto text = read_file(path);
  if (!text.ok() || !text.value()) return;
  auto parsed = parse_device_settings(*text.value());
  if (!parsed.ok()) return;
  running.capture_shortcut = std::move(parsed.value().capture_shortcut);
  running.switch_shortcut = std::move(parsed.value().switch_shortcut);
}

}  // namespace qm::app
