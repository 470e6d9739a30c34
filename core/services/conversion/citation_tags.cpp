/*
 * Finds bracketed groups of citation tags in a text and strips, collects or translates them.
 * find_tag_groups alone decides what counts as a group; strip_tags and rewrite_tags copy the text
 * between the byte offsets it returns. number_local_tags builds a map that rewrite_tags can apply,
 * and invert_tag_map gives the one for the way back.
 */
#include "services/conversion/citation_tags.h"

#include <set>

namespace qm::services {

namespace {

constexpr size_t kMaxGroupBytes = 400;

bool is_separator(char c) {
  return c == ',' || c == ' ' || c == ';';
}

// The pieces between separators, empty pieces dropped.
std::vector<std::string> split_group(std::string_view inner) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < inner.size()) {
    while (i < inner.size() && is_separator(inner[i])) ++i;
    size_t start = i;
    while (i < inner.size() && !is_separator(inner[i])) ++i;
    if (i > start) out.emplace_back(inner.substr(start, i - start));
  }
  return out;
}

void drop_trailing_blanks(std::string& s, bool tabs) {
  while (!s.empty() && (s.back() == ' ' || (tabs && s.back() == '\t'))) s.pop_back();
}

}  // namespace

bool is_citation_tag(std::string_view s) {
  if (s.size() < 2) return false;
  char letter = s[0];
  if (letter != 'c' && letter != 'n' && letter != 'r' && letter != 't') return false;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

std::vector<TagGroup> find_tag_groups(std::string_view text) {
  std::vector<TagGroup> out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '[') {
      ++i;
      continue;
    }
    size_t close = text.find(']', i + 1);
    if (close == std::string_view::npos) {
      ++i;
      continue;
    }
    std::string_view inner = text.substr(i + 1, close - i - 1);
    if (inner.size() > kMaxGroupBytes || inner.find('\n') != std::string_view::npos) {
      ++i;
      continue;
    }
    std::vector<std::string> tags = split_group(inner);
    bool all_tags = !tags.empty();
    for (const std::string& t : tags) all_tags = all_tags && is_citation_tag(t);
    if (!all_tags || (close + 1 < text.size() && text[close + 1] == '(')) {
      // Moves on by one byte, not past the bracket's end, so a group inside a rejected stretch is
      // still found: in "[see [t3]" the first try reads "see [t3" and fails, the second starts at
      // the inner bracket and yields t3.
      ++i;
      continue;
    }
    out.push_back(TagGroup{std::move(tags), i, close + 1});
    i = close + 1;
  }
  return out;
}

StrippedText strip_tags(std::string_view text) {
  StrippedText out;
  std::set<std::string, std::less<>> seen;
  size_t at = 0;
  for (TagGroup& g : find_tag_groups(text)) {
    out.text.append(text.substr(at, g.begin - at));
    // Trims the output built so far, not the input, so neighbouring groups leave no gap: "a [t1]
    // [t2] b" becomes "a b".
    drop_trailing_blanks(out.text, true);
    for (std::string& t : g.tags) {
      if (seen.insert(t).second) out.tags.push_back(std::move(t));
    }
    at = g.end;
  }
  out.text.append(text.substr(at));
  return out;
}

RewrittenText rewrite_tags(std::string_view text, const TagMap& map) {
  RewrittenText out;
  size_t at = 0;
  for (const TagGroup& g : find_tag_groups(text)) {
    out.text.append(text.substr(at, g.begin - at));
    at = g.end;
    std::vector<std::string_view> mapped;
    for (const std::string& t : g.tags) {
      auto found = map.find(t);
      if (found == map.end()) {
        ++out.dropped;
        continue;
      }
      // Two tags may map to the same one: with t12 and t15 both mapped to t1 and n9 unmapped,
      // "[t12, t15; n9]" becomes "[t1]" and dropped grows by one.
      bool written = false;
      for (std::string_view m : mapped) written = written || m == found->second;
      if (!written) mapped.push_back(found->second);
    }
    if (mapped.empty()) {
      drop_trailing_blanks(out.text, false);
      continue;
    }
    out.text += '[';
    for (size_t k = 0; k < mapped.size(); ++k) {
      if (k > 0) out.text += ", ";
      out.text.append(mapped[k]);
    }
    out.text += ']';
  }
  out.text.append(text.substr(at));
  return out;
}

TagMap number_local_tags(std::span<const std::string> tags) {
  TagMap out;
  std::map<char, uint64_t> next;
  for (const std::string& t : tags) {
    if (t.empty() || out.contains(t)) continue;
    // The counter for a letter starts at zero and is raised before use: t12, n3, t7, t12 give t1,
    // n1, t2, and the repeat is skipped above.
    out.emplace(t, t[0] + std::to_string(++next[t[0]]));
  }
  return out;
}

std::vector<std::string> tags_in_texts(std::span<const std::string> texts) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const std::string& text : texts) {
    for (TagGroup& g : find_tag_groups(text)) {
      for (std::string& t : g.tags) {
        if (seen.insert(t).second) out.push_back(std::move(t));
      }
    }
  }
  return out;
}

TagMap invert_tag_map(const TagMap& map) {
  TagMap out;
  // When two tags share a replacement, emplace keeps the first in key order. Maps from
  // number_local_tags invert without loss, as each tag there gets its own local tag.
  for (const auto& [from, to] : map) out.emplace(to, from);
  return out;
}

}  // namespace qm::services
