// The memory of a process and every process below it (a program's web and network processes
// are its children): the sums of Pss and of its anonymous part, Pss_Anon, from each process's
// /proc/PID/smaps_rollup. File pages are shared with whatever else runs on the machine, so Pss
// moves with the neighbours; Pss_Anon is the program's own and steady.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qm::bench {

struct TreeMemory {
  double pss_mb = 0;
  double pss_anon_mb = 0;
  int processes = 0;
  int threads = 0;    // of the top process alone
  int libraries = 0;  // shared objects mapped into the top process
};

// The shared objects a process has mapped, each counted once.
inline int mapped_libraries(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> files;
  std::string line;
  while (std::getline(in, line)) {
    auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string file = line.substr(slash);
    if (file.find(".so") != std::string::npos) files.insert(std::move(file));
  }
  return static_cast<int>(files.size());
}

// The parent pid from /proc/PID/stat (the field after the parenthesised name, which may hold
// spaces and parentheses itself).
inline std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  char state = 0;
  long ppid = 0;
  if (!(rest >> state >> ppid)) return std::nullopt;
  return static_cast<pid_t>(ppid);
}

inline std::vector<pid_t> process_tree(pid_t top) {
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
    if (auto parent = parent_of(pid)) all.emplace_back(pid, *parent);
  }
  std::vector<pid_t> tree{top};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : all) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// A "Name:   123 kB" line of smaps_rollup or status, in kB.
inline double field_kb(const std::string& text, const std::string& name) {
  auto at = text.find("\n" + name + ":");
  if (at == std::string::npos) return 0;
  return std::atof(text.c_str() + at + name.size() + 2);
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream ss;
  ss << "\n" << in.rdbuf();
  return ss.str();
}

inline std::optional<TreeMemory> tree_memory(pid_t top) {
  TreeMemory m;
  for (pid_t pid : process_tree(top)) {
    const std::string rollup = read_text("/proc/" + std::to_string(pid) + "/smaps_rollup");
    if (rollup.find("\nPss:") == std::string::npos) continue;  // gone, or not readable
    m.pss_mb += field_kb(rollup, "Pss") / 1024.0;
    m.pss_anon_mb += field_kb(rollup, "Pss_Anon") / 1024.0;
    ++m.processes;
  }
  if (m.processes == 0) return std::nullopt;
  m.threads =
      static_cast<int>(field_kb(read_text("/proc/" + std::to_string(top) + "/status"), "Threads"));
  m.libraries = mapped_libraries(top);
  return m;
}

}  // namespace qm::bench
