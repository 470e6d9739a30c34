/*
 * Turns free query text into a few search words and then into one full-text match string.
 * query_terms cuts the text into runs of letters and digits, lower-cases them, drops stop words
 * and repeats, and caps the count; match_expression passes each term through fts_term and joins
 * the results with OR. fts_term puts quotes around a term without escaping, which relies on terms
 * cut as query_terms cuts them, where a quote mark ends a run and never enters one.
 */
#include "services/knowledge/query_terms.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

namespace qm::services::knowledge {

namespace {

constexpr std::array<std::string_view, 88> kStopWords = {
    "a",      "about", "after", "all",   "also", "am",   "an",   "and",   "any",   "are",  "as",
    "at",     "be",    "been",  "being", "but",  "by",   "can",  "could", "did",   "do",   "does",
    "doing",  "for",   "from",  "had",   "has",  "have", "he",   "her",   "his",   "how",  "i",
    "if",     "in",    "into",  "is",    "it",   "its",  "just", "me",    "more",  "most", "my",
    "no",     "not",   "of",    "off",   "on",   "onto", "or",   "our",   "out",   "over", "she",
    "should", "so",    "some",  "such",  "than", "that", "the",  "their", "them",  "then", "there",
    "these",  "they",  "this",  "those", "to",   "up",   "us",   "very",  "was",   "we",   "were",
    "what",   "when",  "where", "which", "who",  "why",  "will", "with",  "would", "you",  "your"};

bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  // Decimal digits are not Alphabetic in Unicode, so the number categories are tested separately;
  // signs such as ² pass too.
  const int8_t t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string lower(const std::string& piece) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(piece);
  // The root locale keeps the result the same on every machine; Turkish rules, for one, would
  // lower "I" differently.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  // UTF-8 continuation bytes look like 10xxxxxx, so counting the other bytes counts code points.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::vector<std::string> query_terms(std::string_view query) {
  std::vector<std::string> pieces;
  std::string run;
  const auto* p = reinterpret_cast<const uint8_t*>(query.data());
  const auto n = static_cast<int32_t>(query.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // U8_NEXT gives a negative value for ill-formed bytes, so these end a run just as punctuation
    // does: "tax-2024" gives "tax" and "2024".
    if (c >= 0 && is_alphanumeric(c)) {
      run.append(query.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    } else if (!run.empty()) {
      pieces.push_back(lower(run));
      run.clear();
    }
  }
  if (!run.empty()) pieces.push_back(lower(run));

  std::vector<std::string> kept;
  for (const std::string& t : pieces)
    if (std::find(kStopWords.begin(), kStopWords.end(), t) == kStopWords.end()) kept.push_back(t);
  if (kept.empty()) kept = pieces;  // a query of stop words only is still searched
  std::vector<std::string> terms;
  for (std::string& t : kept) {
    // Repeats are skipped before the cap is tested, so they use up none of the places.
    if (std::find(terms.begin(), terms.end(), t) != terms.end()) continue;
    terms.push_back(std::move(t));
    if (terms.size() == kMaxQueryTerms) break;
  }
  return terms;
}

std::string fts_term(const std::string& term) {
  // "été" is 5 bytes but 3 characters, so it gets no star; "note" becomes "note"* and also finds
  // "notes".
  return "\"" + term + "\"" + (char_count(term) < 4 ? "" : "*");
}

std::string match_expression(const std::vector<std::string>& terms) {
  std::string out;
  for (const std::string& t : terms) {
    if (!out.empty()) out += " OR ";
    out += fts_term(t);
  }
  return out;
}

}  // namespace qm::services::knowledge
