/*
 * Puts the text stored in a revision back onto the entry or context it belongs to.
 * restore_revision runs in one write_tx: it reads the revision, chooses a handler by entity type,
 * and the handler records the current state before passing a patched copy to write_entry or
 * write_context. Only text fields found in the revision are laid over that copy; the rest goes to
 * the writer as it is now.
 */
#include "services/entries/revision_restore.h"

#include "services/contexts/context_service.h"
#include "services/contexts/text.h"
#include "services/entries/entry_edit.h"
#include "services/entries/entry_service.h"
#include "store/codecs.h"
#include "store/revisions.h"
#include "store/tx.h"

namespace qm::services {

namespace {

struct StoredRevision {
  std::string entity_type;
  std::string entity_id;
  store::FieldMap data;
};

CoreResult<StoredRevision> read_revision(store::Connection& c, std::string_view id) {
  static const std::string sql =
      std::string("SELECT ") + store::kRevisionColumns + " FROM revisions WHERE id = ?1";
  auto r = store::query_opt_row(c, sql, {std::string(id)},
                                [](const store::Statement& st) -> CoreResult<StoredRevision> {
                                  // The indexes 1, 2 and 5 follow the column order of
                                  // kRevisionColumns, so a change to that list must be matched
                                  // here.
                                  StoredRevision out;
                                  QM_TRY_ASSIGN(out.entity_type, st.text(1));
                                  QM_TRY_ASSIGN(out.entity_id, st.text(2));
                                  QM_TRY_ASSIGN(std::string data, st.text(5));
                                  auto map = store::parse_field_map(data);
                                  if (!map.ok()) return fail(std::move(map).error());
                                  out.data = std::move(map).value();
                                  return out;
                                });
  return store::found_or(std::move(r), CoreError::not_found("revision " + std::string(id)));
}

// Null means the key is absent, which callers treat differently from a stored empty string. The
// pointer is into the map and lasts only as long as it does.
const std::string* value_of(const store::FieldMap& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

CoreStatus restore_entry(store::Tx& tx, const StoredRevision& rev) {
  QM_TRY_ASSIGN(Entry current, get_entry(tx.conn, rev.entity_id));
  // Has to come before write_entry: it keeps the text about to be replaced, under its current rev,
  // so that a restore can itself be undone.
  QM_TRY(
      store::record_revision(tx, "entry", current.id, current.rev, entry_revision_fields(current)));
  Entry next = current;
  // A missing or blank body leaves the current one in place, while a rationale is taken even when
  // empty.
  if (const std::string* body = value_of(rev.data, "body");
      body && !trim_white_space(*body).empty()) {
    next.body = *body;
  }
  if (const std::string* rationale = value_of(rev.data, "rationale")) next.rationale = *rationale;
  QM_TRY(write_entry(tx, current, std::move(next)));
  return {};
}

CoreStatus restore_context(store::Tx& tx, const StoredRevision& rev) {
  QM_TRY_ASSIGN(Context current, get_context(tx.conn, rev.entity_id));
  QM_TRY(store::record_revision(tx, "context", current.id, current.rev, context_fields(current)));
  Context next = current;
  if (const std::string* title = value_of(rev.data, "title");
      title && !trim_white_space(*title).empty()) {
    next.title = *title;
  }
  struct Field {
    const char* key;
    std::string Context::*member;
  };
  static constexpr Field kFields[] = {{"description", &Context::description},
                                      {"current_state", &Context::current_state},
                                      {"next_action", &Context::next_action},
                                      {"scratchpad", &Context::scratchpad},
                                      {"outcome", &Context::outcome}};
  // A stored empty outcome clears the current outcome; a revision without that key leaves it
  // alone. Only the title is guarded against blanks.
  for (const Field& f : kFields) {
    if (const std::string* v = value_of(rev.data, f.key)) next.*f.member = *v;
  }
  QM_TRY(write_context(tx, current, std::move(next)));
  return {};
}

}  // namespace

CoreStatus restore_revision(store::Store& store, std::string_view revision_id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    QM_TRY_ASSIGN(StoredRevision rev, read_revision(tx.conn, revision_id));
    if (rev.entity_type == "entry") return restore_entry(tx, rev);
    if (rev.entity_type == "context") return restore_context(tx, rev);
    // Nothing has been written when this is reached, so an unknown type changes no data.
    return fail(CoreError::invalid("cannot restore revisions of " + rev.entity_type));
  });
}

}  // namespace qm::services
