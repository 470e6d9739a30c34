/*
 * Turns change_log rows into batches of events and hands them on, pushed to callbacks or pulled by
 * a reader. The pull path, changes_since, reads the rows after a seq and passes them to
 * build_change_events, which merges them, gives each thing its scope through fill_scope and folds
 * by group_of. Those lookups see the database as it stands when the events are built, not as it
 * was at each row's seq. The push path, deliver_change_batch, calls the hook and listeners kept in
 * StoreShared, each kind under its own mutex.
 */
#include "store/changes.h"

#include <array>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <tuple>
#include <unordered_map>

namespace qm::store {

namespace {

// The position of a text is the number of its ChangeEntity: change_entity_text indexes by it and
// parse_change_entity casts it back. A text out of order would mislabel events and send fill_scope
// to the wrong table.
constexpr std::array<const char*, 13> kEntityTexts = {
    "context",   "entry",    "ref",         "capture",          "checkpoint",
    "link",      "folder",   "exploration", "exploration_note", "exploration_link",
    "ai_policy", "ai_grant", "generation",
};

// Single-row lookups that add information to an event: any failure, a missing row or NULL all
// read as none, so that they never fail the write.
std::optional<std::string> lookup_text(Connection& c, const char* sql, const std::string& id,
                                       int column = 0) {
  auto st = c.prepare(sql);
  if (!st.ok()) return std::nullopt;
  if (!st->bind_all({id}).ok()) return std::nullopt;
  auto row = st->step();
  if (!row.ok() || !*row) return std::nullopt;
  auto v = st->opt_text(column);
  if (!v.ok()) return std::nullopt;
  return std::move(*v);
}

// No row or a failed step leaves both none, while a column that cannot be read leaves only its own
// half none.
std::pair<std::optional<std::string>, std::optional<std::string>> lookup_two(
    Connection& c, const char* sql, const std::string& id) {
  auto st = c.prepare(sql);
  if (!st.ok()) return {};
  if (!st->bind_all({id}).ok()) return {};
  auto row = st->step();
  if (!row.ok() || !*row) return {};
  std::pair<std::optional<std::string>, std::optional<std::string>> out;
  if (auto a = st->opt_text(0); a.ok()) out.first = std::move(*a);
  if (auto b = st->opt_text(1); b.ok()) out.second = std::move(*b);
  return out;
}

// The entry stays an end even when its row cannot be found; only its context is then none.
ChangeEnd thought_end(Connection& c, const std::string& id) {
  return {ChangeEntity::Entry, id,
          lookup_text(c, "SELECT context_id FROM entries WHERE id = ?1", id)};
}

// A context is its own context and an entry's is looked up; an end of another known kind carries
// none. An unknown type gives no end at all, and the Link case of fill_scope then leaves it out.
std::optional<ChangeEnd> make_end(Connection& c, std::string_view type, const std::string& id) {
  auto entity = parse_change_entity(type);
  if (!entity) return std::nullopt;
  if (*entity == ChangeEntity::Context) return ChangeEnd{*entity, id, id};
  if (*entity == ChangeEntity::Entry) return thought_end(c, id);
  return ChangeEnd{*entity, id, std::nullopt};
}

// Thoughts whose link to the notebook is not marked deleted, oldest link first. A step or read
// that fails gives an empty list, not the ids read so far, so a list cut short is not taken for
// the whole.
std::vector<ChangeEnd> notebook_thoughts(Connection& c, const std::string& notebook_id) {
  std::vector<ChangeEnd> ends;
  auto st = c.prepare(
      "SELECT thought_id FROM exploration_thought_links WHERE exploration_id = ?1 AND deleted_at "
      "IS NULL ORDER BY created_at, id");
  if (!st.ok() || !st->bind_all({notebook_id}).ok()) return ends;
  std::vector<std::string> ids;
  for (;;) {
    auto row = st->step();
    if (!row.ok()) return {};
    if (!*row) break;
    auto t = st->text(0);
    if (!t.ok()) return {};
    ids.push_back(std::move(*t));
  }
  // The statement is done before the per-thought lookups reuse the connection.
  st = Statement();
  for (auto& id : ids) ends.push_back(thought_end(c, id));
  return ends;
}

// Reads the thing's row as it is now, so a thing whose row is gone keeps its id but may get no
// scope. The id and entity must be set before the call, and the call must come before folding,
// because group_of reads context_id.
void fill_scope(Connection& c, ChangeEvent& ev) {
  const std::string& id = *ev.id;
  switch (ev.entity) {
    case ChangeEntity::Context:
      ev.context_id = id;
      ev.parent_id = lookup_text(c, "SELECT parent_id FROM contexts WHERE id = ?1", id);
      break;
    case ChangeEntity::Entry: {
      auto [ctx, parent] =
          lookup_two(c, "SELECT context_id, parent_id FROM entries WHERE id = ?1", id);
      ev.context_id = std::move(ctx);
      ev.parent_id = std::move(parent);
      break;
    }
    case ChangeEntity::Ref:
      ev.context_id = lookup_text(c, "SELECT context_id FROM refs WHERE id = ?1", id);
      break;
    case ChangeEntity::Capture:
      break;
    case ChangeEntity::Checkpoint:
      ev.context_id = lookup_text(c, "SELECT context_id FROM checkpoints WHERE id = ?1", id);
      break;
    case ChangeEntity::Link: {
      auto st = c.prepare("SELECT from_type, from_id, to_type, to_id FROM links WHERE id = ?1");
      if (!st.ok() || !st->bind_all({id}).ok()) break;
      auto row = st->step();
      if (!row.ok() || !*row) break;
      auto ft = st->text(0), fi = st->text(1), tt = st->text(2), ti = st->text(3);
      st = Statement();
      // The ends are independent: when one cannot be read or has an unknown type, the other is
      // still listed.
      if (ft.ok() && fi.ok()) {
        if (auto e = make_end(c, *ft, *fi)) ev.ends.push_back(std::move(*e));
      }
      if (tt.ok() && ti.ok()) {
        if (auto e = make_end(c, *tt, *ti)) ev.ends.push_back(std::move(*e));
      }
      break;
    }
    case ChangeEntity::Folder:
      ev.parent_id = lookup_text(c, "SELECT parent_id FROM folders WHERE id = ?1", id);
      break;
    case ChangeEntity::Exploration:
      ev.ends = notebook_thoughts(c, id);
      break;
    case ChangeEntity::ExplorationNote:
      ev.parent_id =
          lookup_text(c, "SELECT exploration_id FROM exploration_notes WHERE id = ?1", id);
      // The thoughts are linked to the notebook, not to the note, so the notebook's id has to be
      // found first.
      if (ev.parent_id) ev.ends = notebook_thoughts(c, *ev.parent_id);
      break;
    case ChangeEntity::ExplorationLink: {
      // Unlike notebook_thoughts, this query does not filter on deleted_at, so a link marked
      // deleted still tells which notebook and thought it joined.
      auto [notebook, thought] = lookup_two(
          c, "SELECT exploration_id, thought_id FROM exploration_thought_links WHERE id = ?1", id);
      ev.parent_id = std::move(notebook);
      if (thought) {
        ChangeEnd end = thought_end(c, *thought);
        ev.context_id = end.context_id;
        ev.ends.push_back(std::move(end));
      }
      break;
    }
    case ChangeEntity::AiPolicy:
      // The id of a policy change is taken as the context's own id, so no lookup is needed.
      ev.context_id = id;
      break;
    case ChangeEntity::AiGrant:
      ev.context_id = lookup_text(c, "SELECT context_id FROM context_ai_grants WHERE id = ?1", id);
      break;
    case ChangeEntity::Generation:
      ev.context_id =
          lookup_text(c, "SELECT context_id FROM exploration_generations WHERE id = ?1", id);
      ev.parent_id =
          lookup_text(c, "SELECT exploration_id FROM exploration_generations WHERE id = ?1", id);
      break;
  }
}

// A failing query counts as no earlier row, so the thing reads as created.
bool existed_before(Connection& c, ChangeEntity entity, const std::string& id, int64_t seq) {
  // The bound is strict because the row at `seq` is the creating put itself and would otherwise
  // match.
  auto st = c.prepare(
      "SELECT 1 FROM change_log WHERE entity_type = ?1 AND entity_id = ?2 AND seq < ?3 LIMIT 1");
  if (!st.ok()) return false;
  if (!st->bind_all({std::string(change_entity_text(entity)), id, seq}).ok()) return false;
  auto row = st->step();
  return row.ok() && *row;
}

bool grouped_by_context(ChangeEntity e) {
  return e == ChangeEntity::Entry || e == ChangeEntity::Ref || e == ChangeEntity::Checkpoint;
}

using GroupKey = std::tuple<ChangeOp, ChangeEntity, std::optional<std::string>>;

// Updates of 30 entries in one context and 30 in another make two groups of 30, neither folded;
// updates of 60 links make one group of 60, which is folded, since links are not grouped by
// context.
GroupKey group_of(const ChangeEvent& ev) {
  return {ev.op, ev.entity, grouped_by_context(ev.entity) ? ev.context_id : std::nullopt};
}

}  // namespace

const char* change_entity_text(ChangeEntity e) {
  return kEntityTexts[static_cast<size_t>(e)];
}

std::optional<ChangeEntity> parse_change_entity(std::string_view text) {
  for (size_t i = 0; i < kEntityTexts.size(); ++i) {
    if (text == kEntityTexts[i]) return static_cast<ChangeEntity>(i);
  }
  return std::nullopt;
}

const char* change_op_text(ChangeOp op) {
  switch (op) {
    case ChangeOp::Created:
      return "created";
    case ChangeOp::Updated:
      return "updated";
    case ChangeOp::Deleted:
      return "deleted";
  }
  // Reached only by a value outside the three enumerators.
  return "updated";
}

std::vector<ChangeEvent> build_change_events(Connection& c,
                                             const std::vector<PendingChange>& changes) {
  struct Merged {
    ChangeEntity entity;
    // Points into `changes`, which outlives the keys.
    const std::string* id;
    bool deleted;
    std::optional<int64_t> created_seq;
  };
  std::vector<Merged> keys;
  std::unordered_map<std::string, size_t> index;  // entity number, NUL, id
  for (const PendingChange& ch : changes) {
    auto entity = parse_change_entity(ch.entity_type);
    // Rows of other kinds give no event, though changes_since still counts their seq as covered.
    if (!entity) continue;
    // The leading kind keeps two things apart when they share an id.
    std::string k(1, static_cast<char>(*entity));
    k.push_back('\0');
    k += ch.entity_id;
    auto [it, fresh] = index.try_emplace(std::move(k), keys.size());
    if (fresh) {
      keys.push_back({*entity, &ch.entity_id, ch.deleted,
                      ch.created ? std::optional<int64_t>(ch.seq) : std::nullopt});
    } else {
      Merged& m = keys[it->second];
      // The last row decides, which relies on rows in seq order: put then delete ends as deleted,
      // delete then put does not.
      m.deleted = ch.deleted;
      if (!m.created_seq && ch.created) m.created_seq = ch.seq;
    }
  }

  std::vector<ChangeEvent> events;
  events.reserve(keys.size());
  for (const Merged& m : keys) {
    ChangeEvent ev;
    ev.entity = m.entity;
    ev.id = *m.id;
    // A put with rev 1 does not prove that the thing is new: if that put has seq 9 and the log
    // also holds a row for the same thing at seq 3, the event is an update. Without a creating put
    // the query is skipped.
    bool before = m.created_seq && existed_before(c, m.entity, *m.id, *m.created_seq);
    // Deletion outranks creation, so a thing made and removed within these rows is reported as
    // deleted.
    if (m.deleted) {
      ev.op = ChangeOp::Deleted;
    } else if (!m.created_seq || before) {
      ev.op = ChangeOp::Updated;
    } else {
      ev.op = ChangeOp::Created;
    }
    fill_scope(c, ev);
    events.push_back(std::move(ev));
  }

  std::map<GroupKey, uint32_t> counts;
  for (const ChangeEvent& ev : events) ++counts[group_of(ev)];
  bool any_large = false;
  // Strictly above the threshold: 40 like changes stay 40 events, 41 become one event with count
  // 41.
  for (const auto& [k, n] : counts) any_large = any_large || n > kFoldThreshold;
  if (!any_large) return events;

  std::vector<ChangeEvent> folded;
  std::map<GroupKey, bool> placed;
  for (ChangeEvent& ev : events) {
    GroupKey g = group_of(ev);
    uint32_t n = counts[g];
    if (n <= kFoldThreshold) {
      folded.push_back(std::move(ev));
      continue;
    }
    // The folded event takes the place of the group's first member. Later members are dropped, and
    // the ids, parents and ends of the whole group are lost with them.
    if (placed[g]) continue;
    placed[g] = true;
    ChangeEvent f;
    f.entity = ev.entity;
    f.op = ev.op;
    f.context_id = std::get<2>(g);
    f.count = n;
    folded.push_back(std::move(f));
  }
  return folded;
}

// Callbacks run on copied shared pointers with neither mutex held, so one may install a hook or
// subscribe without deadlock, and a hook replaced meanwhile lives until its call ends. A listener
// added by the hook already gets this batch; one added while the listeners run waits for a later
// one.
void deliver_change_batch(StoreShared& shared, ChangeBatch batch) {
  std::shared_ptr<ChangeCallback> hook;
  {
    std::shared_lock lock(shared.hook_mutex);
    hook = shared.change_hook;
  }
  if (hook && *hook) (*hook)(batch);
  std::vector<std::shared_ptr<ChangeCallback>> listeners;
  {
    std::shared_lock lock(shared.listeners_mutex);
    listeners = shared.change_listeners;
  }
  for (const auto& l : listeners) {
    if (l && *l) (*l)(batch);
  }
}

void subscribe_changes(StoreShared& shared, ChangeCallback listener) {
  auto p = std::make_shared<ChangeCallback>(std::move(listener));
  std::unique_lock lock(shared.listeners_mutex);
  shared.change_listeners.push_back(std::move(p));
}

void install_change_hook(Store& store, ChangeCallback hook) {
  auto p = std::make_shared<ChangeCallback>(std::move(hook));
  std::shared_ptr<ChangeCallback> old;
  {
    std::unique_lock lock(store.shared->hook_mutex);
    old = std::move(store.shared->change_hook);
    store.shared->change_hook = std::move(p);
  }
  // `old` is released here, outside the lock.
}

CoreResult<int64_t> current_change_seq(Connection& c) {
  return query_i64(c, "SELECT COALESCE(MAX(seq), 0) FROM change_log");
}

void write_change_batch(json::Writer& w, const ChangeBatch& batch) {
  w.begin_object();
  w.field("seq", batch.seq);
  w.field("first_seq", batch.first_seq);
  w.key("events").begin_array();
  for (const ChangeEvent& ev : batch.events) {
    w.begin_object();
    w.field("entity", change_entity_text(ev.entity));
    w.field("op", change_op_text(ev.op));
    w.field_opt("id", ev.id);
    w.field_opt("context_id", ev.context_id);
    w.field_opt("parent_id", ev.parent_id);
    w.key("ends").begin_array();
    for (const ChangeEnd& end : ev.ends) {
      w.begin_object();
      w.field("entity", change_entity_text(end.entity));
      w.field("id", end.id);
      w.field_opt("context_id", end.context_id);
      w.end_object();
    }
    w.end_array();
    w.key("count").uint64(ev.count);
    w.end_object();
  }
  w.end_array();
  w.field("overflow", batch.overflow);
  w.end_object();
}

std::string change_batch_json(const ChangeBatch& batch) {
  json::Writer w;
  write_change_batch(w, batch);
  return w.take();
}

CoreResult<ChangeBatch> changes_since(Connection& c, int64_t after) {
  // A reader already past the end of the integers has nothing to continue with.
  int64_t next = after == std::numeric_limits<int64_t>::max() ? after : after + 1;
  std::vector<PendingChange> rows;
  {
    QM_TRY_ASSIGN(Statement st,
                  c.prepare("SELECT seq, entity_type, entity_id, op, rev FROM change_log WHERE "
                            "seq > ?1 ORDER BY seq LIMIT ?2"));
    // One row over the limit is asked for, so that 5001 rows can be told from exactly 5000, which
    // are still answered in full.
    QM_TRY(st.bind_all({after, kChangesSinceLimit + 1}));
    for (;;) {
      QM_TRY_ASSIGN(bool more, st.step());
      if (!more) break;
      PendingChange p;
      QM_TRY_ASSIGN(p.seq, st.i64(0));
      QM_TRY_ASSIGN(p.entity_type, st.text(1));
      QM_TRY_ASSIGN(p.entity_id, st.text(2));
      QM_TRY_ASSIGN(std::string op, st.text(3));
      QM_TRY_ASSIGN(int64_t rev, st.i64(4));
      p.deleted = op == "delete";
      p.created = op == "put" && rev == 1;
      rows.push_back(std::move(p));
    }
  }
  ChangeBatch batch;
  batch.first_seq = next;
  if (static_cast<int64_t>(rows.size()) > kChangesSinceLimit) {
    // The batch jumps to the newest seq without events, so a reader that continues from it passes
    // over the unanswered rows and has only `overflow` to learn of them.
    QM_TRY_ASSIGN(batch.seq, current_change_seq(c));
    batch.overflow = true;
    return batch;
  }
  if (rows.empty()) {
    // With nothing new, seq stays behind first_seq: an `after` of 7 gives seq 7 and first_seq 8,
    // and the reader can ask again from 7.
    batch.seq = after;
    return batch;
  }
  batch.seq = rows.back().seq;
  batch.first_seq = rows.front().seq;
  batch.events = build_change_events(c, rows);
  return batch;
}

CoreResult<std::string> changes_since_json(Store& store, int64_t after) {
  std::optional<CoreResult<ChangeBatch>> r;
  {
    ReadLock lock(store);
    r.emplace(changes_since(lock.conn(), after));
  }
  if (!r->ok()) return fail(std::move(*r).error());
  return change_batch_json(r->value());
}

CoreResult<int64_t> change_seq(Store& store) {
  ReadLock lock(store);
  return current_change_seq(lock.conn());
}

}  // namespace qm::store
