/*
 * Fills in what a reader sees of each ranked hit, keeping the order of the ranking. Hits are
 * either for a notebook or for one note in it, and the facts about a notebook are loaded once and
 * shared by all its hits. A note's excerpt is the search's snippet if there is one, else it is cut
 * from the matching chunk, which is made again from the current text. The optional set of allowed
 * contexts narrows the contexts and thoughts shown, not the hits themselves. write_knowledge_hit
 * puts the result out as JSON.
 */
#include "services/knowledge/knowledge_hits.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <memory>

#include "services/contexts/text.h"
#include "services/knowledge/chunks.h"
#include "services/notebooks/provenance.h"
#include "store/tx.h"

namespace qm::services::knowledge {

namespace {

// What the hits of one notebook share, read once per call.
struct NotebookFacts {
  // Owns the notes that the map below points to, so it must not change once the map is filled.
  NotebookContexts contexts;
  std::map<std::string, const NotebookContextNote*> notes;  // live notes by id
  int64_t updated_at = 0;
};

CoreResult<std::unique_ptr<NotebookFacts>> notebook_facts(store::Connection& c,
                                                          const std::string& id) {
  // On the heap, so that the facts keep their address when the pointer moves into the caller's
  // map.
  auto f = std::make_unique<NotebookFacts>();
  QM_TRY_ASSIGN(f->contexts, notebook_context_ids(c, id));
  for (const NotebookContextNote& n : f->contexts.notes) f->notes.emplace(n.note.id, &n);
  QM_TRY_ASSIGN(f->updated_at,
                store::query_i64(c, "SELECT updated_at FROM explorations WHERE id = ?1", {id}));
  return f;
}

// Without a set every id passes; with an empty set none does. The order is kept.
std::vector<std::string> allowed(const std::vector<std::string>& ids,
                                 const std::optional<std::set<std::string>>& allow) {
  std::vector<std::string> out;
  for (const std::string& id : ids)
    if (!allow || allow->count(id)) out.push_back(id);
  return out;
}

// White space dropped at both ends, every inner run one blank.
std::string collapse_white_space(const std::string& s) {
  std::string out;
  bool space = false;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      // A run is only remembered here, and its blank is written when more text follows. Leading
      // white space is ignored while out is empty, and trailing white space never gets written: "
      // a \n b " becomes "a b".
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    // The source bytes are copied as they are, ill-formed ones included.
    out.append(s, static_cast<size_t>(start), static_cast<size_t>(i - start));
  }
  return out;
}

// The first 260 characters, with "…" when the text is longer.
std::string excerpt_of(const std::string& text) {
  size_t chars = 0, i = 0;
  while (i < text.size() && chars < kExcerptChars) {
    // One step over the first byte, then over its continuation bytes (10xxxxxx), so i always stops
    // between characters. A text of exactly 260 characters ends with i at its size and gets no
    // "…".
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return i < text.size() ? text.substr(0, i) + "\u2026" : text;
}

CoreStatus note_thoughts(store::Connection& c, const std::string& note_id,
                         const std::optional<std::set<std::string>>& allow, KnowledgeHit& hit) {
  // Only the generation of the note's newest source row counts, so thoughts from earlier
  // generations are left out. IS, unlike =, also matches when that generation is NULL.
  QM_TRY_ASSIGN(store::Statement st,
                c.prepare("SELECT source_id, context_id FROM exploration_note_sources WHERE "
                          "note_id = ?1 AND source_type = 'entry' AND generation_id IS (SELECT "
                          "generation_id FROM exploration_note_sources WHERE note_id = ?1 ORDER "
                          "BY created_at DESC, rowid DESC LIMIT 1) ORDER BY created_at, rowid"));
  QM_TRY(st.bind_all({note_id}));
  std::set<std::string> seen;
  for (;;) {
    QM_TRY_ASSIGN(bool row, st.step());
    if (!row) break;
    HitThought t;
    QM_TRY_ASSIGN(t.thought_id, st.text(0));
    QM_TRY_ASSIGN(t.context_id, st.opt_text(1));
    // With a set given, a thought without a context is dropped. This test comes before the one for
    // duplicates: if a thought is listed under contexts A and B and only B is allowed, the row for
    // A must not mark it as seen.
    if (allow && (!t.context_id || !allow->count(*t.context_id))) continue;
    if (!seen.insert(t.thought_id).second) continue;
    // Counted before the cap, so 7 different thoughts give a total of 7 and a list of 5.
    ++hit.thoughts_total;
    if (hit.thoughts.size() < kHitThoughts) hit.thoughts.push_back(std::move(t));
  }
  return {};
}

}  // namespace

TitleLookup notebook_title_lookup(store::Connection& c) {
  // The function holds a reference to the connection and must not outlive it.
  return [&c](const std::string& id) -> std::optional<std::string> {
    auto r = store::query_text(c, "SELECT title FROM explorations WHERE id = ?1", {id});
    if (!r.ok()) return std::nullopt;
    return std::move(r).value();
  };
}

CoreResult<std::vector<KnowledgeHit>> describe_knowledge_hits(
    store::Connection& c, const std::vector<RankedHit>& hits, const TitleLookup& title_of,
    const std::optional<std::set<std::string>>& allowed_contexts) {
  // Keyed by notebook id, so several hits in one notebook cost one load.
  std::map<std::string, std::unique_ptr<NotebookFacts>> facts;
  std::vector<KnowledgeHit> out;
  for (const RankedHit& r : hits) {
    auto it = facts.find(r.notebook_id);
    if (it == facts.end()) {
      QM_TRY_ASSIGN(auto f, notebook_facts(c, r.notebook_id));
      it = facts.emplace(r.notebook_id, std::move(f)).first;
    }
    const NotebookFacts& nb = *it->second;
    KnowledgeHit h;
    h.notebook_id = r.notebook_id;
    h.score = r.score;
    h.keyword = r.keyword;
    h.semantic = r.semantic;
    // A hit without a note id is for the notebook itself; its thoughts and note title stay empty.
    if (!r.note_id) {
      h.notebook_title = title_of(r.notebook_id);
      h.excerpt = r.snippet.value_or("");
      h.context_ids = allowed(nb.contexts.context_ids, allowed_contexts);
      h.updated_at = nb.updated_at;
      out.push_back(std::move(h));
      continue;
    }
    auto note = nb.notes.find(*r.note_id);
    // The note is not among the notebook's live notes, so its hit is dropped and the answer can be
    // shorter than hits.
    if (note == nb.notes.end()) continue;
    const TreeNote& n = note->second->note;
    h.note_id = r.note_id;
    if (r.snippet) {
      h.excerpt = *r.snippet;
    } else {
      // A hit found by meaning alone carries just an ordinal. Cutting the note again finds its
      // piece, provided that chunk_note cuts as it did when the note was indexed.
      const auto chunks = chunk_note(nb.contexts.title, n.title, n.body);
      const auto ordinal = static_cast<size_t>(r.chunk_ordinal.value_or(0));
      std::string piece =
          ordinal < chunks.size() ? collapse_white_space(chunks[ordinal].piece) : "";
      // The piece is empty for a note with only a title, or when the ordinal is past the last
      // chunk; the title then serves as the excerpt.
      h.excerpt = excerpt_of(piece.empty() ? n.title : piece);
    }
    QM_TRY(note_thoughts(c, *r.note_id, allowed_contexts, h));
    QM_TRY_ASSIGN(h.updated_at,
                  store::query_i64(c, "SELECT updated_at FROM exploration_notes WHERE id = ?1",
                                   {*r.note_id}));
    h.notebook_title = title_of(r.notebook_id);
    // Trimming only decides whether the title is blank; a title with text is shown untrimmed.
    h.note_title =
        trim_white_space(n.title).empty() ? services::first_line_summary(n.body, 90) : n.title;
    h.context_ids = allowed(note->second->context_ids, allowed_contexts);
    out.push_back(std::move(h));
  }
  return out;
}

void write_knowledge_hit(json::Writer& w, const KnowledgeHit& h) {
  w.begin_object();
  w.field("notebook_id", h.notebook_id)
      .field_opt("notebook_title", h.notebook_title)
      .field_opt("note_id", h.note_id)
      .field("note_title", h.note_title)
      .field("excerpt", h.excerpt)
      .key("score")
      .number(h.score)
      .field("keyword", h.keyword)
      .field("semantic", h.semantic);
  w.key("context_ids").begin_array();
  for (const std::string& id : h.context_ids) w.string(id);
  w.end_array();
  w.key("thoughts").begin_array();
  for (const HitThought& t : h.thoughts)
    w.begin_object()
        .field("thought_id", t.thought_id)
        .field_opt("context_id", t.context_id)
        .end_object();
  w.end_array();
  // The total can exceed the length of the thoughts array, which tells a reader that the list was
  // cut.
  w.field("thoughts_total", h.thoughts_total).field("updated_at", h.updated_at);
  w.end_object();
}

}  // namespace qm::services::knowledge
