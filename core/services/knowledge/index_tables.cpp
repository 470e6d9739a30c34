/*
 * Keeps the stored chunks of the semantic index in step with the notes. Stale notes are selected
 * with the text needed to chunk them, and the stored hashes show which chunks can keep their
 * vector. write_index_pass then stores the result, sweeps out notes that no longer qualify and
 * passes the touched note ids on to the rows held in memory. Both writing functions work inside
 * the caller's transaction and return at the first error, so a partial write is the caller's to
 * roll back.
 */
#include "services/knowledge/index_tables.h"

#include <cstring>
#include <set>

#include "services/knowledge/chunk_vectors.h"

namespace qm::services::knowledge {

namespace {

// The row at ordinal 0 stands for the whole note, since a pass writes a note's rows in one
// transaction with the same revisions. The notebook's revision counts because its title is part of
// the chunk text: a row stored at note 5, notebook 1 is stale once the notebook is at 2.
std::string stale_sql() {
  return std::string(
             "SELECT n.id, n.exploration_id, n.rev, x.rev, x.title, n.title, n.body"
             " FROM exploration_notes n JOIN explorations x ON x.id = n.exploration_id"
             " WHERE n.deleted_at IS NULL AND x.deleted_at IS NULL AND x.destination = 'knowledge'"
             " AND ") +
         kNoteHasText +
         " AND NOT EXISTS (SELECT 1 FROM knowledge_chunks k WHERE k.note_id = n.id"
         " AND k.ordinal = 0 AND k.model_id = ?1 AND k.note_rev = n.rev"
         " AND k.notebook_rev = x.rev)"
         " ORDER BY n.updated_at DESC, n.id LIMIT ?2";
}

// Answers the note of every row it deletes.
std::string sweep_sql() {
  // The conditions must match those in stale_sql. If the sweep were stricter, a note would be
  // indexed, deleted in the same pass and selected again the next time.
  return std::string(
             "DELETE FROM knowledge_chunks WHERE note_id NOT IN (SELECT n.id FROM"
             " exploration_notes n JOIN explorations x ON x.id = n.exploration_id"
             " WHERE n.deleted_at IS NULL AND x.deleted_at IS NULL AND x.destination = 'knowledge'"
             " AND ") +
         kNoteHasText + ") RETURNING note_id";
}

}  // namespace

std::string vector_blob(const std::vector<float>& v) {
  std::string out(v.size() * 4, '\0');
  for (size_t i = 0; i < v.size(); ++i) {
    uint32_t u;
    std::memcpy(&u, &v[i], 4);
    // Shifting puts the low byte first whatever the machine's own order: 1.0f, 0x3f800000, becomes
    // 00 00 80 3f, as chunk_value expects.
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<char>((u >> (8 * b)) & 0xff);
  }
  return out;
}

CoreResult<std::vector<StaleNote>> select_stale_notes(store::Connection& c,
                                                      const std::string& model_id, size_t limit) {
  // Never destroyed: the index worker may still run while the process exits.
  static const std::string* const sql = new std::string(stale_sql());
  QM_TRY_ASSIGN(store::Statement st, c.prepare(*sql));
  QM_TRY(st.bind_all({model_id, static_cast<int64_t>(limit)}));
  std::vector<StaleNote> out;
  for (;;) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    StaleNote n;
    QM_TRY_ASSIGN(n.note_id, st.text(0));
    QM_TRY_ASSIGN(n.notebook_id, st.text(1));
    QM_TRY_ASSIGN(n.note_rev, st.i64(2));
    QM_TRY_ASSIGN(n.notebook_rev, st.i64(3));
    QM_TRY_ASSIGN(n.notebook_title, st.text(4));
    QM_TRY_ASSIGN(n.note_title, st.text(5));
    QM_TRY_ASSIGN(n.body, st.text(6));
    out.push_back(std::move(n));
  }
  return out;
}

// Rows of another model are left out, so after a change of model the map is empty and
// chunk_needs_embedding asks for every chunk.
CoreResult<std::map<int64_t, std::string>> stored_hashes(store::Connection& c,
                                                         const std::string& note_id,
                                                         const std::string& model_id) {
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT ordinal, text_hash FROM knowledge_chunks WHERE note_id = ?1 AND "
                          "model_id = ?2"));
  QM_TRY(st.bind_all({note_id, model_id}));
  std::map<int64_t, std::string> out;
  for (;;) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    QM_TRY_ASSIGN(int64_t ordinal, st.i64(0));
    QM_TRY_ASSIGN(out[ordinal], st.text(1));
  }
  return out;
}

// Each note's vectors must have one entry per chunk, and each vector present must hold dims
// values, because neither is checked here.
CoreStatus write_index_pass(store::Tx& tx, const std::vector<IndexedNote>& notes,
                            const std::string& model_id, size_t dims, ChunkVectors* vectors) {
  for (const IndexedNote& n : notes) {
    // A note that shrinks from 5 chunks to 3 loses ordinals 3 and 4, and one without chunks loses
    // all its rows. This runs first because the UPDATE below does not look at the model: only rows
    // of this model may be left by then.
    QM_TRY(tx.conn.execute(
        "DELETE FROM knowledge_chunks WHERE note_id = ?1 AND (model_id <> ?2 OR ordinal >= ?3)",
        {n.note_id, model_id, static_cast<int64_t>(n.chunks.size())}));
    for (size_t i = 0; i < n.chunks.size(); ++i) {
      const auto ordinal = static_cast<int64_t>(i);
      if (n.vectors[i]) {
        QM_TRY(tx.conn.execute(
            "INSERT OR REPLACE INTO knowledge_chunks (note_id, ordinal, notebook_id, note_rev,"
            " notebook_rev, text_hash, model_id, dims, vector, embedded_at)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
            {n.note_id, ordinal, n.notebook_id, n.note_rev, n.notebook_rev,
             store::sha256_hex(n.chunks[i].text), model_id, static_cast<int64_t>(dims),
             store::Blob{vector_blob(*n.vectors[i])}, tx.at}));
      } else {
        // The stored vector and hash still fit the text, so only the revisions and the notebook
        // move. Without this the row at ordinal 0 would keep its old revisions and the note would
        // stay stale.
        QM_TRY(
            tx.conn.execute("UPDATE knowledge_chunks SET note_rev = ?3, notebook_rev = ?4,"
                            " notebook_id = ?5 WHERE note_id = ?1 AND ordinal = ?2",
                            {n.note_id, ordinal, n.note_rev, n.notebook_rev, n.notebook_id}));
      }
    }
  }
  static const std::string* const sweep = new std::string(sweep_sql());
  // The sweep answers one row per deleted chunk, so a note with 5 chunks comes back five times;
  // the set keeps it once, also when this pass has just written it.
  std::set<std::string> touched;
  for (const IndexedNote& n : notes) touched.insert(n.note_id);
  {
    QM_TRY_ASSIGN(store::Statement st, tx.conn.prepare(*sweep));
    for (;;) {
      QM_TRY_ASSIGN(bool row, st.step());
      if (!row) break;
      QM_TRY_ASSIGN(std::string note, st.text(0));
      touched.insert(std::move(note));
    }
  }
  QM_TRY(tx.conn.execute(
      "INSERT OR REPLACE INTO knowledge_index_meta (key, value) VALUES ('chunker', ?1)",
      {std::string(kChunkerVersion)}));
  QM_TRY(tx.conn.execute(
      "INSERT OR REPLACE INTO knowledge_index_meta (key, value) VALUES ('model', ?1)", {model_id}));
  // Placed after the sweep so that swept notes are read back with no rows left.
  if (vectors) QM_TRY(vectors->update_after_commit(tx, {touched.begin(), touched.end()}));
  return {};
}

// With the chunks gone, every qualifying note counts as stale again, and later passes fill the
// table anew. Clearing the held rows waits for the commit, so a rollback leaves them matching the
// table.
CoreStatus clear_index(store::Tx& tx, ChunkVectors* vectors) {
  QM_TRY(tx.conn.execute("DELETE FROM knowledge_chunks"));
  QM_TRY(tx.conn.execute("DELETE FROM knowledge_index_meta"));
  if (vectors) vectors->clear_after_commit(tx);
  return {};
}

}  // namespace qm::services::knowledge
