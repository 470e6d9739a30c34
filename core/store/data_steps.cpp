/*
 * Upgrade steps that rewrite stored data: scratchpads become thoughts, notebooks get links to
 * their thoughts, status fields leave the revision history, and the entries table accepts one more
 * kind. The notebook step comes in two halves: migrate_notebooks_before collects pairs and table
 * fingerprints, and migrate_notebooks_after uses the pairs, drops the old column and compares
 * fingerprints taken again. None of the steps begins or commits a transaction, so a failure midway
 * is undone only if the caller holds one and rolls it back.
 */
#include "store/data_steps.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>

#include "store/revisions.h"
#include "store/title.h"
#include "store/tx.h"

namespace qm::store {

namespace {

// Lets unique_ptr free the digest context on the early returns of a failed step as well.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The low byte goes first whatever the machine's own order: 258 becomes 2, 1 and six zeros. A
// digest therefore does not depend on the processor.
void put_u64_le(unsigned char* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Writes the type, the length and then the bytes. Without the length the neighbours "ab", "c" and
// "a", "bc" would feed the same bytes. Empty values skip the second update, since SQLite may give
// a null pointer for them.
void feed_sized(EVP_MD_CTX* md, unsigned char type, const void* data, size_t n) {
  unsigned char head[9];
  head[0] = type;
  put_u64_le(head + 1, n);
  EVP_DigestUpdate(md, head, sizeof head);
  if (n > 0) EVP_DigestUpdate(md, data, n);
}

// Only builds the error. Its words "nothing was changed" rest on the caller rolling back what the
// step has written.
CoreError notebook_check_failed(std::string_view reason) {
  return CoreError::invalid("the notebook upgrade did not check out (" + std::string(reason) +
                            "); nothing was changed");
}

bool same(const TableFingerprint& a, const TableFingerprint& b) {
  return a.rows == b.rows && a.digest == b.digest;
}

// The columns are those the upgrade must leave alone. entry_id is absent because it is dropped,
// and title because migrate_notebooks_after writes it; with either one the two fingerprints could
// not match. ORDER BY fixes the order of the rows, on which the digest depends.
constexpr const char* kF1 =
    "SELECT rid, id, created_at, updated_at, deleted_at, rev, origin_kind, origin_identity FROM "
    "explorations ORDER BY rid";
// parent_id is not among the columns; migrate_notebooks_after checks it with a count of its own.
constexpr const char* kF2 =
    "SELECT rid, id, exploration_id, title, body, position, created_at, updated_at, deleted_at, "
    "rev, origin_kind, origin_identity\nFROM exploration_notes ORDER BY rid";
constexpr const char* kF3 =
    "SELECT rowid, id, note_id, rev, title, body, device_id, actor_kind, actor_identity, "
    "created_at\nFROM exploration_note_revisions ORDER BY rowid";

}  // namespace

// Runs the query and feeds each value of each row to SHA-256 as a type byte followed by its
// content. No mark is needed between rows, because the number of columns is the same throughout
// and each value shows where it ends. An empty result gives 0 rows and the digest of no input.
CoreResult<TableFingerprint> table_fingerprint(Connection& c, std::string_view sql) {
  QM_TRY_ASSIGN(Statement st, c.prepare(sql));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    return fail(CoreError::io("the SHA-256 digest could not be started"));
  }
  TableFingerprint fp;
  // The raw handle is used because the typed reads of Statement fail on an unexpected storage
  // class or invalid UTF-8, while a fingerprint has to cover whatever is stored.
  sqlite3_stmt* s = st.raw();
  for (;;) {
    QM_TRY_ASSIGN(bool more, st.step());
    if (!more) break;
    ++fp.rows;
    int n = sqlite3_column_count(s);
    for (int i = 0; i < n; ++i) {
      switch (sqlite3_column_type(s, i)) {
        case SQLITE_NULL: {
          // NULL is the single byte 0, which sets it apart from an empty text: that is the byte 3
          // and a length of 0.
          unsigned char z = 0;
          EVP_DigestUpdate(md.get(), &z, 1);
          break;
        }
        case SQLITE_INTEGER: {
          unsigned char b[9];
          b[0] = 1;
          // The cast keeps the bit pattern, so negative numbers are hashed in two's complement.
          put_u64_le(b + 1, static_cast<uint64_t>(sqlite3_column_int64(s, i)));
          EVP_DigestUpdate(md.get(), b, sizeof b);
          break;
        }
        case SQLITE_FLOAT: {
          double d = sqlite3_column_double(s, i);
          uint64_t bits;
          // Hashes the exact bits, not a printed form, so that no rounding can hide a change; 0.0
          // and -0.0 count as different.
          std::memcpy(&bits, &d, sizeof bits);
          unsigned char b[9];
          b[0] = 2;
          put_u64_le(b + 1, bits);
          EVP_DigestUpdate(md.get(), b, sizeof b);
          break;
        }
        case SQLITE_TEXT: {
          const unsigned char* t = sqlite3_column_text(s, i);
          size_t len = static_cast<size_t>(sqlite3_column_bytes(s, i));
          feed_sized(md.get(), 3, t, len);
          break;
        }
        // Blobs are what remains here, as the other four storage classes have their own cases.
        default: {
          const void* b = sqlite3_column_blob(s, i);
          size_t len = static_cast<size_t>(sqlite3_column_bytes(s, i));
          feed_sized(md.get(), 4, b, len);
          break;
        }
      }
    }
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), out, &len);
  // The raw digest, 32 bytes for SHA-256, not hexadecimal text.
  fp.digest.assign(reinterpret_cast<const char*>(out), len);
  return fp;
}

// Turns the scratchpad of each context that is not deleted into an open thought, then empties it.
// The new entry and the changed context both get a revision and a change log row. A second run
// finds nothing to do, because emptied scratchpads no longer match the query.
CoreStatus convert_scratchpads(Connection& c, const std::string& device_id) {
  const int64_t t = now_ms();
  struct Pad {
    std::string context_id;
    std::string text;
    int64_t created_at;
  };
  // All pads are read before the first write, since the loop below updates the very table this
  // query reads.
  std::vector<Pad> pads;
  {
    // trim() with one argument strips spaces only, so a scratchpad holding just a line break is
    // converted too. The text is copied untrimmed.
    QM_TRY_ASSIGN(Statement st, c.prepare("SELECT id, scratchpad, created_at FROM contexts WHERE "
                                          "deleted_at IS NULL AND trim(scratchpad) <> ''"));
    for (;;) {
      QM_TRY_ASSIGN(bool more, st.step());
      if (!more) break;
      Pad p;
      QM_TRY_ASSIGN(p.context_id, st.text(0));
      QM_TRY_ASSIGN(p.text, st.text(1));
      QM_TRY_ASSIGN(p.created_at, st.i64(2));
      pads.push_back(std::move(p));
    }
  }

  for (const Pad& pad : pads) {
    std::string id = new_id();
    // The thought keeps the context's creation time, while updated_at is the time of the upgrade.
    QM_TRY(
        c.execute("INSERT INTO entries(id, context_id, kind, body, rationale, state, created_at, "
                  "updated_at)\nVALUES (?1, ?2, 'thought', ?3, '', 'open', ?4, ?5)",
                  {id, pad.context_id, pad.text, pad.created_at, t}));
    EntryRevisionInput thought{"thought",    pad.text, "",    "open",
                               std::nullopt, false,    false, std::nullopt};
    QM_TRY(record_revision(c, t, device_id, nullptr, "entry", id, 1, entry_revision_fields(thought),
                           std::nullopt));
    QM_TRY(append_change_log_row(c, t, nullptr, "entry", id, "put", 1));
    QM_TRY(
        c.execute("UPDATE contexts SET scratchpad = '', updated_at = ?2, rev = rev + 1 WHERE "
                  "id = ?1",
                  {pad.context_id, t}));

    ContextRevisionInput ctx;
    int64_t rev = 0;
    {
      // Read back after the UPDATE, so that the revision shows the empty scratchpad and the raised
      // number: a context at rev 4 is recorded and logged as rev 5. A status other than completed
      // or abandoned comes out as NULL and leaves finished unset.
      QM_TRY_ASSIGN(Statement st,
                    c.prepare("SELECT id, parent_id, title, description, CASE WHEN status IN "
                              "('completed', 'abandoned') THEN status END, current_state, "
                              "next_action, scratchpad, outcome, last_active_at, created_at, "
                              "updated_at, rev FROM contexts WHERE id = ?1"));
      QM_TRY(st.bind_all({pad.context_id}));
      QM_TRY_ASSIGN(bool found, st.step());
      if (!found) return fail(CoreError::db(kNoRows));
      QM_TRY_ASSIGN(ctx.parent_id, st.opt_text(1));
      QM_TRY_ASSIGN(ctx.title, st.text(2));
      QM_TRY_ASSIGN(ctx.description, st.text(3));
      QM_TRY_ASSIGN(ctx.finished, st.opt_text(4));
      QM_TRY_ASSIGN(ctx.current_state, st.text(5));
      QM_TRY_ASSIGN(ctx.next_action, st.text(6));
      QM_TRY_ASSIGN(ctx.scratchpad, st.text(7));
      QM_TRY_ASSIGN(ctx.outcome, st.text(8));
      QM_TRY_ASSIGN(rev, st.i64(12));
    }
    QM_TRY(record_revision(c, t, device_id, nullptr, "context", pad.context_id, rev,
                           context_revision_fields(ctx), std::nullopt));
    QM_TRY(append_change_log_row(c, t, nullptr, "context", pad.context_id, "put", rev));
  }
  return {};
}

// Has to run while explorations still has its entry_id column, because migrate_notebooks_after
// drops it and then depends on the pairs kept here. It writes nothing.
CoreResult<NotebookMigration> migrate_notebooks_before(Connection& c) {
  NotebookMigration state;
  {
    // Deleted notebooks are included, as they need a link too. A NULL entry_id is a type error in
    // text(1) and stops the upgrade.
    QM_TRY_ASSIGN(Statement st, c.prepare("SELECT id, entry_id FROM explorations ORDER BY rid"));
    for (;;) {
      QM_TRY_ASSIGN(bool more, st.step());
      if (!more) break;
      QM_TRY_ASSIGN(std::string notebook, st.text(0));
      QM_TRY_ASSIGN(std::string thought, st.text(1));
      state.pairs.emplace_back(std::move(notebook), std::move(thought));
    }
  }
  QM_TRY_ASSIGN(state.f1, table_fingerprint(c, kF1));
  QM_TRY_ASSIGN(state.f2, table_fingerprint(c, kF2));
  QM_TRY_ASSIGN(state.f3, table_fingerprint(c, kF3));
  return state;
}

// Writes the link, the title and two change log rows for each pair, removes the old column, and
// then checks the result against the state from before. It needs the exact state returned by
// migrate_notebooks_before, with no other change to these tables in between.
CoreStatus migrate_notebooks_after(Connection& c, const std::string& device_id,
                                   const NotebookMigration& state) {
  (void)device_id;  // the links and titles carry no device
  const int64_t t = now_ms();
  for (const auto& [notebook, thought] : state.pairs) {
    std::string link_id = new_id();
    // The link takes both of its times and its origin from the notebook, not from the upgrade.
    QM_TRY(c.execute(
        "INSERT INTO exploration_thought_links(id, exploration_id, thought_id, created_at, "
        "updated_at, origin_kind, origin_identity)\nSELECT ?1, id, ?3, created_at, created_at, "
        "origin_kind, origin_identity FROM explorations WHERE id = ?2",
        {link_id, notebook, thought}));
    QM_TRY(append_change_log_row(c, t, nullptr, "exploration_link", link_id, "put", 1));
    // A body that is NULL gives a title made from "", but a thought whose row is missing ends the
    // step with the error for no rows.
    QM_TRY_ASSIGN(std::optional<std::string> body,
                  query_opt_text(c, "SELECT body FROM entries WHERE id = ?1", {thought}));
    std::string title = title_from_text(body.value_or(""));
    // rev and updated_at are left alone on purpose: both are in kF1, and touching them would make
    // the later comparison fail.
    QM_TRY(c.execute("UPDATE explorations SET title = ?2 WHERE id = ?1", {notebook, title}));
    int64_t rev = 0;
    bool deleted = false;
    {
      QM_TRY_ASSIGN(Statement st, c.prepare("SELECT rev, deleted_at IS NOT NULL FROM "
                                            "explorations WHERE id = ?1"));
      QM_TRY(st.bind_all({notebook}));
      QM_TRY_ASSIGN(bool found, st.step());
      if (!found) return fail(CoreError::db(kNoRows));
      QM_TRY_ASSIGN(rev, st.i64(0));
      QM_TRY_ASSIGN(deleted, st.boolean(1));
    }
    // A deleted notebook is logged as a delete, so the log row agrees with the state of its row.
    QM_TRY(append_change_log_row(c, t, nullptr, "exploration", notebook, deleted ? "delete" : "put",
                                 rev));
  }
  // The index goes first, because SQLite refuses to drop a column that an index uses.
  QM_TRY(
      c.exec_batch("DROP INDEX explorations_by_entry; ALTER TABLE explorations DROP COLUMN "
                   "entry_id;"));

  for (const auto& [notebook, thought] : state.pairs) {
    QM_TRY_ASSIGN(int64_t n, query_i64(c,
                                       "SELECT COUNT(*) FROM exploration_thought_links WHERE "
                                       "exploration_id = ?1 AND thought_id = ?2 AND deleted_at "
                                       "IS NULL",
                                       {notebook, thought}));
    if (n != 1) return fail(notebook_check_failed("a notebook lost the link to its thought"));
  }
  QM_TRY_ASSIGN(int64_t links, query_i64(c, "SELECT COUNT(*) FROM exploration_thought_links"));
  // The loop above proved one live link per pair; this total, which counts deleted links too,
  // rules out extra ones. With 3 notebooks the table must hold exactly 3 rows.
  if (links != static_cast<int64_t>(state.pairs.size())) {
    return fail(notebook_check_failed("the number of links differs from the number of notebooks"));
  }
  QM_TRY_ASSIGN(TableFingerprint f1, table_fingerprint(c, kF1));
  if (!same(f1, state.f1)) return fail(notebook_check_failed("a notebook changed"));
  QM_TRY_ASSIGN(TableFingerprint f2, table_fingerprint(c, kF2));
  if (!same(f2, state.f2)) return fail(notebook_check_failed("a note changed"));
  QM_TRY_ASSIGN(int64_t moved, query_i64(c,
                                         "SELECT COUNT(*) FROM exploration_notes WHERE "
                                         "parent_id IS NOT NULL"));
  if (moved != 0) return fail(notebook_check_failed("a note was moved"));
  QM_TRY_ASSIGN(TableFingerprint f3, table_fingerprint(c, kF3));
  if (!same(f3, state.f3)) return fail(notebook_check_failed("the history of a note changed"));
  {
    QM_TRY_ASSIGN(Statement st, c.prepare("PRAGMA foreign_key_check"));
    QM_TRY_ASSIGN(bool broken, st.step());
    if (broken) return fail(notebook_check_failed("a reference is broken"));
  }
  return {};
}

// Takes status and status_note out of the stored context revisions and drops revisions that no
// longer differ from the one kept before them. The two triggers forbid UPDATE and DELETE on the
// table, so they are removed for the duration and created again at the end.
CoreStatus remove_status_history(Connection& c, const std::string& device_id) {
  (void)device_id;  // rewrites stored revisions only; no new row carries a device
  QM_TRY(c.exec_batch("DROP TRIGGER revisions_no_update; DROP TRIGGER revisions_no_delete;"));
  struct Row {
    std::string id;
    std::string entity_id;
    std::string data;
  };
  std::vector<Row> rows;
  {
    // The order puts the revisions of one context together, oldest first, with rowid settling
    // equal times. The comparison with the previous kept revision relies on it.
    QM_TRY_ASSIGN(Statement st,
                  c.prepare("SELECT id, entity_id, parent_id, data FROM revisions WHERE "
                            "entity_type = 'context' ORDER BY entity_id, created_at, rowid"));
    for (;;) {
      QM_TRY_ASSIGN(bool more, st.step());
      if (!more) break;
      Row r;
      QM_TRY_ASSIGN(r.id, st.text(0));
      QM_TRY_ASSIGN(r.entity_id, st.text(1));
      QM_TRY_ASSIGN(r.data, st.text(3));
      rows.push_back(std::move(r));
    }
  }

  struct Removal {
    std::string removed;
    std::string kept;
  };
  std::vector<Removal> removals;
  std::optional<std::string> kept_id;
  FieldMap kept_map;
  // Points into rows, which is not changed any more once this loop runs.
  const std::string* current = nullptr;
  for (const Row& r : rows) {
    // A new context starts with nothing kept, so its first revision is never removed, even if it
    // equals the last one of the context before.
    if (!current || *current != r.entity_id) {
      kept_id.reset();
      kept_map.clear();
      current = &r.entity_id;
    }
    auto parsed = parse_field_map(r.data);
    if (!parsed.ok()) return fail(std::move(parsed).error());
    FieldMap map = std::move(parsed).value();
    bool had_status = false;
    std::optional<std::string> status;
    if (auto it = map.find("status"); it != map.end()) {
      status = it->second;
      map.erase(it);
      had_status = true;
    }
    if (auto it = map.find("status_note"); it != map.end()) {
      map.erase(it);
      had_status = true;
    }
    // The two final states live on as the field finished; other statuses vanish.
    if (status && (*status == "completed" || *status == "abandoned")) map["finished"] = *status;
    // Say A, B and C share a title and differ in status, with only C completed. A is kept without
    // its status, B then equals A and is marked for removal, and C is kept because it gained
    // finished. kept_id stays at A while B is skipped, so a run of duplicates points to one kept
    // revision.
    if (kept_id && map == kept_map) {
      removals.push_back({r.id, *kept_id});
      continue;
    }
    // Revisions that had neither field keep their stored text byte for byte.
    if (had_status) {
      QM_TRY(
          c.execute("UPDATE revisions SET data = ?2 WHERE id = ?1", {r.id, write_field_map(map)}));
    }
    kept_id = r.id;
    kept_map = std::move(map);
  }

  for (const Removal& rm : removals) {
    // Children move to the kept revision before the row goes, or they would name a parent that no
    // longer exists. In the case of A, B and C, a C whose parent was B now has A. A kept revision
    // is not itself on the list, so the order of removals does not matter.
    QM_TRY(c.execute("UPDATE revisions SET parent_id = ?2 WHERE parent_id = ?1",
                     {rm.removed, rm.kept}));
    QM_TRY(c.execute("DELETE FROM revisions WHERE id = ?1", {rm.removed}));
  }

  // The same definitions as the initial schema writes, so that an upgraded vault's schema reads
  // like a new one's.
  QM_TRY(
      c.exec_batch("CREATE TRIGGER revisions_no_update\n"
                   "BEFORE UPDATE ON revisions\n"
                   "BEGIN\n"
                   "  SELECT RAISE(ABORT, 'revisions are append-only');\n"
                   "END;\n"
                   "CREATE TRIGGER revisions_no_delete\n"
                   "BEFORE DELETE ON revisions\n"
                   "BEGIN\n"
                   "  SELECT RAISE(ABORT, 'revisions are append-only');\n"
                   "END;"));
  return {};
}

// Widens the CHECK on kind by editing the table's stored SQL in sqlite_master, as ALTER TABLE has
// no general way to replace such a constraint and a rebuild would copy the table. The rows can
// stay as they are, because the new list accepts each kind the old one did.
CoreStatus allow_fact_kind(Connection& c, const std::string& device_id) {
  (void)device_id;  // edits the stored table definition only
  static constexpr std::string_view kOld =
      "CHECK (kind IN ('thought','observation','question','decision','insight','action'))";
  static constexpr std::string_view kNew =
      "CHECK (kind IN ('thought','observation','question','decision','insight','action','fact'))";

  QM_TRY_ASSIGN(std::optional<std::string> def,
                query_opt_text(c,
                               "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = "
                               "'entries'"));
  std::string sql = def.value_or("");
  size_t count = 0;
  size_t at = std::string::npos;
  for (size_t p = sql.find(kOld); p != std::string::npos; p = sql.find(kOld, p + 1)) {
    if (count++ == 0) at = p;
  }
  // The old text must occur exactly once, so that the replacement is sure to hit the right place.
  // After a completed run it occurs 0 times, as 'action' is then followed by 'fact', and a second
  // run ends here before anything is written.
  if (count != 1) {
    return fail(CoreError::invalid(
        "upgrade to version 18: the thoughts table is not as expected, so it was left as it is"));
  }
  QM_TRY_ASSIGN(int64_t schema_version, query_i64(c, "PRAGMA schema_version"));
  QM_TRY(c.exec_batch("PRAGMA writable_schema = 1"));
  sql.replace(at, kOld.size(), kNew);
  // The result is kept and not returned at once, so that writable_schema is switched off again
  // even when the UPDATE fails.
  auto changed = c.execute(
      "UPDATE sqlite_master SET sql = ?1 WHERE type = 'table' AND name = 'entries'", {sql});
  QM_TRY(c.exec_batch("PRAGMA writable_schema = 0"));
  if (!changed.ok()) return fail(std::move(changed).error());
  if (changed.value() != 1) {
    return fail(
        CoreError::invalid("upgrade to version 18: the thoughts table could not be changed"));
  }
  // The schema version is a number of ours, not outside input.
  QM_TRY(c.exec_batch("PRAGMA schema_version = " + std::to_string(schema_version + 1)));
  return {};
}

}  // namespace qm::store
