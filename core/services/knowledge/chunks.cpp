/*
 * Turns a note's titles and body into the texts to embed and tells which of them need a new
 * vector. Text is decoded to code points, trimmed and cut there, and encoded again only for the
 * finished chunk, so no cut can split a character's bytes. chunk_note drives this: it builds the
 * title line, then answers no chunk, one chunk, or one for each piece from pieces_of. A chunk's
 * place in that list is its ordinal.
 */
#include "services/knowledge/chunks.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "store/tx.h"

namespace qm::services::knowledge {

namespace {

// A text as code points, so that every length and cut below counts characters.
std::u32string decode(std::string_view s) {
  std::u32string out;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // U8_NEXT moves past ill-formed bytes and reports them as a negative value; the replacement
    // character keeps them counted in the lengths.
    out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
  }
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    char buf[U8_MAX_LENGTH];
    int32_t n = 0;
    [[maybe_unused]] UBool err = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, U8_MAX_LENGTH, static_cast<UChar32>(c), err);
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// kNoteHasText spells out the same character set for SQL, so the two must change together.
bool is_space(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// The result points into the argument, which must outlive it.
std::u32string_view trim(std::u32string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && is_space(s[a])) ++a;
  while (b > a && is_space(s[b - 1])) --b;
  return s.substr(a, b - a);
}

std::u32string_view trim_front(std::u32string_view s) {
  size_t a = 0;
  while (a < s.size() && is_space(s[a])) ++a;
  return s.substr(a);
}

// Cuts a body that does not fit one chunk into pieces of at most kMaxPieceChars characters:
// paragraphs (split at "\n\n") are collected while they fit, with one blank line between them;
// a longer paragraph is cut at its last white space between 600 and 1199, else at 1200, and a
// head so cut always ends its piece.
std::vector<std::u32string> pieces_of(std::u32string_view body) {
  std::vector<std::u32string> pieces;
  std::u32string collected;
  auto flush = [&] {
    std::u32string_view t = trim(collected);
    if (!t.empty()) pieces.emplace_back(t);
    collected.clear();
  };
  size_t start = 0;
  while (start <= body.size()) {
    size_t sep = body.find(U"\n\n", start);
    size_t end = sep == std::u32string_view::npos ? body.size() : sep;
    std::u32string_view para = trim(body.substr(start, end - start));
    start = sep == std::u32string_view::npos ? body.size() + 1 : sep + 2;
    if (para.empty()) continue;
    while (para.size() > kMaxPieceChars) {
      size_t k = kMaxPieceChars;
      // The white space found at i stays out of the head and is dropped by trim_front. A paragraph
      // of 2500 characters without white space gives pieces of 1200, 1200 and 100.
      for (size_t i = kMaxPieceChars - 1; i >= 600; --i)
        if (is_space(para[i])) {
          k = i;
          break;
        }
      std::u32string_view head = para.substr(0, k);
      // With 300 characters collected, a head of 700 joins them as one piece of 1002; with 700
      // collected it would make 1402, so the collected text goes out first.
      if (!collected.empty() && collected.size() + 2 + head.size() <= kMaxPieceChars) {
        collected += U"\n\n";
        collected += head;
      } else {
        flush();
        collected = head;
      }
      flush();
      para = trim_front(para.substr(k));
    }
    if (!collected.empty()) {
      if (collected.size() + 2 + para.size() <= kMaxPieceChars)
        collected += U"\n\n";
      else
        flush();
    }
    collected += para;
  }
  flush();
  // Text past the last allowed piece is left out of the index.
  if (pieces.size() > kMaxChunks) pieces.resize(kMaxChunks);
  return pieces;
}

}  // namespace

// Every Unicode White_Space character, for SQLite's trim(X, Y).
const char* const kNoteHasText =
    "(trim(n.title, char(9,10,11,12,13,32,133,160,5760,8192,8193,8194,8195,8196,8197,8198,8199,"
    "8200,8201,8202,8232,8233,8239,8287,12288)) <> '' OR trim(n.body, char(9,10,11,12,13,32,133,"
    "160,5760,8192,8193,8194,8195,8196,8197,8198,8199,8200,8201,8202,8232,8233,8239,8287,12288))"
    " <> '')";

std::string trim_white_space(std::string_view s) {
  return encode(trim(decode(s)));
}

Chunk make_chunk(const std::string& title_line, const std::string& piece) {
  Chunk c;
  c.text = title_line.empty() ? piece : title_line + "\n" + piece;
  c.piece = piece;
  return c;
}

std::vector<Chunk> chunk_note(std::string_view notebook_title, std::string_view note_title,
                              std::string_view body_text) {
  // The views from trim point into decode's temporary, so they are copied before the statement
  // ends.
  const std::u32string notebook = std::u32string(trim(decode(notebook_title)));
  const std::u32string title = std::u32string(trim(decode(note_title)));
  const std::u32string body = std::u32string(trim(decode(body_text)));
  std::u32string line;
  if (!title.empty())
    line = notebook.empty() ? title : notebook + U" \u203A " + title;
  else if (body.empty())
    return {};
  else
    line = notebook;
  const std::string title_line = encode(line);
  // The line feed is not counted: a title line of 30 with a body of 1470 stays one chunk, while a
  // body of 1471 goes to pieces_of. A note with only a title gets one chunk with an empty piece.
  if (body.empty() || line.size() + body.size() <= kOneChunkChars)
    return {make_chunk(title_line, encode(body))};
  std::vector<Chunk> chunks;
  for (const std::u32string& p : pieces_of(body))
    chunks.push_back(make_chunk(title_line, encode(p)));
  return chunks;
}

bool chunk_needs_embedding(const std::map<int64_t, std::string>& stored_hashes,
                           const std::vector<Chunk>& chunks, size_t ordinal) {
  auto it = stored_hashes.find(static_cast<int64_t>(ordinal));
  // The hash covers the title line too, so renaming the notebook makes its titled notes' chunks
  // differ. It must be taken over the same text that write_index_pass hashes.
  return it == stored_hashes.end() || it->second != store::sha256_hex(chunks[ordinal].text);
}

}  // namespace qm::services::knowledge
