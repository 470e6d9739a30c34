#pragma once
// A link as the program reads it, the description of its two ends as the user sees them, and
// the JSON of both. Every list of links shown (the stream, the threads, a context's links)
// goes through describe_link_endpoints.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core_error.h"
#include "json/json.h"
#include "store/actor.h"
#include "store/codecs.h"
#include "store/connection.h"

namespace qm::services {

struct Link {
  std::string id;
  store::EntityType from_type = store::EntityType::Context;
  std::string from_id;
  store::EntityType to_type = store::EntityType::Context;
  std::string to_id;
  store::Relation relation = store::Relation::Related;
  std::string note;
  int64_t created_at = 0;
  store::Origin origin;
};

struct LinkEnd {
  store::EntityType entity_type = store::EntityType::Context;
  std::string id;
  std::string label;
  std::optional<std::string> context_id;
  std::optional<std::string> kind;
};

struct LinkView {
  Link link;
  LinkEnd from;
  LinkEnd to;
};

// Maps one row of store::kLinkColumns.
CoreResult<Link> link_row(const store::Statement& st);
CoreResult<std::vector<Link>> collect_links(store::Statement& rows);

// A live thought as the end of a link.
LinkEnd entry_link_end(const std::string& id, std::string_view body,
                       std::optional<std::string> context_id, store::EntryKind kind);

// The links whose two ends are both live, in the given order, each end read once per call;
// `known` ends (rows the caller has just read) are taken as they are, without a statement.
CoreResult<std::vector<LinkView>> describe_link_endpoints(store::Connection& c,
                                                          const std::vector<Link>& links,
                                                          const std::vector<LinkEnd>& known = {});

// {"id","from_type","from_id","to_type","to_id","relation","note","created_at","origin"}
void write_link_json(json::Writer& w, const Link& l);
// [{"link","from","to"}, ...]
void write_link_views_json(json::Writer& w, const std::vector<LinkView>& views);
// The key "links" and the array of link views as the next member of an open object.
void write_links_field(json::Writer& w, const std::vector<LinkView>& views);

}  // namespace qm::services
