/*
 * Adds, removes and lists links between stored items. The id of a link is computed from its two
 * ends and its relation, so adding the same link again leads to the same row, which is inserted,
 * revived or left alone depending on its state. Writes run in a transaction and record a change
 * with the rev the row has afterwards. Listing collects the links under a read lock and lets
 * describe_link_endpoints drop those with an end that is no longer live.
 */
#include "services/entries/link_service.h"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "services/entries/row_exists.h"

namespace qm::services {

namespace {

// The namespace of link ids: stored links carry ids made with exactly these bytes.
constexpr std::array<unsigned char, 16> kLinkNamespace = {
    0x6f, 0x1d, 0x5e, 0x0a, 0x7b, 0x7c, 0x4a, 0x0e, 0x9d, 0x11, 0x4a, 0x6a, 0x3d, 0x2f, 0x9b, 0x01};

// Goes together with end_sql in link_record.cpp: a type given a statement here but not there could
// be linked, yet its links would be dropped from the lists.
const char* live_row_sql(EntityType type) {
  switch (type) {
    case EntityType::Context:
      return "SELECT 1 FROM contexts WHERE id = ?1 AND deleted_at IS NULL";
    case EntityType::Entry:
      return "SELECT 1 FROM entries WHERE id = ?1 AND deleted_at IS NULL";
    case EntityType::Capture:
      return "SELECT 1 FROM captures WHERE id = ?1 AND deleted_at IS NULL";
    case EntityType::Ref:
      return "SELECT 1 FROM refs WHERE id = ?1 AND deleted_at IS NULL";
    case EntityType::Checkpoint:
      return "SELECT 1 FROM checkpoints WHERE id = ?1 AND deleted_at IS NULL";
    case EntityType::Exploration:
    case EntityType::ExplorationNote:
      break;
  }
  return nullptr;
}

CoreError missing_end(EntityType type, std::string_view id) {
  return CoreError::not_found(std::string(store::code_of(type)) + " " + std::string(id));
}

// Does not test deleted_at. add_link calls it last, when the row exists and is live.
CoreResult<Link> read_link(store::Connection& c, std::string_view id) {
  static const std::string sql =
      std::string("SELECT ") + store::kLinkColumns + " FROM links WHERE id = ?1";
  return store::query_row(c, sql, {std::string(id)}, link_row);
}

}  // namespace

// Direction and relation are part of the name, the note is not. Swapping the ends or changing the
// relation gives another link, while a new note leads to the same row.
std::string link_id(EntityType from_type, std::string_view from_id, Relation relation,
                    EntityType to_type, std::string_view to_id) {
  std::string name;
  name.append(store::code_of(from_type));
  name.push_back(':');
  name.append(from_id);
  name.push_back('>');
  name.append(store::code_of(relation));
  name.push_back('>');
  name.append(store::code_of(to_type));
  name.push_back(':');
  name.append(to_id);

  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
  EVP_DigestUpdate(ctx.get(), kLinkNamespace.data(), kLinkNamespace.size());
  EVP_DigestUpdate(ctx.get(), name.data(), name.size());
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  // SHA-1 gives 20 bytes, of which the first 16 are used. The masks replace just the fixed bits:
  // 0xC3 in byte 6 becomes 0x53, and 0xFF in byte 8 becomes 0xBF.
  md[6] = static_cast<unsigned char>((md[6] & 0x0F) | 0x50);  // version 5
  md[8] = static_cast<unsigned char>((md[8] & 0x3F) | 0x80);  // RFC 4122 variant

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36 characters in
    // total.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0x0F]);
  }
  return out;
}

CoreResult<bool> link_end_is_live(store::Connection& c, EntityType type, std::string_view id) {
  const char* sql = live_row_sql(type);
  if (!sql) return false;
  return row_exists(c, sql, {std::string(id)});
}

CoreResult<Link> add_link(store::Tx& tx, EntityType from_type, std::string_view from_id,
                          EntityType to_type, std::string_view to_id, Relation relation,
                          std::string_view note) {
  if (from_type == to_type && from_id == to_id) return fail(CoreError::invalid(kSelfLink));
  // Both ends are tested before the row is looked up, so a removed link cannot be revived while
  // one of its ends is deleted.
  QM_TRY_ASSIGN(bool from_live, link_end_is_live(tx.conn, from_type, from_id));
  if (!from_live) return fail(missing_end(from_type, from_id));
  QM_TRY_ASSIGN(bool to_live, link_end_is_live(tx.conn, to_type, to_id));
  if (!to_live) return fail(missing_end(to_type, to_id));

  std::string id = link_id(from_type, from_id, relation, to_type, to_id);
  QM_TRY_ASSIGN(store::Statement st,
                tx.conn.prepare("SELECT deleted_at, rev FROM links WHERE id = ?1"));
  QM_TRY(st.bind_all({id}));
  QM_TRY_ASSIGN(bool found, st.step());
  if (!found) {
    QM_TRY(tx.conn.execute(
        "INSERT INTO links(id, from_type, from_id, to_type, to_id, relation, note, created_at, "
        "updated_at, origin_kind, origin_identity) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9, ?10)",
        {id, std::string(store::code_of(from_type)), std::string(from_id),
         std::string(store::code_of(to_type)), std::string(to_id), store::code_param(relation),
         std::string(note), tx.at, std::string(store::actor_kind_code(tx.actor.kind)),
         tx.actor.identity}));
    // The insert sets no rev, so the 1 given here has to equal the value a new row starts with.
    QM_TRY(store::record_change(tx, "link", id, "put", 1));
  } else {
    QM_TRY_ASSIGN(std::optional<int64_t> deleted_at, st.opt_i64(0));
    QM_TRY_ASSIGN(int64_t rev, st.i64(1));
    st = store::Statement();
    // A live link passes through untouched: the new note is ignored, rev does not move and no
    // change is recorded. A revival keeps the old created_at and origin.
    if (deleted_at) {
      QM_TRY(tx.conn.execute(
          "UPDATE links SET deleted_at = NULL, updated_at = ?2, rev = rev + 1, note = ?3 WHERE "
          "id = ?1",
          {id, tx.at, std::string(note)}));
      // rev was read before the update, so the row now holds rev + 1: a link added at 1 and
      // removed at 2 comes back at 3.
      QM_TRY(store::record_change(tx, "link", id, "put", rev + 1));
    }
  }
  return read_link(tx.conn, id);
}

CoreResult<Link> add_link(store::Store& store, const NewLink& input) {
  return store::write_tx(store, [&](store::Tx& tx) {
    return add_link(tx, input.from_type, input.from_id, input.to_type, input.to_id, input.relation,
                    input.note);
  });
}

CoreStatus remove_link(store::Store& store, std::string_view id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    auto rev = store::found_or(
        store::query_opt_row(tx.conn, "SELECT rev FROM links WHERE id = ?1 AND deleted_at IS NULL",
                             {std::string(id)},
                             [](const store::Statement& st) { return st.i64(0); }),
        CoreError::not_found("link " + std::string(id)));
    if (!rev.ok()) return fail(std::move(rev).error());
    QM_TRY(tx.conn.execute(
        "UPDATE links SET deleted_at = ?2, updated_at = ?2, rev = rev + 1 WHERE id = ?1",
        {std::string(id), tx.at}));
    QM_TRY(store::record_change(tx, "link", id, "delete", *rev + 1));
    return {};
  });
}

CoreResult<std::vector<LinkView>> list_links_for_context(store::Store& store,
                                                         std::string_view context_id) {
  static const std::string sql = [] {
    std::string cols =
        std::string("SELECT ") + store::kLinkColumns + " FROM links WHERE deleted_at IS NULL AND ";
    // UNION drops duplicates: a link between two thoughts of this context matches both the third
    // and the fourth select and is still listed once, which UNION ALL would not do. The closing
    // ORDER BY sorts the combined rows.
    return cols + "from_type = 'context' AND from_id = ?1 UNION " + cols +
           "to_type = 'context' AND to_id = ?1 UNION " + cols +
           "from_type = 'entry' AND from_id IN (SELECT id FROM entries WHERE context_id = ?1 AND "
           "deleted_at IS NULL) UNION " +
           cols +
           "to_type = 'entry' AND to_id IN (SELECT id FROM entries WHERE context_id = ?1 AND "
           "deleted_at IS NULL) ORDER BY created_at, id";
  }();
  // Held until the ends are described, so that the links and their ends are read under the same
  // lock.
  store::ReadLock lock(store);
  QM_TRY_ASSIGN(store::Statement st, lock.conn().prepare(sql));
  QM_TRY(st.bind_all({std::string(context_id)}));
  QM_TRY_ASSIGN(std::vector<Link> links, collect_links(st));
  st = store::Statement();
  return describe_link_endpoints(lock.conn(), links);
}

}  // namespace qm::services
