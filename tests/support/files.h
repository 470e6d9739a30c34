#pragma once
// Temporary folders, environment overrides for a scope, and whole-file reads and writes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::test {

// A fresh folder under the system's temporary folder, removed with everything in it (folders a
// test made unreadable included) when the scope ends.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "qm-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with none, removes) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& p);
// Replaces the file with exactly these bytes.
void write_file(const std::filesystem::path& p, std::string_view bytes);

}  // namespace qm::test
