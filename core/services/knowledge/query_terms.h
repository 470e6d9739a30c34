#pragma once
// The search terms of a Knowledge query and their full-text forms.
#include <string>
#include <string_view>
#include <vector>

namespace qm::services::knowledge {

inline constexpr size_t kMaxQueryTerms = 24;

// Lower-case runs of letters and digits, stop words removed (unless nothing else is left),
// without repeats, at most 24.
std::vector<std::string> query_terms(std::string_view query);
// The term quoted; a prefix query when it has 4 characters or more.
std::string fts_term(const std::string& term);
// Every term's fts_term joined with " OR ".
std::string match_expression(const std::vector<std::string>& terms);

}  // namespace qm::services::knowledge
