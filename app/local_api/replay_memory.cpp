/*
 * Refuses a nonce a client has already used, from per-client sets in memory that a journal file
 * can carry across restarts. The constructor replays the journal through the same insertion that
 * admit uses, then writes it out compacted and leaves a descriptor open for appending. After that,
 * admit takes the lock, updates memory first and then either appends one line or rewrites the
 * whole journal.
 */
#include "local_api/replay_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "json/json.h"

namespace qm::local_api {

namespace {

// One JSON pair per line: JSON escapes a newline inside either text, so a record cannot spill into
// the next line.
std::string journal_line(const std::string& client, const std::string& nonce) {
  json::Writer w;
  w.begin_array().string(client).string(nonce).end_array();
  std::string line = w.take();
  line.push_back('\n');
  return line;
}

// A write may take only part of the bytes, so the rest is offered again until none is left; an
// interrupted call is simply repeated.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

ReplayMemory::ReplayMemory(std::optional<std::filesystem::path> journal, size_t capacity)
    : capacity_(capacity), journal_(std::move(journal)) {
  if (!journal_) return;
  std::ifstream in(*journal_);
  std::string line;
  while (std::getline(in, line)) {
    // A line cut short by a crash, or anything else that is not a pair of texts, is skipped.
    auto pair = json::parse_strict(line);
    if (!pair.ok() || !pair->is_array() || pair->size() != 2 || !(*pair)[0].is_string() ||
        !(*pair)[1].is_string()) {
      continue;
    }
    // Lines are replayed in file order, so a journal longer than the capacity leaves the latest
    // nonces of each client held.
    remember((*pair)[0].get<std::string>(), (*pair)[1].get<std::string>());
  }
  rewrite_journal();
}

ReplayMemory::~ReplayMemory() {
  if (fd_ >= 0) ::close(fd_);
}

bool ReplayMemory::remember(const std::string& client, const std::string& nonce) {
  auto it = clients_.find(client);
  if (it == clients_.end()) it = clients_.emplace(client, Seen{}).first;
  Seen& seen = it->second;
  // A repeat returns here without moving the nonce to the back, so order and set keep the same
  // members.
  if (!seen.set.insert(nonce).second) return false;
  seen.order.push_back(nonce);
  ++held_;
  // The oldest goes first: with a capacity of 2, a third nonce pushes out the first, and held_,
  // the total over all clients, ends where it was.
  if (seen.order.size() > capacity_) {
    seen.set.erase(seen.order.front());
    seen.order.pop_front();
    --held_;
  }
  return true;
}

bool ReplayMemory::admit(std::string_view client, std::string_view nonce) {
  std::lock_guard lock(mutex_);
  const std::string c(client), n(nonce);
  if (!remember(c, n)) return false;
  if (journal_) {
    // The journal holds what was forgotten too; once it is much longer than what is held it is
    // written again from memory.
    if (journal_lines_ > held_ + 2 * capacity_) {
      rewrite_journal();
    } else {
      append_to_journal(c, n);
    }
  }
  return true;
}

void ReplayMemory::append_to_journal(const std::string& client, const std::string& nonce) {
  if (fd_ >= 0 && write_all(fd_, journal_line(client, nonce))) {
    ++journal_lines_;
    return;
  }
  if (!reported_) {
    reported_ = true;
    std::fprintf(stderr,
                 "[quillmere] MCP: answered requests could not be recorded in %s; a request "
                 "answered now could be answered again after a restart\n",
                 journal_->c_str());
  }
}

// Written beside the journal and renamed over it, so that a crash leaves the old one or the new
// one, never half of either.
void ReplayMemory::rewrite_journal() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  const std::filesystem::path tmp = journal_->string() + ".tmp";
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  size_t lines = 0;
  for (const auto& [client, seen] : clients_) {
    for (const std::string& nonce : seen.order) {
      if (!ok) break;
      ok = write_all(out, journal_line(client, nonce));
      ++lines;
    }
  }
  // Synced before the rename, so the journal's name never moves to contents that have not reached
  // the disk.
  if (out >= 0) ok = (::fsync(out) == 0) && ok;
  if (out >= 0) ::close(out);
  if (ok) ok = std::rename(tmp.c_str(), journal_->c_str()) == 0;
  if (ok) {
    // The descriptor closed above belonged to the replaced file; appends must go to the new one.
    fd_ = ::open(journal_->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    journal_lines_ = lines;
  }
  if ((!ok || fd_ < 0) && !reported_) {
    reported_ = true;
    std::fprintf(stderr,
                 "[quillmere] MCP: the record of answered requests %s cannot be written: %s\n",
                 journal_->c_str(), std::strerror(errno));
  }
}

}  // namespace qm::local_api
