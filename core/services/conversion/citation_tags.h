#pragma once
// Citation tags: every item of a conversion's material carries a tag such as t12 (a letter c,
// n, r or t and digits), and the model cites them in square brackets, alone or in groups
// ([t12], [t3, t7], [n3; c1]). A request may show the model compact local tags of its own and
// have them translated back; the same rewriting serves both ways.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::services {

struct TagGroup {
  std::vector<std::string> tags;  // in the order written
  size_t begin = 0;               // the byte offset of its "["
  size_t end = 0;                 // the byte offset just after its "]"
};

// From a tag to the tag that replaces it.
using TagMap = std::map<std::string, std::string, std::less<>>;

// A letter c, n, r or t followed by one or more ASCII digits, and nothing else.
bool is_citation_tag(std::string_view s);

// The tag groups in text order. The text between the brackets is at most 400 bytes and holds no
// line feed; a bracketed text followed by "(" is a Markdown link and never a group.
std::vector<TagGroup> find_tag_groups(std::string_view text);

struct StrippedText {
  std::string text;
  std::vector<std::string> tags;  // distinct, in order of first appearance
};
// The text without its tag groups (and the spaces and tabs written just before each).
StrippedText strip_tags(std::string_view text);

struct RewrittenText {
  std::string text;
  uint64_t dropped = 0;  // citations the map did not hold
};
// Every tag of every group mapped; unmapped tags are dropped and counted, a tag mapped twice in
// one group is written once, and a group left empty goes with the spaces before it.
RewrittenText rewrite_tags(std::string_view text, const TagMap& map);

// Local tags keep the letter of the tag they replace and number each letter from 1 in the order
// the tags are first met; a tag met again keeps its first local tag; empty tags are skipped.
TagMap number_local_tags(std::span<const std::string> tags);
// The tags of the texts' groups, each distinct tag once, in order.
std::vector<std::string> tags_in_texts(std::span<const std::string> texts);
// For the way back: local tag to scope tag.
TagMap invert_tag_map(const TagMap& map);

}  // namespace qm::services
