#pragma once
// Writing links: the name-based id of a (from, relation, to) triple, adding (or reviving) and
// removing, and the list of a context's links.
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "services/entries/link_record.h"
#include "store/codecs.h"
#include "store/connection.h"
#include "store/store.h"
#include "store/tx.h"

namespace qm::services {

using store::EntityType;
using store::Relation;

inline constexpr const char* kSelfLink = "cannot link something to itself";

// The input of link_add.
struct NewLink {
  EntityType from_type = EntityType::Context;
  std::string from_id;
  EntityType to_type = EntityType::Context;
  std::string to_id;
  Relation relation = Relation::Related;
  std::string note;
};

// The version-5 UUID of "{from_type}:{from_id}>{relation}>{to_type}:{to_id}" in the links'
// namespace; every stored link carries it, and a revival finds its row only by it.
std::string link_id(EntityType from_type, std::string_view from_id, Relation relation,
                    EntityType to_type, std::string_view to_id);

// Whether an end names a live row of its table; notebooks and notes are never linkable.
CoreResult<bool> link_end_is_live(store::Connection& c, EntityType type, std::string_view id);

// Adds the link, revives a removed one with the new note, or leaves a live one as it is.
CoreResult<Link> add_link(store::Tx& tx, EntityType from_type, std::string_view from_id,
                          EntityType to_type, std::string_view to_id, Relation relation,
                          std::string_view note);
CoreResult<Link> add_link(store::Store& store, const NewLink& input);
// Tombstones a live link; NotFound "link {id}" otherwise.
CoreStatus remove_link(store::Store& store, std::string_view id);

// The live links touching the context or its live thoughts, each with both ends live.
CoreResult<std::vector<LinkView>> list_links_for_context(store::Store& store,
                                                         std::string_view context_id);

}  // namespace qm::services
