// The search: keyword lists, candidates and rare terms, the list by meaning over stored chunk
// vectors, fusion and the order of the result; and the describing of hits.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>

#include "knowledge/knowledge_fixture.h"
#include "knowledge/query_embedding.h"
#include "services/knowledge/chunk_vectors.h"
#include "services/knowledge/index_tables.h"
#include "services/knowledge/knowledge_hits.h"
#include "services/knowledge/knowledge_search.h"

namespace qm::services::knowledge {
namespace {

using Fixture = qm::knowledge::testing::KnowledgeFixture<test::VaultTest>;

const VisibilityFilter kAll = [](const std::string&, const std::optional<std::string>&) {
  return true;
};

class SearchTest : public Fixture {
 protected:
  std::vector<RankedHit> find(const std::string& q, const QueryEmbedding* e = nullptr,
                              size_t limit = 50, const VisibilityFilter& f = kAll) {
    store::ReadLock read(*store_);
    auto r = find_knowledge_hits(read.conn(), q, e, limit, f);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : std::vector<RankedHit>{};
  }
  std::vector<std::string> ids(const std::vector<RankedHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.note_id.value_or("title:" + h.notebook_id));
    return out;
  }
  // A chunk row with a vector of two values, current for the note's and notebook's revs.
  void chunk(const std::string& note_id, int64_t ordinal, std::vector<float> v,
             const std::string& model = "m@1") {
    exec(
        "INSERT INTO knowledge_chunks (note_id, ordinal, notebook_id, note_rev, notebook_rev, "
        "text_hash, model_id, dims, vector, embedded_at) SELECT n.id, ?2, n.exploration_id, n.rev, "
        "x.rev, '', ?3, ?4, ?5, 1 FROM exploration_notes n JOIN explorations x ON x.id = "
        "n.exploration_id WHERE n.id = ?1",
        {note_id, ordinal, model, static_cast<int64_t>(v.size()), store::Blob{vector_blob(v)}});
  }
  static std::vector<float> unit(float angle) { return {std::cos(angle), std::sin(angle)}; }
};

TEST_F(SearchTest, KeywordListsAndTheirFusion) {
  const auto nb = notebook("Cat notebook");
  const auto a = note(nb, "Cats", "the cat sat on the mat");
  const auto b = note(notebook("Dogs"), "Dog", "a dog and a matsu tree");
  const auto title_only = notebook("Cat facts");
  note(title_only, "Other", "nothing here");
  note(notebook("Hidden", false), "Cat", "cat");

  // "the cat" searches cat only; the title hit of a notebook with a note hit is removed.
  auto hits = find("the cat");
  ASSERT_EQ(ids(hits), (std::vector<std::string>{a, "title:" + title_only}));
  EXPECT_TRUE(hits[0].keyword);
  EXPECT_FALSE(hits[0].semantic);
  EXPECT_DOUBLE_EQ(hits[0].score, 1.0 / 61);
  EXPECT_DOUBLE_EQ(hits[1].score, 0.5 / 62);
  EXPECT_EQ(hits[0].snippet, "the «cat» sat on the mat");

  EXPECT_EQ(ids(find("The")), (std::vector<std::string>{a}));   // only stop words: "the"
  EXPECT_EQ(ids(find("mats")), (std::vector<std::string>{b}));  // a prefix from 4 characters
  EXPECT_TRUE(find("mat").size() == 1 && find("mat")[0].note_id == a);  // 3: exact only
  EXPECT_EQ(find("cat", nullptr, 1).size(), 1u);
  EXPECT_TRUE(find("?!").empty());
}

TEST_F(SearchTest, CandidatesNeedEnoughTermsUnlessOneIsRare) {
  const auto nb = notebook("N");
  const auto both = note(nb, "", "alpha beta");
  const auto one = note(nb, "", "alpha");
  // Two terms: either is enough.
  auto two = ids(find("alpha beta"));
  EXPECT_EQ(two.size(), 2u);
  // Three terms: two are needed (with fewer than 20 notes nothing is rare).
  EXPECT_EQ(ids(find("alpha beta gamma")), (std::vector<std::string>{both}));

  // With 40 notes a term found in 2 notes is rare (a candidate alone); one in 3 is not.
  std::vector<std::string> g, d;
  for (int i = 0; i < 2; ++i) g.push_back(note(nb, "", "gamma"));
  for (int i = 0; i < 3; ++i) d.push_back(note(nb, "", "delta"));
  for (int i = 0; i < 33; ++i) note(nb, "", "alpha filler");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exploration_notes"), 40);
  auto found = ids(find("alpha gamma delta"));
  auto has = [&](const std::string& id) {
    return std::find(found.begin(), found.end(), id) != found.end();
  };
  EXPECT_TRUE(has(g[0]) && has(g[1]));
  EXPECT_FALSE(has(d[0]) || has(d[1]) || has(d[2]));
  EXPECT_FALSE(has(one));
}

TEST_F(SearchTest, ListByMeaning) {
  const auto nb = notebook("N");
  const auto a = note(nb, "A", "x");
  const auto b = note(nb, "B", "x");
  const auto c = note(nb, "C", "x");
  const auto stale = note(nb, "D", "x");
  const auto low = note(nb, "E", "x");
  const auto other_model = note(nb, "F", "x");
  chunk(a, 0, unit(0.5f));
  chunk(a, 1, unit(0.1f));  // a's best chunk
  chunk(a, 2, unit(0.1f));  // as good: the first read stays
  chunk(b, 0, unit(0.3f));
  chunk(c, 0, unit(0.3f));  // ties with b: by note id
  chunk(stale, 0, unit(0.0f));
  touch_note(stale);
  chunk(low, 0, unit(1.5f));  // below the minimum score
  chunk(other_model, 0, unit(0.0f), "other@1");
  QueryEmbedding q{"m@1", unit(0.0f), 0.58f};
  auto hits = find("", &q);
  ASSERT_EQ(ids(hits), (std::vector<std::string>{a, b, c}));
  EXPECT_EQ(hits[0].chunk_ordinal, 1);
  EXPECT_TRUE(hits[0].semantic);
  EXPECT_FALSE(hits[0].keyword);
  EXPECT_DOUBLE_EQ(hits[1].score, 1.0 / 62);

  // Found both ways: both flags, the snippet and the ordinal, the two ranks' scores added.
  edit_note(b, "B", "findme");
  exec("DELETE FROM knowledge_chunks WHERE note_id = ?1", {b});
  chunk(b, 0, unit(0.3f));
  auto both = find("findme", &q);
  ASSERT_GE(both.size(), 2u);
  EXPECT_EQ(both[0].note_id, b);
  EXPECT_TRUE(both[0].keyword && both[0].semantic);
  EXPECT_EQ(both[0].chunk_ordinal, 0);
  EXPECT_EQ(both[0].snippet, "«findme»");
  EXPECT_DOUBLE_EQ(both[0].score, 1.0 / 61 + 1.0 / 62);

  // The filter is asked once per note, and a refused note is left out.
  std::map<std::string, int> asked;
  VisibilityFilter f = [&](const std::string&, const std::optional<std::string>& note) {
    asked[note.value_or("")]++;
    return note != c;
  };
  EXPECT_EQ(ids(find("", &q, 50, f)), (std::vector<std::string>{a, b}));
  EXPECT_EQ(asked[a], 1);

  exec("UPDATE explorations SET destination = NULL WHERE id = ?1", {nb});
  EXPECT_TRUE(find("findme", &q).empty());
}

std::vector<float> random_vector(std::mt19937& rng, size_t n) {
  std::normal_distribution<float> g;
  std::vector<float> v(n);
  for (float& x : v) x = g(rng) / std::sqrt(static_cast<float>(n));
  return v;
}

// The score over lengths around the 32 values a round takes, and over blobs that start at any
// byte: the same to the last bit wherever the floats lie, close to the exact dot product, over
// the shorter of the two lengths.
TEST(ChunkScore, EveryLengthAndPlace) {
  std::mt19937 rng(7);
  for (size_t n : {0, 1, 3, 31, 32, 33, 63, 64, 65, 100, 384, 385, 1000}) {
    const std::vector<float> q = random_vector(rng, n);
    const std::vector<float> c = random_vector(rng, n);
    const std::string blob = vector_blob(c);
    double exact = 0;
    for (size_t i = 0; i < n; ++i) exact += double(q[i]) * double(c[i]);
    std::string buffer(blob.size() + 8, '\0');
    std::optional<float> first;
    for (size_t at = 0; at < 4; ++at) {
      std::memcpy(buffer.data() + at, blob.data(), blob.size());
      const float s =
          chunk_score(q, reinterpret_cast<const unsigned char*>(buffer.data() + at), blob.size());
      if (!first) first = s;
      EXPECT_EQ(std::bit_cast<uint32_t>(s), std::bit_cast<uint32_t>(*first))
          << n << " floats at byte " << at;
    }
    EXPECT_NEAR(*first, exact, 1e-5) << n << " floats";
    if (n == 0) continue;
    // A longer query, or a blob cut short (with a stray byte), counts the shorter length only.
    std::vector<float> longer = q;
    longer.push_back(1.0f);
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
    EXPECT_EQ(chunk_score(longer, bytes, blob.size()), *first) << n << " floats";
    const std::vector<float> cut(q.begin(), q.end() - 1);
    EXPECT_EQ(chunk_score(cut, bytes, blob.size()), chunk_score(q, bytes, blob.size() - 1))
        << n << " floats";
  }
}

// Full-sized vectors, whose sums run in the lanes: equal vectors score equally, so two chunks of
// one note with the same vector keep the first read, and two notes with the same best vector
// sort by note id, from the table and from the chunks held in memory alike.
TEST_F(SearchTest, EqualVectorsTieTheSameWayFromTableAndMemory) {
  std::mt19937 rng(11);
  auto normalised = [&] {
    std::vector<float> v = random_vector(rng, 384);
    float s = 0;
    for (float x : v) s += x * x;
    for (float& x : v) x /= std::sqrt(s);
    return v;
  };
  const std::vector<float> query = normalised();
  std::vector<float> near = query;  // close to the query, so above any minimum
  for (size_t i = 0; i < near.size(); i += 7) near[i] *= 0.9f;
  const auto nb = notebook("N");
  const auto a = note(nb, "A", "x");
  const auto b = note(nb, "B", "x");
  const auto c = note(nb, "C", "x");
  chunk(b, 0, normalised());
  chunk(b, 1, near);
  chunk(b, 2, near);  // as good as ordinal 1: the first read stays
  chunk(a, 0, near);  // ties with b: by note id
  chunk(c, 0, normalised());
  chunk(c, 1, query);  // the best of all
  QueryEmbedding q{"m@1", query, 0.5f};
  std::vector<std::string> by_id{a, b};
  std::sort(by_id.begin(), by_id.end());
  const std::vector<std::string> expected{c, by_id[0], by_id[1]};
  for (ChunkVectors* held : {static_cast<ChunkVectors*>(nullptr), chunk_vectors(*store_)}) {
    store::ReadLock read(*store_);
    auto hits = find_knowledge_hits(read.conn(), "", &q, 50, kAll, held);
    ASSERT_TRUE(hits.ok()) << hits.error().message();
    ASSERT_EQ(ids(*hits), expected) << (held ? "held" : "table");
    EXPECT_EQ((*hits)[0].chunk_ordinal, 1);
    const size_t at_b = (*hits)[1].note_id == b ? 1 : 2;
    EXPECT_EQ((*hits)[at_b].chunk_ordinal, 1) << (held ? "held" : "table");
  }
}

// Vectors that are not numbers are never compared: a stored one (NaN, or an infinity whose score
// would beat every real match) is no match from the table or from memory, and a query vector
// holding one gives no list by meaning at all, nor does the query's embedding make one.
TEST_F(SearchTest, VectorsThatAreNotNumbersAreNeverCompared) {
  const float inf = std::numeric_limits<float>::infinity();
  const auto nb = notebook("N");
  const auto real = note(nb, "A", "x");
  const auto nan_chunk = note(nb, "B", "x");
  const auto inf_chunk = note(nb, "C", "x");
  chunk(real, 0, unit(0.8f));
  chunk(nan_chunk, 0, {std::nanf(""), 0.0f});
  chunk(inf_chunk, 0, {inf, 0.0f});
  chunk(inf_chunk, 1, {3e38f, 3e38f});  // finite, but its score overflows
  const QueryEmbedding q{"m@1", unit(0.8f), 0.58f};
  const QueryEmbedding not_numbers{"m@1", {std::nanf(""), 1.0f}, 0.58f};
  for (ChunkVectors* held : {static_cast<ChunkVectors*>(nullptr), chunk_vectors(*store_)}) {
    store::ReadLock read(*store_);
    auto hits = find_knowledge_hits(read.conn(), "", &q, 50, kAll, held);
    ASSERT_TRUE(hits.ok()) << hits.error().message();
    EXPECT_EQ(ids(*hits), (std::vector<std::string>{real})) << (held ? "held" : "table");
    hits = find_knowledge_hits(read.conn(), "", &not_numbers, 50, kAll, held);
    ASSERT_TRUE(hits.ok()) << hits.error().message();
    EXPECT_TRUE(hits->empty()) << (held ? "held" : "table");
  }

  qm::knowledge::put_embedder(
      *store_, std::make_shared<qm::knowledge::testing::PoisonedEmbedder>("m@1", 2, "poison"));
  EXPECT_TRUE(qm::knowledge::embed_search_query(*store_, "a good query"));
  EXPECT_FALSE(qm::knowledge::embed_search_query(*store_, "a poison query"));
}

TEST_F(SearchTest, CountsAndDescribedHits) {
  const auto nb = notebook("Work");
  const auto a = note(nb, "", std::string(300, 'w') + "\n\nsecond line", 77);
  const auto b = note(nb, "Short", "tiny body");
  note(nb, "\n", "\n");  // no text: never counted
  chunk(a, 0, unit(0.0f));
  exec("UPDATE knowledge_chunks SET model_id = 'm@1'");
  {
    store::ReadLock read(*store_);
    auto counts = count_indexed_notes(read.conn(), "m@1");
    ASSERT_TRUE(counts.ok());
    EXPECT_EQ(counts->total, 2);
    EXPECT_EQ(counts->indexed, 1);
    EXPECT_EQ(count_indexed_notes(read.conn(), "")->indexed, 0);
  }
  std::vector<RankedHit> ranked = {
      {nb, a, 0, std::nullopt, 0.5, false, true},
      {nb, b, std::nullopt, "«tiny»", 0.4, true, false},
      {nb, std::nullopt, std::nullopt, "«Work»", 0.3, true, false},
      {nb, "note-gone", std::nullopt, std::nullopt, 0.2, false, true},
  };
  store::ReadLock read(*store_);
  auto hits = describe_knowledge_hits(read.conn(), ranked, notebook_title_lookup(read.conn()),
                                      std::nullopt);
  ASSERT_TRUE(hits.ok()) << hits.error().message();
  ASSERT_EQ(hits->size(), 3u);  // the missing note is left out
  const KnowledgeHit& first = (*hits)[0];
  EXPECT_EQ(first.note_title, std::string(90, 'w') + "\u2026");
  EXPECT_EQ(first.excerpt, std::string(260, 'w') + "\u2026");
  EXPECT_EQ(first.updated_at, 77);
  EXPECT_EQ(first.notebook_title, "Work");
  EXPECT_EQ((*hits)[1].excerpt, "«tiny»");
  EXPECT_EQ((*hits)[1].note_title, "Short");
  EXPECT_FALSE((*hits)[2].note_id);
  EXPECT_EQ((*hits)[2].note_title, "");
  EXPECT_EQ((*hits)[2].updated_at, 1);
  json::Writer w;
  write_knowledge_hit(w, (*hits)[2]);
  EXPECT_EQ(w.take(),
            "{\"notebook_id\":\"" + nb +
                "\",\"notebook_title\":\"Work\",\"note_id\":null,\"note_title\":\"\",\"excerpt\":"
                "\"«Work»\",\"score\":0.3,\"keyword\":true,\"semantic\":false,\"context_ids\":[],"
                "\"thoughts\":[],\"thoughts_total\":0,\"updated_at\":1}");
}

}  // namespace
}  // namespace qm::services::knowledge
