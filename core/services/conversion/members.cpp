/*
 * Restores each complete reply to the scope's own tags and strips the citations its request had no
 * material for. read_members makes one pass over the rows: it decodes what a row carried, collects
 * the tags this allows, undoes the local numbering and filters the text. The results go into maps
 * that later rows look up, so a request has to come after those whose outputs it carried.
 */
#include "services/conversion/members.h"

#include <set>

#include "json/json.h"
#include "services/conversion/record_json.h"

namespace qm::services {

// Found by the record reader through the type.
record_json::Decoded<void> read_value(const json::Value& v, Members& out);
record_json::Decoded<void> read_value(const json::Value& v, Members& out) {
  const record_json::Member members[] = {record_json::optional_field("units", out.units),
                                         record_json::optional_field("chunks", out.chunks)};
  return record_json::read_record(v, "Members", members);
}

namespace {

// The tags of the items that the units' item lines name, in unit and line order; units and
// items outside the scope add nothing.
std::vector<std::string> unit_tags(const Scope& scope, std::span<const uint64_t> units) {
  std::vector<std::string> tags;
  for (uint64_t u : units) {
    if (u >= scope.units.size()) continue;
    for (const Line& line : scope.units[u].lines) {
      const auto* item = std::get_if<ItemLine>(&line);
      if (item && item->item < scope.items.size()) tags.push_back(scope.items[item->item].tag);
    }
  }
  return tags;
}

std::vector<std::string> member_outputs(const Members& members, const ChunkOutputs& outputs) {
  std::vector<std::string> texts;
  for (const std::string& id : members.chunks) {
    auto it = outputs.find(id);
    texts.push_back(it == outputs.end() ? std::string() : it->second);
  }
  return texts;
}

}  // namespace

Members read_members_json(std::string_view text) {
  auto parsed = record_json::parse_one<Members>(text);
  // A failed parse yields fresh, empty members, so nothing half-read is used.
  return parsed.ok() ? std::move(parsed).value() : Members{};
}

TagMap request_tag_numbering(const Scope& scope, store::ChunkStage stage, const Members& members,
                             const ChunkOutputs& outputs) {
  // An empty map must not be used for rewriting, since citations missing from the map are dropped.
  // read_members therefore checks the version and treats the writing stage apart.
  if (scope.v < 2) return {};
  switch (stage) {
    case store::ChunkStage::Map:
      return number_local_tags(unit_tags(scope, members.units));
    case store::ChunkStage::Reduce:
      return number_local_tags(tags_in_texts(member_outputs(members, outputs)));
    case store::ChunkStage::Write:
      return {};
  }
  return {};
}

MembersRead read_members(const Scope& scope, std::span<const ChunkRow> chunks) {
  MembersRead out;
  for (const ChunkRow& row : chunks) {
    if (row.status != store::ChunkStatus::Complete) continue;
    const Members members = read_members_json(row.members);

    std::set<std::string, std::less<>> allowed;
    for (std::string& tag : unit_tags(scope, members.units)) allowed.insert(std::move(tag));
    for (const std::string& id : members.chunks) {
      // A merge may cite only what its members still cite after cleaning: members keeping {a, b}
      // and {b} allow {a, b}.
      if (auto it = out.kept.find(id); it != out.kept.end())
        allowed.insert(it->second.begin(), it->second.end());
    }

    std::string text = row.output;
    if (row.stage == store::ChunkStage::Write) {
      allowed.insert("c1");
    } else if (scope.v >= 2) {
      // Translation has to come before the filter below, because `allowed` holds scope tags while
      // the reply uses local ones. Citations lost in either pass add to the same count.
      RewrittenText back = rewrite_tags(
          text, invert_tag_map(request_tag_numbering(scope, row.stage, members, out.outputs)));
      text = std::move(back.text);
      out.dropped += back.dropped;
    }
    // Keeping a tag is mapping it to itself; every other citation goes and is counted.
    TagMap keep;
    for (const std::string& tag : allowed) keep.emplace(tag, tag);
    RewrittenText cleaned = rewrite_tags(text, keep);
    out.dropped += cleaned.dropped;
    const std::string one[] = {cleaned.text};
    // Read from the cleaned text, so a tag that was allowed but not cited is not passed on to
    // later merges.
    out.kept[row.id] = tags_in_texts(one);
    out.outputs[row.id] = std::move(cleaned.text);
  }
  return out;
}

}  // namespace qm::services
