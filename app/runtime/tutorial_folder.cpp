/*
 * Creates, recognises and empties the tutorial's folder, and keeps the identifier of its page
 * storage. ensure_tutorial_folder and reset_tutorial both pass check_tutorial_folder before they
 * touch the disk, and the marker file written by the first is what lets later checks accept a
 * folder that has contents. tutorial_page_store_id keeps its identifier under "config", so a reset
 * that clears that directory also leads to a new identifier.
 */
#include "runtime/tutorial_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "store/tx.h"

namespace qm::app {

namespace fs = std::filesystem;

namespace {

// Drops "." and the empty component that a trailing slash leaves: "/home/u/./tutorial/" gives "/",
// "home", "u", "tutorial". A ".." is kept as it is, since nothing is resolved.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    std::string s = c.native();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

std::string shown(const fs::path& p) {
  return p.native();
}

// Is `inner` at or below `outer`, by components?
bool at_or_below(const fs::path& inner, const fs::path& outer) {
  auto a = components(inner);
  auto b = components(outer);
  if (a.size() < b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  // "/" is one component of both; a relative and an absolute path never match.
  return inner.is_absolute() == outer.is_absolute();
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;
  return a.is_absolute() == b.is_absolute() && components(a) == components(b);
}

// The tests run from the path text to the disk. A folder passes only if it is named "tutorial"
// directly under the base, is no link, and is missing, marked or empty.
Result<void, std::string> check_tutorial_folder(const fs::path& folder, const fs::path& base) {
  bool named = folder.filename().native() == "tutorial";
  fs::path parent = folder.parent_path();
  if (!named || parent.empty() || !same_path(parent, base) || same_path(folder, base)) {
    return make_err(shown(folder) + " is not the tutorial folder");
  }
  if (at_or_below(base / "vault", folder)) {
    return make_err(std::string("the tutorial folder would hold your own database"));
  }
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a link and report its target, so a link to
  // some other folder would go unnoticed.
  if (::lstat(folder.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      return make_err(shown(folder) + " is a link, not a folder of the tutorial's own");
    }
  } else if (errno == ENOENT) {
    return {};
  }
  std::error_code ec;
  if (!fs::exists(folder, ec) && !ec) return {};
  // symlink_status keeps a link with the marker's name from counting as the marker.
  if (fs::is_regular_file(fs::symlink_status(folder / kTutorialMarkerName, ec))) return {};
  fs::directory_iterator it(folder, ec);
  // The error must be tested as well: a directory that cannot be opened also yields the end
  // iterator and would otherwise pass as empty.
  if (!ec && it == fs::directory_iterator()) return {};
  return make_err(shown(folder) + " holds files the tutorial did not make; nothing was changed");
}

// Tries at least once, even with zero seconds, and blocks the calling thread between tries. A
// failure may leave the tree partly removed. The deadline is only looked at after a failed try, so
// the call can run somewhat past it.
Result<void, std::string> remove_dir_with_deadline(const fs::path& folder, double seconds) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(seconds));
  for (;;) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!ec || ec == std::errc::no_such_file_or_directory) return {};
    if (std::chrono::steady_clock::now() >= deadline) return make_err(ec.message());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

// Removes the contents but leaves the folder and its marker, so that a reset that stopped halfway
// still passes the check next time. The database goes first: if it cannot be removed, the settings
// stay untouched. Page storage that cannot be cleared is only printed and does not fail the reset.
Result<void, std::string> reset_tutorial(const fs::path& base) {
  fs::path folder = base / "tutorial";
  QM_TRY(check_tutorial_folder(folder, base));
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return {};
  if (auto r = remove_dir_with_deadline(folder / "vault", 20); !r.ok()) {
    return make_err("the tutorial's database is still in use, so it was not reset: " + r.error());
  }
  if (auto r = remove_dir_with_deadline(folder / "config", 5); !r.ok()) {
    return make_err("the tutorial's settings could not be reset: " + r.error());
  }
  if (auto r = remove_dir_with_deadline(folder / "webview", 20); !r.ok()) {
    std::fprintf(stderr, "[quillmere] the tutorial's page storage could not be cleared: %s\n",
                 r.error().c_str());
  }
  return {};
}

Result<fs::path, std::string> ensure_tutorial_folder(const fs::path& base) {
  fs::path folder = base / "tutorial";
  QM_TRY(check_tutorial_folder(folder, base));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return make_err("the tutorial folder could not be made: " + ec.message());
  fs::path marker = folder / kTutorialMarkerName;
  // Without a marker the check above has passed only a missing or empty folder, so marking it
  // claims nobody else's files.
  if (!fs::is_regular_file(fs::symlink_status(marker, ec))) {
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    out << kTutorialMarkerText;
    out.close();
    // Tested after close, because buffered text may only reach the disk then and a failed write
    // shows up in the stream's state.
    if (!out) {
      return make_err(std::string("the tutorial folder could not be marked: ") +
                      std::strerror(errno));
    }
  }
  return folder;
}

// Other characters are skipped, so dashes or a final newline do no harm: "a-1F" gives 10, 1, 15.
std::vector<uint8_t> parse_page_store_name(std::string_view text) {
  std::vector<uint8_t> out;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      out.push_back(static_cast<uint8_t>(c - '0'));
    else if (c >= 'a' && c <= 'f')
      out.push_back(static_cast<uint8_t>(c - 'a' + 10));
    else if (c >= 'A' && c <= 'F')
      out.push_back(static_cast<uint8_t>(c - 'A' + 10));
  }
  return out;
}

namespace {

std::optional<std::array<uint8_t, 16>> page_store_from_text(std::string_view text) {
  auto digits = parse_page_store_name(text);
  if (digits.size() != 32) return std::nullopt;
  std::array<uint8_t, 16> id{};
  bool any = false;
  for (size_t i = 0; i < 16; ++i) {
    // Two digits make one byte, the high half first: 3 and 12 give 3 * 16 + 12 = 60.
    id[i] = static_cast<uint8_t>(digits[2 * i] << 4 | digits[2 * i + 1]);
    any = any || id[i] != 0;
  }
  if (!any) return std::nullopt;
  return id;
}

}  // namespace

Result<std::array<uint8_t, 16>, std::string> tutorial_page_store_id(const fs::path& tutorial) {
  fs::path config = tutorial / "config";
  fs::path file = config / "page-store";
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      if (auto id = page_store_from_text(ss.str())) return *id;
    }
  }
  std::string fresh = store::new_id();
  // The new text goes through the same parser as the file and is written only if it passes, so the
  // next run reads back the identifier returned here.
  auto id = page_store_from_text(fresh);
  if (!id) return make_err(std::string("a name for the tutorial's page storage could not be made"));
  std::error_code ec;
  fs::create_directories(config, ec);
  if (ec) return make_err("the tutorial's page storage could not be named: " + ec.message());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << fresh;
  out.close();
  if (!out) {
    return make_err(std::string("the tutorial's page storage could not be named: ") +
                    std::strerror(errno));
  }
  return *id;
}

bool tutorial_supported() {
  return true;
}

}  // namespace qm::app
