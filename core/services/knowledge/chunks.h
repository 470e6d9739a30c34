#pragma once
// How a note is cut into the chunks that the semantic index embeds: a title line over pieces of
// at most 1200 characters of the body, at most 40 of them.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qm::services::knowledge {

struct Chunk {
  std::string text;   // the title line, a line feed, then the piece (the piece alone without one)
  std::string piece;  // the part of the body this chunk carries, trimmed
};

inline constexpr size_t kMaxChunks = 40;
inline constexpr size_t kMaxPieceChars = 1200;
inline constexpr size_t kOneChunkChars = 1500;
// The chunking version written to knowledge_index_meta.
inline constexpr const char* kChunkerVersion = "1";

std::vector<Chunk> chunk_note(std::string_view notebook_title, std::string_view note_title,
                              std::string_view body);
Chunk make_chunk(const std::string& title_line, const std::string& piece);
// True when no hash is stored for the ordinal or the stored one differs from the chunk's text.
bool chunk_needs_embedding(const std::map<int64_t, std::string>& stored_hashes,
                           const std::vector<Chunk>& chunks, size_t ordinal);

// Unicode White_Space trimmed from both ends.
std::string trim_white_space(std::string_view s);

// The SQL condition, on the note `n`, that its title or body holds something besides Unicode
// white space: the chunker's own test, so that every note that qualifies for the index yields a
// chunk (a note of only line feeds would otherwise stay stale for ever).
extern const char* const kNoteHasText;

}  // namespace qm::services::knowledge
