#pragma once
// A context's reference (a link, a file on the computer, a stored attachment or a piece of
// text): the record, its row mapping, its JSON form and its reads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "store/actor.h"
#include "store/codecs.h"
#include "store/connection.h"

namespace qm::services {

using store::RefKind;

// Fields in the order of store::kRefColumns, which is also the order of the JSON object.
struct Reference {
  std::string id;
  std::string context_id;
  RefKind kind = RefKind::Url;
  std::string title;
  std::string locator;  // the URL, the path, the text itself or the SHA-256 of the stored blob
  std::string note;
  std::optional<std::string> mime;
  std::optional<int64_t> size;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  int64_t rev = 0;
  std::optional<int64_t> width;  // as displayed, after the orientation is applied
  std::optional<int64_t> height;
  std::optional<int64_t> thumb_w;
  std::optional<int64_t> thumb_h;
  store::Origin origin;
};

// Maps one row of store::kRefColumns.
CoreResult<Reference> ref_row(const store::Statement& st);
// Every remaining row of a statement selecting store::kRefColumns (parameters bound).
CoreResult<std::vector<Reference>> collect_references(store::Statement& rows);

// The live reference; NotFound "reference {id}".
CoreResult<Reference> get_reference(store::Connection& c, std::string_view id);
// Every live reference of a context, oldest first.
CoreResult<std::vector<Reference>> live_references_of_context(store::Connection& c,
                                                              std::string_view context_id);

// One object with its 16 keys, nulls written out; a list is an array of them.
void write_reference(json::Writer& w, const Reference& r);
void write_references(json::Writer& w, const std::vector<Reference>& list);

}  // namespace qm::services
