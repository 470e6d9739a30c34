/*
 * Moves a thought between contexts by copying and stamping, and undoes the stamping on request. A
 * move gathers the group around the thought, inserts copies in the target in two passes (thoughts
 * first, then what hangs on them) and stamps the originals with the target and the time. That
 * pair, moved_to and moved_at, is the only mark of which thoughts went together, so restoring
 * climbs and gathers by it before clearing it. Each operation runs inside one write_tx, and the
 * copying relies on the group order that the collecting produces.
 */
#include "services/entries/entry_move.h"

#include <unordered_set>

#include "services/contexts/context_service.h"
#include "services/entries/entry_edit.h"
#include "services/entries/entry_service.h"
#include "services/entries/link_service.h"
#include "services/notebooks/notebook.h"
#include "store/codecs.h"

namespace qm::services {

namespace {

CoreResult<std::vector<Entry>> select_entries(store::Connection& c, const std::string& sql,
                                              const store::Params& params) {
  QM_TRY_ASSIGN(store::Statement st, c.prepare(sql));
  QM_TRY(st.bind_all(params));
  return collect_entries(st);
}

// Thoughts written in one transaction share a created_at, so rid settles their order among
// themselves.
const std::string& children_sql() {
  static const std::string sql = std::string("SELECT ") + store::kEntryColumns +
                                 " FROM entries WHERE parent_id = ?1 AND context_id = ?2 AND "
                                 "deleted_at IS NULL ORDER BY created_at, rid";
  return sql;
}

// Reads the links backwards: an answer is the from-end and the member bound as ?1 is the to-end.
const std::string& answers_sql() {
  static const std::string sql =
      "SELECT " + store::qualify_columns("e", store::kEntryColumns) +
      " FROM links l JOIN entries e ON e.id = l.from_id WHERE l.from_type = 'entry' AND "
      "l.to_type = 'entry' AND l.to_id = ?1 AND l.relation = 'answers' AND l.deleted_at IS NULL "
      "AND e.deleted_at IS NULL AND e.context_id = ?2 ORDER BY e.created_at, e.rid";
  return sql;
}

struct LinkRow {
  std::string from_type;
  std::string from_id;
  std::string to_type;
  std::string to_id;
  store::Relation relation = store::Relation::Related;
  std::string note;
};

// Finds the links that touch the member at either end. Answers links are left out because
// copy_move_group makes those from answers_in_group while it inserts the copies.
CoreResult<std::vector<LinkRow>> carried_links(store::Connection& c, const std::string& member) {
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT from_type, from_id, to_type, to_id, relation, note FROM links "
                          "WHERE deleted_at IS NULL AND relation IN ('related', 'cites') AND "
                          "((from_type = 'entry' AND from_id = ?1) OR (to_type = 'entry' AND "
                          "to_id = ?1))"));
  QM_TRY(st.bind_all({member}));
  return store::collect_rows(st, [](const store::Statement& row) -> CoreResult<LinkRow> {
    LinkRow r;
    QM_TRY_ASSIGN(r.from_type, row.text(0));
    QM_TRY_ASSIGN(r.from_id, row.text(1));
    QM_TRY_ASSIGN(r.to_type, row.text(2));
    QM_TRY_ASSIGN(r.to_id, row.text(3));
    QM_TRY_ASSIGN(r.relation, store::read_enum<store::Relation>(row, 4));
    QM_TRY_ASSIGN(r.note, row.text(5));
    return r;
  });
}

// Stamps (or, with none, clears the stamp of) every member through the one writer.
CoreStatus stamp_group(store::Tx& tx, const std::vector<MoveGroupItem>& group,
                       const std::optional<std::string>& moved_to,
                       std::optional<int64_t> moved_at) {
  for (const MoveGroupItem& item : group) {
    // The group was read before the copying began, so the row is read afresh to give write_entry
    // the current state to compare with. A member that is no longer live ends the whole operation
    // with an error.
    QM_TRY_ASSIGN(Entry stored, get_entry(tx.conn, item.entry.id));
    Entry copy = stored;
    copy.moved_to = moved_to;
    copy.moved_at = moved_at;
    QM_TRY(write_entry(tx, stored, std::move(copy)));
  }
  return {};
}

}  // namespace

// Works through the group as its own queue: each member appends its admitted children, then its
// admitted answers. For a root A with child B and answer C, where B has child D, the order is A,
// B, C, D. Whatever a member hangs on therefore stands before it, which copy_move_group needs. The
// root goes in without being put to `admit`.
CoreResult<std::vector<MoveGroupItem>> collect_move_group(store::Connection& c, const Entry& root,
                                                          const MoveAdmission& admit) {
  std::vector<MoveGroupItem> group;
  group.push_back(MoveGroupItem{root, std::nullopt, std::nullopt});
  std::unordered_set<std::string> taken{root.id};
  for (size_t i = 0; i < group.size(); ++i) {
    // Copied, not referenced, because the push_back calls below may reallocate the group and leave
    // a reference dangling.
    const std::string member = group[i].entry.id;
    const std::string context = group[i].entry.context_id;
    QM_TRY_ASSIGN(std::vector<Entry> children,
                  select_entries(c, children_sql(), {member, context}));
    QM_TRY_ASSIGN(std::vector<Entry> answers, select_entries(c, answers_sql(), {member, context}));
    for (Entry& e : children) {
      // A thought that is refused is not expanded either, so what lies beneath it stays out unless
      // another member leads to it. The check on `taken` ends cycles of answers, and a thought
      // that is both child and answer of one member joins as its child.
      if (!admit(e) || taken.count(e.id)) continue;
      taken.insert(e.id);
      group.push_back(MoveGroupItem{std::move(e), member, std::nullopt});
    }
    for (Entry& e : answers) {
      if (!admit(e) || taken.count(e.id)) continue;
      taken.insert(e.id);
      group.push_back(MoveGroupItem{std::move(e), std::nullopt, member});
    }
  }
  return group;
}

CoreResult<CopyMap> copy_move_group(store::Tx& tx, const std::vector<MoveGroupItem>& group,
                                    std::string_view target_context_id) {
  // Filled in group order, so the lookups of a parent or a question in this first pass find a copy
  // already made. A group in another order would make `at` throw.
  CopyMap copies;
  for (const MoveGroupItem& item : group) {
    std::optional<std::string> parent;
    // The root has no parent in the group, so its copy stands at the top in the target even if the
    // original lay beneath another thought.
    if (item.parent_in_group) parent = copies.at(*item.parent_in_group);
    // Only kind, body and rationale are handed over. State and the other marks of the original are
    // not, and the copy's created_at is the time of the move.
    QM_TRY_ASSIGN(Entry copy, insert_entry(tx, target_context_id, parent, item.entry.kind,
                                           item.entry.body, item.entry.rationale));
    if (item.answers_in_group) {
      QM_TRY(add_link(tx, store::EntityType::Entry, copy.id, store::EntityType::Entry,
                      copies.at(*item.answers_in_group), store::Relation::Answers, ""));
    }
    copies.emplace(item.entry.id, copy.id);
  }

  // A second pass, because a link between two members needs the copies of both, and the later one
  // does not exist until the first pass is done.
  for (const MoveGroupItem& item : group) {
    const std::string& member = item.entry.id;
    const std::string& copy = copies.at(member);

    QM_TRY_ASSIGN(store::Statement nb,
                  tx.conn.prepare("SELECT exploration_id FROM exploration_thought_links l JOIN "
                                  "explorations x ON x.id = l.exploration_id WHERE l.thought_id = "
                                  "?1 AND l.deleted_at IS NULL AND x.deleted_at IS NULL"));
    QM_TRY(nb.bind_all({member}));
    QM_TRY_ASSIGN(std::vector<std::string> notebooks, store::collect_text_column(nb));
    // The ids are already in the vector, so the read is let go before the loop starts writing.
    nb = store::Statement();
    for (const std::string& notebook : notebooks) {
      QM_TRY(link_thought_to_notebook(tx, notebook, copy));
    }

    {
      QM_TRY_ASSIGN(store::Statement hs,
                    tx.conn.prepare("SELECT start_offset, end_offset, quoted_text, color, resolved "
                                    "FROM highlights WHERE entry_id = ?1 AND deleted_at IS NULL "
                                    "ORDER BY rid"));
      QM_TRY(hs.bind_all({member}));
      struct Span {
        int64_t start, end;
        std::string quoted, color;
        bool resolved;
      };
      QM_TRY_ASSIGN(std::vector<Span> spans,
                    store::collect_rows(hs, [](const store::Statement& row) -> CoreResult<Span> {
                      Span s{};
                      QM_TRY_ASSIGN(s.start, row.i64(0));
                      QM_TRY_ASSIGN(s.end, row.i64(1));
                      QM_TRY_ASSIGN(s.quoted, row.text(2));
                      QM_TRY_ASSIGN(s.color, row.text(3));
                      QM_TRY_ASSIGN(s.resolved, row.boolean(4));
                      return s;
                    }));
      hs = store::Statement();
      for (const Span& s : spans) {
        // The offsets can be taken over as they are because insert_entry stores the body
        // unchanged: a span from 4 to 9 covers the same text in the copy. The row gets its own id,
        // the time of the move for both timestamps and the present actor as its origin.
        QM_TRY(tx.conn.execute(
            "INSERT INTO highlights(id, entry_id, start_offset, end_offset, quoted_text, color, "
            "resolved, created_at, updated_at, origin_kind, origin_identity) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9, ?10)",
            {store::new_id(), copy, s.start, s.end, s.quoted, s.color, store::sql_bool(s.resolved),
             tx.at, std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity}));
      }
    }

    QM_TRY_ASSIGN(std::vector<LinkRow> links, carried_links(tx.conn, member));
    for (const LinkRow& l : links) {
      bool from_member = l.from_type == "entry" && copies.count(l.from_id);
      bool to_member = l.to_type == "entry" && copies.count(l.to_id);
      // A link inside the group is made once, from its from-end.
      if (from_member && to_member && l.from_id != member) continue;
      QM_TRY_ASSIGN(store::EntityType from_type, store::parse_code<store::EntityType>(l.from_type));
      QM_TRY_ASSIGN(store::EntityType to_type, store::parse_code<store::EntityType>(l.to_type));
      // An end inside the group is replaced by its copy and an end outside keeps its id. A link
      // from A to an outside X thus becomes one from A's copy to X, while the original link stays.
      std::string from_id = from_member ? copies.at(l.from_id) : l.from_id;
      std::string to_id = to_member ? copies.at(l.to_id) : l.to_id;
      // The other end may be a tombstone (a deleted thought or reference): that dead end stays
      // behind instead of failing the whole move.
      QM_TRY_ASSIGN(bool from_live, link_end_is_live(tx.conn, from_type, from_id));
      QM_TRY_ASSIGN(bool to_live, link_end_is_live(tx.conn, to_type, to_id));
      if (!from_live || !to_live) continue;
      QM_TRY(add_link(tx, from_type, from_id, to_type, to_id, l.relation, l.note));
    }
  }
  return copies;
}

CoreResult<Entry> move_entry(store::Store& store, std::string_view id,
                             std::string_view target_context_id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Entry> {
    QM_TRY_ASSIGN(Entry thought, get_entry(tx.conn, id));
    // Comes before the check for an earlier move, so asking for the thought's own context returns
    // it unchanged even when it carries a stamp.
    if (thought.context_id == target_context_id) return thought;
    QM_TRY(ensure_not_moved(thought.moved_to));
    QM_TRY(ensure_context_writable(tx.conn, target_context_id));
    // Thoughts moved earlier are kept out, so they hold on to their own stamp and are not copied a
    // second time.
    QM_TRY_ASSIGN(std::vector<MoveGroupItem> group,
                  collect_move_group(tx.conn, thought,
                                     [](const Entry& e) { return !e.moved_to.has_value(); }));
    QM_TRY_ASSIGN(CopyMap copies, copy_move_group(tx, group, target_context_id));
    // Every member gets the same target and the same time, which is what restore_moved_entry
    // matches on later.
    QM_TRY(stamp_group(tx, group, std::string(target_context_id), tx.at));
    return get_entry(tx.conn, copies.at(thought.id));
  });
}

// Can be called on any member of a moved group, not just its root: it first climbs to the top and
// then gathers downwards from there. The copies in the target are left as they are.
CoreResult<Entry> restore_moved_entry(store::Store& store, std::string_view id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Entry> {
    QM_TRY_ASSIGN(Entry current, get_entry(tx.conn, id));
    if (!current.moved_to) return current;

    // One step up: the live parent or an answered thought in the same context with exactly the
    // same stamp. If B went at time 100 and its parent A at 200, the climb from B stops at B, and
    // A's stamp is left alone. Where several thoughts qualify, the oldest is taken.
    static const std::string up_sql =
        std::string("SELECT ") + store::kEntryColumns +
        " FROM entries WHERE deleted_at IS NULL AND context_id = ?2 AND moved_to = ?3 AND "
        "moved_at = ?4 AND (id = (SELECT parent_id FROM entries WHERE id = ?1) OR id IN (SELECT "
        "to_id FROM links WHERE from_type = 'entry' AND from_id = ?1 AND to_type = 'entry' AND "
        "relation = 'answers' AND deleted_at IS NULL)) ORDER BY created_at, rid LIMIT 1";
    std::unordered_set<std::string> seen;
    // The insert fails on an id met before, which ends the climb when thoughts answer each other
    // in a circle.
    while (seen.insert(current.id).second) {
      QM_TRY_ASSIGN(std::vector<Entry> next, select_entries(tx.conn, up_sql,
                                                            {current.id, current.context_id,
                                                             store::sql_opt(current.moved_to),
                                                             store::sql_opt(current.moved_at)}));
      if (next.empty()) break;
      current = std::move(next.front());
    }

    const Entry top = current;
    // Here the stamp decides who is admitted, so thoughts beneath the top that went in another
    // move keep theirs.
    QM_TRY_ASSIGN(std::vector<MoveGroupItem> group,
                  collect_move_group(tx.conn, top, [&top](const Entry& e) {
                    return e.moved_to == top.moved_to && e.moved_at == top.moved_at;
                  }));
    QM_TRY(stamp_group(tx, group, std::nullopt, std::nullopt));
    return get_entry(tx.conn, top.id);
  });
}

}  // namespace qm::services
