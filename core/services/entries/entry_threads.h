#pragma once
// Threads of thoughts: from any thought up to the top-level item of its thread, and each
// thread whole, so that a window can replace the threads that hold changed thoughts.
#include <optional>
#include <string>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "services/entries/entry.h"
#include "services/entries/link_record.h"
#include "store/connection.h"
#include "store/store.h"

namespace qm::services {

inline constexpr size_t kThreadIdsLooked = 500;
inline constexpr int kThreadWalkSteps = 200;

struct Thread {
  std::string root_id;
  std::vector<Entry> entries;  // empty when the top-level item itself is deleted
};

struct Threads {
  std::vector<Thread> threads;
  std::vector<LinkView> links;
};

struct ThreadRoot {
  std::string id;
  std::string context_id;
  // A deleted top-level item answers an empty thread, even when answers to it still live:
  // those page on their own now, and listing them here too would show them twice.
  bool deleted = false;
};

// The top-level item of the thread holding the thought; none when the id names nothing.
CoreResult<std::optional<ThreadRoot>> find_thread_root(store::Connection& c, const std::string& id);
// The threads holding the first 500 ids, each once, with the links of all their entries.
CoreResult<Threads> load_threads(store::Connection& c, const std::vector<std::string>& ids);
CoreResult<Threads> entry_threads(store::Store& store, const std::vector<std::string>& ids);

// {"threads":[{"root_id","entries"}...],"links":[...]}
void write_threads_json(json::Writer& w, const Threads& t);

}  // namespace qm::services
