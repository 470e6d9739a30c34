// The encoder on a tiny model of the shipped architecture against a plain double-precision
// implementation of the same layers, at 1, 2 and 4 threads; and the load's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "embed/bert.h"
#include "embed/model_files.h"
#include "embed/tiny_model.h"
#include "embed/tokenizer.h"
#include "support/files.h"

namespace qm::embed {
namespace {

using Mat = std::vector<double>;  // row-major

struct Reference {
  const std::map<std::string, tiny::Tensor>& t;
  BertConfig c;

  const std::vector<float>& w(const std::string& name) const { return t.at(name).values; }

  void layer_norm(Mat& x, size_t n, const std::string& p) const {
    const size_t d = c.hidden;
    const auto &g = w(p + ".weight"), &b = w(p + ".bias");
    for (size_t r = 0; r < n; ++r) {
      double mean = 0, var = 0;
      for (size_t i = 0; i < d; ++i) mean += x[r * d + i];
      mean /= d;
      for (size_t i = 0; i < d; ++i) var += (x[r * d + i] - mean) * (x[r * d + i] - mean);
      var /= d;
      for (size_t i = 0; i < d; ++i)
        x[r * d + i] = (x[r * d + i] - mean) / std::sqrt(var + 1e-12) * g[i] + b[i];
    }
  }
  Mat linear(const Mat& x, size_t n, size_t in, size_t out, const std::string& p) const {
    const auto &W = w(p + ".weight"), &B = w(p + ".bias");
    Mat y(n * out);
    for (size_t r = 0; r < n; ++r)
      for (size_t o = 0; o < out; ++o) {
        double s = B[o];
        for (size_t i = 0; i < in; ++i) s += W[o * in + i] * x[r * in + i];
        y[r * out + o] = s;
      }
    return y;
  }
  std::vector<double> encode(const std::vector<int32_t>& ids) const {
    const size_t n = ids.size(), d = c.hidden, hs = d / c.heads;
    Mat h(n * d);
    for (size_t t = 0; t < n; ++t)
      for (size_t i = 0; i < d; ++i)
        h[t * d + i] = double(w("embeddings.word_embeddings.weight")[ids[t] * d + i]) +
                       w("embeddings.position_embeddings.weight")[t * d + i] +
                       w("embeddings.token_type_embeddings.weight")[i];
    layer_norm(h, n, "embeddings.LayerNorm");
    for (size_t l = 0; l < c.layers; ++l) {
      const std::string p = "encoder.layer." + std::to_string(l);
      Mat q = linear(h, n, d, d, p + ".attention.self.query");
      Mat k = linear(h, n, d, d, p + ".attention.self.key");
      Mat v = linear(h, n, d, d, p + ".attention.self.value");
      Mat ctx(n * d, 0.0);
      for (size_t hd = 0; hd < c.heads; ++hd)
        for (size_t i = 0; i < n; ++i) {
          std::vector<double> s(n);
          double mx = -1e300, sum = 0;
          for (size_t j = 0; j < n; ++j) {
            double dot = 0;
            for (size_t e = 0; e < hs; ++e) dot += q[i * d + hd * hs + e] * k[j * d + hd * hs + e];
            s[j] = dot / std::sqrt(double(hs));
            mx = std::max(mx, s[j]);
          }
          for (double& x : s) sum += (x = std::exp(x - mx));
          for (size_t j = 0; j < n; ++j)
            for (size_t e = 0; e < hs; ++e)
              ctx[i * d + hd * hs + e] += s[j] / sum * v[j * d + hd * hs + e];
        }
      Mat a = linear(ctx, n, d, d, p + ".attention.output.dense");
      for (size_t i = 0; i < n * d; ++i) a[i] += h[i];
      layer_norm(a, n, p + ".attention.output.LayerNorm");
      Mat inter = linear(a, n, d, c.intermediate, p + ".intermediate.dense");
      for (double& x : inter) x = x * 0.5 * (1 + std::erf(x / std::sqrt(2.0)));
      h = linear(inter, n, c.intermediate, d, p + ".output.dense");
      for (size_t i = 0; i < n * d; ++i) h[i] += a[i];
      layer_norm(h, n, p + ".output.LayerNorm");
    }
    std::vector<double> out(h.begin(), h.begin() + d);
    double norm = 0;
    for (double x : out) norm += x * x;
    for (double& x : out) x /= std::max(std::sqrt(norm), 1e-12);
    return out;
  }
};

double length(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += double(x) * x;
  return std::sqrt(s);
}

// The products run on OpenBLAS over the weights as read, or on the packed kernels once
// pack_weights has laid them out (where the processor has those kernels).
std::vector<bool> product_paths() {
  if (packed_products_supported()) return {false, true};
  return {false};
}

class EncoderTest : public ::testing::Test {
 protected:
  BertModel read_model(bool packed) const {
    auto file = open_model_file(model_.folder / "model.safetensors");
    EXPECT_TRUE(file.ok());
    auto m = read_bert_model(*file, model_.manifest.config);
    EXPECT_TRUE(m.ok());
    if (packed) {
      pack_weights(*m);
      EXPECT_FALSE(m->layers[0].packed_output.empty());
    }
    return std::move(*m);
  }

  qm::test::TempDir dir_;
  tiny::TinyModel model_ = tiny::make_tiny_model(dir_.path() / "model");
};

TEST_F(EncoderTest, MatchesTheDoublePrecisionReferenceAtEveryThreadCount) {
  auto vocab = load_vocabulary(model_.folder / "vocab.txt");
  ASSERT_TRUE(vocab.ok());
  const Reference ref{model_.tensors, model_.manifest.config};
  // Over 32 tokens, so that the matrix products are split too, and long enough (212) that
  // attention takes its queries in more than one block.
  std::string long_text;
  for (int i = 0; i < 30; ++i) long_text += "the cat sat on a mat, ";
  const std::vector<std::string> texts = {
      "", "x", "the cats sat", "Café e-mail 日本", "unable to go going", long_text};
  // The Embedder, which packs the weights where it can.
  for (size_t threads : {1u, 2u, 4u}) {
    ModelManifest manifest = model_.manifest;
    manifest.threads = threads;
    auto e = load_embedder(model_.folder, manifest);
    ASSERT_TRUE(e.ok()) << e.error();
    auto got = (*e)->embed_passages(texts);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      const auto want = ref.encode(tokenize_for_model(*vocab, texts[i]));
      const auto& v = (*got)[i];
      ASSERT_EQ(v.size(), 8u);
      EXPECT_NEAR(length(v), 1.0, 1e-6) << texts[i];
      for (size_t j = 0; j < v.size(); ++j)
        EXPECT_NEAR(v[j], want[j], 1e-5) << "threads " << threads << " text " << i << " dim " << j;
    }
  }
  // The OpenBLAS path, which the Embedder takes on processors without the packed kernels.
  const BertModel m = read_model(false);
  for (size_t threads : {1u, 2u, 4u}) {
    EncoderTeams teams(threads);
    for (size_t i = 0; i < texts.size(); ++i) {
      const auto ids = tokenize_for_model(*vocab, texts[i]);
      const auto want = ref.encode(ids);
      auto v = teams.encode(m, ids);
      normalize(v);
      for (size_t j = 0; j < v.size(); ++j)
        EXPECT_NEAR(v[j], want[j], 1e-5) << "OpenBLAS, threads " << threads << " text " << i;
    }
  }
}

TEST_F(EncoderTest, ThreadCountDoesNotChangeTheResult) {
  auto vocab = load_vocabulary(model_.folder / "vocab.txt");
  ASSERT_TRUE(vocab.ok());
  // The work is cut into the same items at every thread count, each written to its own rows or
  // columns (on OpenBLAS, below 32 rows, the matrix products are left whole), so the result is the
  // same to the bit whichever worker computes an item.
  std::string text;
  for (int i = 0; i < 6; ++i) text += "note plan work search ";
  const auto ids = tokenize_for_model(*vocab, text);
  ASSERT_LT(ids.size(), 32u);
  // Over 64 rows, so that packed layers are also done in runs of rows from two threads on (one
  // thread keeps its products in blocks of columns: the two must agree to the bit).
  const auto long_ids = tokenize_for_model(*vocab, text + text + text + text + text);
  ASSERT_GT(long_ids.size(), 96u);
  // The longest input, whose runs are the longest.
  std::string longest;
  for (int i = 0; i < 25; ++i) longest += text;
  const auto longest_ids = tokenize_for_model(*vocab, longest);
  ASSERT_GE(longest_ids.size(), 512u);
  for (bool packed : product_paths()) {
    const BertModel m = read_model(packed);
    const auto one = encode_tokens(m, ids, 1);
    for (size_t t : {2u, 3u, 4u, 8u}) EXPECT_EQ(encode_tokens(m, ids, t), one) << t;
    for (const auto* input : {&long_ids, &longest_ids}) {
      const auto long_one = encode_tokens(m, *input, 1);
      for (size_t t : {2u, 3u, 4u, 8u}) {
        EXPECT_EQ(encode_tokens(m, *input, t), long_one)
            << (packed ? "packed, " : "") << input->size() << " tokens, " << t;
      }
    }
  }
}

TEST_F(EncoderTest, CallersAtTheSameTimeGetTheResultOfOneAlone) {
  // The Embedder keeps worker teams between texts; callers at once must each get their own.
  ModelManifest manifest = model_.manifest;
  manifest.threads = 2;
  auto e = load_embedder(model_.folder, manifest);
  ASSERT_TRUE(e.ok()) << e.error();
  std::string long_text;
  for (int i = 0; i < 20; ++i) long_text += "the cat sat on a mat, ";
  const std::vector<std::string> texts = {"x", long_text};
  const auto alone = (*e)->embed_passages(texts);
  ASSERT_TRUE(alone.ok());
  std::vector<std::vector<Vector>> got(4);
  {
    std::vector<std::jthread> callers;
    for (auto& g : got)
      callers.emplace_back([&] {
        for (int round = 0; round < 5; ++round) g = *(*e)->embed_passages(texts);
      });
  }
  for (const auto& g : got) EXPECT_EQ(g, *alone);
}

TEST_F(EncoderTest, EmbedderOperations) {
  auto e = load_embedder(model_.folder, model_.manifest);
  ASSERT_TRUE(e.ok()) << e.error();
  const Embedder& emb = **e;
  EXPECT_EQ(emb.model_id(), "tiny/bert@0000000");
  EXPECT_EQ(emb.dims(), 8u);
  EXPECT_EQ(emb.min_score(), 0.58f);
  EXPECT_TRUE(emb.embed_passages({})->empty());
  auto q = emb.embed_query("x");
  auto p = emb.embed_passages({"x"});
  ASSERT_TRUE(q.ok() && p.ok());
  EXPECT_NE(*q, (*p)[0]);
  EXPECT_EQ(*q, (*emb.embed_passages({model_.manifest.query_instruction + "x"}))[0]);
}

TEST(ShippedModel, FileTableAndId) {
  const ModelManifest& s = shipped_model_manifest();
  ASSERT_EQ(s.files.size(), 3u);
  EXPECT_EQ(s.files[0].name, "config.json");
  EXPECT_EQ(s.files[1].name, "vocab.txt");
  EXPECT_EQ(s.files[2].name, "model.safetensors");
  EXPECT_EQ(model_total_bytes(), 133698555u);
  EXPECT_EQ(s.model_id, "BAAI/bge-small-en-v1.5@5c38ec7");
  EXPECT_EQ(s.config.hidden, 384u);
  EXPECT_EQ(s.config.vocab_size, 30522u);
}

TEST_F(EncoderTest, LoadRefusals) {
  using tiny::write_file;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
    std::string error;
  };
  const std::string vocab_bytes = model_.vocab_bytes;
  const std::string model_bytes = model_.model_bytes;
  const Case cases[] = {
      {"vocab.txt missing", [](auto& d) { std::filesystem::remove(d / "vocab.txt"); },
       "the search model is not complete in its folder"},
      {"config.json one byte longer",
       [&](auto& d) { write_file(d / "config.json", model_.config_bytes + " "); },
       "the search model is not complete in its folder"},
      {"a vocabulary with more lines than the table, at its size",
       [&](auto& d) {
         // Same byte count, one line more: the last token gives a letter to a line feed.
         std::string v = vocab_bytes;
         v.replace(v.size() - 3, 3, "a\n\n");
         write_file(d / "vocab.txt", v);
       },
       "the vocabulary has 45 lines, more than the model's 44 tokens"},
      {"damaged weights at their size",
       [&](auto& d) {
         std::string m = model_bytes;
         m[8] = '[';
         write_file(d / "model.safetensors", m);
       },
       "the model file header is not valid"},
      {"a header length out of range at its size",
       [&](auto& d) {
         std::string m = model_bytes;
         // A header length past the file's end.
         m[3] = 0x7f;
         write_file(d / "model.safetensors", m);
       },
       "the model file has no valid header"},
  };
  for (const Case& c : cases) {
    const auto d = dir_.path() / (std::string("case-") + c.name);
    tiny::TinyModel m = tiny::make_tiny_model(d);
    c.damage(d);
    auto e = load_embedder(d, m.manifest);
    ASSERT_FALSE(e.ok()) << c.name;
    EXPECT_EQ(e.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace qm::embed
