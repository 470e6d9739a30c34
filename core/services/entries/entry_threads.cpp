/*
 * Finds the threads that given thoughts belong to and loads each one whole. Every id is walked
 * upwards to its root, roots reached more than once are merged, and the entries are then loaded
 * from each root down. The links are fetched last, in one call, since they need the ids of the
 * entries of all threads. The read lock taken by entry_threads covers the entire sequence.
 */
#include "services/entries/entry_threads.h"

#include <unordered_set>

#include "services/entries/stream_page.h"

namespace qm::services {

namespace {

// The live thought of the context that `id` answers.
CoreResult<std::optional<std::string>> answered_question(store::Connection& c,
                                                         const std::string& id,
                                                         const std::string& context_id) {
  // LIMIT 1 without an order: if the thought answers several live ones, the walk follows whichever
  // row comes first.
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT q.id FROM links l JOIN entries q ON q.id = l.to_id AND "
                          "q.deleted_at IS NULL AND q.context_id = ?2 WHERE l.from_type = 'entry' "
                          "AND l.from_id = ?1 AND l.relation = 'answers' AND l.to_type = 'entry' "
                          "AND l.deleted_at IS NULL LIMIT 1"));
  QM_TRY(st.bind_all({id, context_id}));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return std::optional<std::string>();
  QM_TRY_ASSIGN(std::string q, st.text(0));
  return std::optional<std::string>(std::move(q));
}

}  // namespace

// Climbs one thought per step, by parent where possible and otherwise by the thought it answers.
// An unknown id, or a parent whose row is gone, gives an empty result rather than an error.
CoreResult<std::optional<ThreadRoot>> find_thread_root(store::Connection& c,
                                                       const std::string& id) {
  std::string current = id;
  std::string context;
  // The bound also ends the walk when parents or answers form a circle, which would otherwise
  // never reach a top.
  for (int step = 0; step < kThreadWalkSteps; ++step) {
    std::optional<std::string> parent;
    bool deleted = false;
    {
      QM_TRY_ASSIGN(store::Statement st,
                    c.prepare("SELECT context_id, parent_id, deleted_at IS NOT NULL FROM entries "
                              "WHERE id = ?1"));
      QM_TRY(st.bind_all({current}));
      QM_TRY_ASSIGN(bool row, st.step());
      if (!row) return std::optional<ThreadRoot>();
      QM_TRY_ASSIGN(context, st.text(0));
      QM_TRY_ASSIGN(parent, st.opt_text(1));
      QM_TRY_ASSIGN(deleted, st.boolean(2));
    }
    std::optional<std::string> next;
    // A deleted thought passes on to its parent unchecked, while a live one needs a live parent in
    // its own context. With C beneath a deleted B beneath A, a walk from B goes on to A, but a
    // walk from C does not pass through B; C is its own root unless it answers something.
    if (deleted && parent) {
      next = parent;
    } else if (!deleted && parent) {
      QM_TRY_ASSIGN(store::Statement st,
                    c.prepare("SELECT 1 FROM entries WHERE id = ?1 AND deleted_at IS NULL AND "
                              "context_id = ?2"));
      QM_TRY(st.bind_all({*parent, context}));
      QM_TRY_ASSIGN(bool live, st.step());
      if (live) next = parent;
    }
    if (!next) {
      // Tried only when no parent could be followed, so the parent wins for a thought that has
      // both.
      QM_TRY_ASSIGN(next, answered_question(c, current, context));
    }
    if (!next) return std::optional<ThreadRoot>(ThreadRoot{current, context, deleted});
    current = std::move(*next);
  }
  // The walk stopped: the thought reached is taken as the top.
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT context_id, deleted_at IS NOT NULL FROM entries WHERE id = ?1"));
  QM_TRY(st.bind_all({current}));
  QM_TRY_ASSIGN(bool row, st.step());
  if (!row) return std::optional<ThreadRoot>();
  QM_TRY_ASSIGN(context, st.text(0));
  QM_TRY_ASSIGN(bool deleted, st.boolean(1));
  return std::optional<ThreadRoot>(ThreadRoot{current, context, deleted});
}

CoreResult<Threads> load_threads(store::Connection& c, const std::vector<std::string>& ids) {
  std::vector<ThreadRoot> roots;
  std::unordered_set<std::string> seen;
  // Ids past kThreadIdsLooked are ignored without an error. Threads come out in the order in which
  // their roots are first met, so two ids from one thread give a single entry.
  for (size_t i = 0; i < ids.size() && i < kThreadIdsLooked; ++i) {
    QM_TRY_ASSIGN(std::optional<ThreadRoot> root, find_thread_root(c, ids[i]));
    if (root && seen.insert(root->id).second) roots.push_back(std::move(*root));
  }
  Threads out;
  std::vector<std::string> all;
  for (const ThreadRoot& r : roots) {
    Thread t;
    t.root_id = r.id;
    // A deleted root still yields a thread with its root_id but with no entries, so the caller can
    // tell it from an id that was not found.
    if (!r.deleted) {
      QM_TRY_ASSIGN(t.entries, load_stream_threads(c, r.context_id, {r.id}));
    }
    for (const Entry& e : t.entries) all.push_back(e.id);
    out.threads.push_back(std::move(t));
  }
  QM_TRY_ASSIGN(out.links, load_links_between(c, all));
  return out;
}

CoreResult<Threads> entry_threads(store::Store& store, const std::vector<std::string>& ids) {
  store::ReadLock lock(store);
  return load_threads(lock.conn(), ids);
}

void write_threads_json(json::Writer& w, const Threads& t) {
  w.begin_object();
  w.key("threads").begin_array();
  for (const Thread& thread : t.threads) {
    w.begin_object();
    w.field("root_id", thread.root_id);
    write_entries_field(w, "entries", thread.entries);
    w.end_object();
  }
  w.end_array();
  write_links_field(w, t.links);
  w.end_object();
}

}  // namespace qm::services
