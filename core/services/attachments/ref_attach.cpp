/*
 * Turns raw bytes, files of the computer or a blob already stored into attachment rows of refs,
 * and tombstones reference rows. The ways in converge on insert_attachment, the one place here
 * that writes a new row. Blob and thumbnail go to disk before its transaction starts, so slow file
 * work stays out of the write; a refused insert can therefore leave files that no row names.
 * Errors travel up through QM_TRY, except thumbnail failures, which only cost the row its sizes.
 */
#include "services/attachments/ref_attach.h"

#include <optional>

#include "services/attachments/blob_store.h"
#include "services/attachments/path_name.h"
#include "services/attachments/sniff.h"
#include "services/attachments/thumbnail.h"
#include "services/contexts/context_service.h"
#include "services/contexts/text.h"
#include "store/revisions.h"
#include "store/tx.h"

namespace qm::services {

namespace {

// Kept as one optional group, so a row gets either its four size columns together or four nulls.
struct ImageSizes {
  int64_t width = 0;
  int64_t height = 0;
  int64_t thumb_w = 0;
  int64_t thumb_h = 0;
};

// Keeps the thumbnail and answers the sizes for the row; a thumbnail that cannot be made or
// written leaves the sizes out and the attachment goes ahead.
std::optional<ImageSizes> keep_thumbnail(store::Store& store, const std::string& digest,
                                         std::optional<Thumbnail> t) {
  if (!t) return std::nullopt;
  // The sizes are answered only once the JPEG is in place. A row left with a null width can still
  // get its sizes from reference_thumbnail when that makes the thumbnail.
  if (!write_thumbnail(store.thumbnails_dir, digest, t->jpeg).ok()) return std::nullopt;
  return ImageSizes{t->width, t->height, t->thumb_w, t->thumb_h};
}

// Writes the row, its change entry, its first revision and the context's touch inside one write_tx
// callback; the first step that fails ends the callback with its error.
CoreResult<Reference> insert_attachment(store::Store& store, std::string_view context_id,
                                        std::string_view name, const StoredBlob& blob,
                                        const std::string& mime,
                                        const std::optional<ImageSizes>& sizes,
                                        std::string_view note) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<Reference> {
    const std::string locator(trim_white_space(blob.sha256));
    if (locator.empty()) return fail(CoreError::invalid("a reference needs a location or text"));
    // Checked inside the transaction and before the insert, so the answer belongs to the same
    // write that adds the row.
    QM_TRY(ensure_context_writable(tx.conn, context_id));
    const std::string id = store::new_id();
    // Takes a pointer to a member so that the four size columns share one null case.
    auto opt = [&](int64_t ImageSizes::*field) -> store::SqlValue {
      if (!sizes) return store::sql_null();
      return (*sizes).*field;
    };
    // ?8 is bound once and used twice, so created_at and updated_at start out equal. The kind is a
    // literal, which is how 14 parameters fill 16 columns; a new column must keep this numbering
    // in step with the value list.
    QM_TRY(tx.conn.execute(
        "INSERT INTO refs (id, context_id, kind, title, locator, note, mime, size, created_at, "
        "updated_at, width, height, thumb_w, thumb_h, origin_kind, origin_identity) VALUES "
        "(?1, ?2, 'attachment', ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
        {id, std::string(context_id), std::string(name), locator, std::string(note), mime,
         static_cast<int64_t>(blob.size), tx.at, opt(&ImageSizes::width), opt(&ImageSizes::height),
         opt(&ImageSizes::thumb_w), opt(&ImageSizes::thumb_h),
         std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity}));
    // The insert names no rev, so the row is read back to learn it before the change and the
    // revision are recorded with that number.
    QM_TRY_ASSIGN(Reference r, get_reference(tx.conn, id));
    QM_TRY(store::record_change(tx, "ref", id, "put", r.rev));
    QM_TRY(store::record_revision(tx, "ref", id, r.rev,
                                  {{"locator", r.locator}, {"note", r.note}, {"title", r.title}}));
    QM_TRY(touch_context(tx, context_id));
    return r;
  });
}

// A stored file added under `name`: its type from its content or its name, and a thumbnail
// of an image read from the store.
CoreResult<Reference> add_stored(store::Store& store, std::string_view context_id,
                                 std::string_view name, const StreamedBlob& stored,
                                 std::string_view note) {
  std::optional<ImageSizes> sizes;
  // The head is enough to recognise an image; the thumbnail itself is made from the stored copy
  // rather than the source file, so it shows the content that the digest names.
  if (media::sniff_image(stored.head)) {
    auto path = blob_path(store.attachments_dir, stored.blob.sha256);
    if (path.ok()) {
      sizes = keep_thumbnail(store, stored.blob.sha256, make_thumbnail_from_file(*path));
    }
  }
  return insert_attachment(store, context_id, name, stored.blob,
                           media::attachment_mime(stored.head, name), sizes, note);
}

}  // namespace

CoreResult<Reference> add_references(store::Store& store, std::string_view context_id,
                                     std::string_view name, std::string_view bytes,
                                     std::string_view note) {
  QM_TRY_ASSIGN(StoredBlob blob, put_blob(store.attachments_dir, bytes));
  std::optional<ImageSizes> sizes;
  if (media::sniff_image(bytes)) sizes = keep_thumbnail(store, blob.sha256, make_thumbnail(bytes));
  // Cut to the same head length as a streamed file; substr simply gives fewer bytes when the
  // content is shorter.
  return insert_attachment(store, context_id, name, blob,
                           media::attachment_mime(bytes.substr(0, kHeadBytes), name), sizes, note);
}

CoreResult<std::vector<Reference>> add_attachments(store::Store& store, std::string_view context_id,
                                                   const std::vector<std::string>& paths) {
  std::vector<Reference> out;
  for (const std::string& path : paths) {
    // A path ending in ".." has no usable last component and falls back to the fixed name.
    const std::string name = last_path_component(path).value_or("attachment");
    QM_TRY_ASSIGN(StreamedBlob stored, put_blob_from_file(store.attachments_dir, path));
    // Each file has its own transaction. If the third of five fails, two rows remain, but the
    // caller receives the error and not the list of those two.
    QM_TRY_ASSIGN(Reference r, add_stored(store, context_id, name, stored, ""));
    out.push_back(std::move(r));
  }
  return out;
}

CoreResult<Reference> attach_blob(store::Store& store, std::string_view context_id,
                                  std::string_view digest, std::string_view name) {
  // Besides checking the digest, this yields the head from which add_stored takes the type.
  auto stored = verify_blob_file(store.attachments_dir, digest);
  if (!stored.ok()) return fail(CoreError::not_found("stored file " + std::string(digest)));
  std::string title(trim_white_space(name));
  if (title.empty()) title = "attachment";
  return add_stored(store, context_id, title, *stored, "");
}

CoreStatus delete_reference(store::Store& store, std::string_view id) {
  return store::write_tx(store, [&](store::Tx& tx) -> CoreStatus {
    // Only live rows are found, so deleting the same reference twice answers NotFound the second
    // time.
    QM_TRY_ASSIGN(Reference r, get_reference(tx.conn, id));
    // The row and the change entry must carry the same new number: a reference at rev 3 is stored,
    // and recorded as deleted, at rev 4.
    QM_TRY(
        tx.conn.execute("UPDATE refs SET deleted_at = ?2, updated_at = ?2, rev = ?3 WHERE id = ?1",
                        {r.id, tx.at, r.rev + 1}));
    QM_TRY(store::record_change(tx, "ref", r.id, "delete", r.rev + 1));
    QM_TRY(touch_context(tx, r.context_id));
    return {};
  });
}

}  // namespace qm::services
