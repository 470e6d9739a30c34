#pragma once
// What each request of a conversion carried (its members: units of the plan and earlier
// requests' outputs) and what its reply may therefore cite. Reading the finished requests in
// order gives each output back in the scope's own tags, with every citation of material the
// request did not carry removed and counted.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/conversion/citation_tags.h"
#include "services/conversion/draft.h"
#include "services/conversion/scope.h"
#include "store/codecs.h"

namespace qm::services {

struct Members {
  std::vector<uint64_t> units;      // positions in the scope's units
  std::vector<std::string> chunks;  // ids of the requests whose outputs it carried
};

// The members column read leniently: a text that does not read as members is no members at
// all, so that a damaged row costs its citations, never the conversion.
Members read_members_json(std::string_view text);

using ChunkOutputs = std::map<std::string, std::string, std::less<>>;

// The local numbering a condensing or merge request showed the model (scope tag -> local tag):
// for a condensing request the tags of its units' items in order, for a merge request the tags
// its members' outputs cite. Empty for the writing request and for scopes before version 2.
TagMap request_tag_numbering(const Scope& scope, store::ChunkStage stage, const Members& members,
                             const ChunkOutputs& outputs);

struct MembersRead {
  ChunkOutputs outputs;  // the cleaned output of each complete request
  std::map<std::string, std::vector<std::string>, std::less<>> kept;  // tags it cites
  uint64_t dropped = 0;  // citations removed over all requests
};

// Complete requests only, in the order given (level, ordinal, attempt). Never fails.
MembersRead read_members(const Scope& scope, std::span<const ChunkRow> chunks);

}  // namespace qm::services
