// The safetensors reader refuses every lying or cut-short file with its own text and never
// reads outside what the file holds.
#include "embed/safetensors.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "embed/model_files.h"
#include "embed/tiny_model.h"
#include "support/files.h"

namespace qm::embed {
namespace {

// Writes n as eight little-endian bytes before rest, as the format's length field asks: n = 100
// gives 0x64 and seven zero bytes. n is not compared with rest.size(), which lets a case claim a
// length that the bytes after it do not have.
std::string with_length(uint64_t n, const std::string& rest) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  return out + rest;
}
// A file whose length field is true, so that a refusal comes from the header's text or the
// tensor's place. header.size() counts a NUL too: the three bytes of "{}\0" are all claimed as
// header. The default 64 data bytes leave room for the 24 of a 2 x 3 F32 tensor.
std::string file_of(const std::string& header, const std::string& data = std::string(64, '\0')) {
  return with_length(header.size(), header) + data;
}
// Pastes the body in unparsed and does not escape the name, so a case can leave a field out or
// give it the wrong type.
std::string entry(const std::string& name, const std::string& body) {
  return "\"" + name + "\":{" + body + "}";
}

class SafetensorsTest : public ::testing::Test {
 protected:
  // The counter gives each call its own name (m0, m1, ...), so a test can write many files and
  // none replaces one that is already open.
  std::filesystem::path write(const std::string& bytes) {
    auto p = dir_.path() / ("m" + std::to_string(n_++) + ".safetensors");
    tiny::write_file(p, bytes);
    return p;
  }
  qm::test::TempDir dir_;
  int n_ = 0;
};

TEST_F(SafetensorsTest, OpenRefusals) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // Several cases sit just past a bound: 16777217 is one more than 16 MiB, and a claimed length of
  // 100 is followed by two bytes. Those after the length cases, from "not JSON" on, have a true
  // length, so only the JSON or an entry's fields are at fault. In the last case "b" comes first
  // in the file and lacks offsets while "a" lacks its shape; the expected text is the one for "a",
  // so the order of the keys decides, not their place in the file.
  const Case cases[] = {
      {"5 bytes", "abcde", "the model file is not readable: failed to fill whole buffer"},
      {"header length 0", with_length(0, "{}"), "the model file has no valid header"},
      {"header length over 16 MiB", with_length(16777217, "{}"),
       "the model file has no valid header"},
      {"header length past the end", with_length(100, "{}"),
       "the model file is cut short: failed to fill whole buffer"},
      {"header length with the top bit", with_length(uint64_t{1} << 63, "{}"),
       "the model file has no valid header"},
      {"not JSON", file_of("{\"a\":"), "the model file header is not valid"},
      {"an array", file_of("[]"), "the model file header is not valid"},
      {"a byte after the object", file_of("{}x"), "the model file header is not valid"},
      {"a NUL after the object", file_of(std::string("{}\0", 3)),
       "the model file header is not valid"},
      {"invalid UTF-8 in a key", file_of("{\"\xff\":1}"), "the model file header is not valid"},
      {"shape missing", file_of("{" + entry("w", "\"dtype\":\"F32\",\"data_offsets\":[0,4]") + "}"),
       "a tensor has no shape"},
      {"shape not an array",
       file_of("{" + entry("w", "\"dtype\":\"F32\",\"shape\":4,\"data_offsets\":[0,4]") + "}"),
       "a tensor has no shape"},
      {"offsets missing", file_of("{" + entry("w", "\"dtype\":\"F32\",\"shape\":[1]") + "}"),
       "a tensor has no data"},
      {"one offset",
       file_of("{" + entry("w", "\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[0]") + "}"),
       "bad offset"},
      {"negative offset",
       file_of("{" + entry("w", "\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[-4,0]") + "}"),
       "bad offset"},
      {"fractional offset",
       file_of("{" + entry("w", "\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[0,4.5]") + "}"),
       "bad offset"},
      {"the first faulty key in byte order is reported",
       file_of("{" + entry("b", "\"dtype\":\"F32\",\"shape\":[1]") + "," +
               entry("a", "\"dtype\":\"F32\",\"data_offsets\":[0,4]") + "}"),
       "a tensor has no shape"},
  };
  for (const Case& c : cases) {
    auto r = open_model_file(write(c.bytes));
    // A file that opens has no error to compare, so the test stops here; a wrong text below is
    // only noted and the next cases still run.
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  auto none = open_model_file(dir_.path() / "absent");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "cannot open the model file: No such file or directory (os error 2)");
}

TEST_F(SafetensorsTest, HeaderEdgesThatAreAccepted) {
  // The length field counts the space and line feed, so white space after the object is part of a
  // valid header, unlike the "x" and the NUL in OpenRefusals.
  EXPECT_TRUE(open_model_file(write(file_of("{} \n"))).ok());
  // The metadata entry has neither shape nor offsets, which would be refused for a tensor.
  EXPECT_TRUE(open_model_file(write(file_of("{\"__metadata__\":{\"format\":\"pt\"}}"))).ok());
  // Exactly the largest header.
  std::string big = "{}" + std::string(16777216 - 2, ' ');
  // Two braces and 16777214 spaces make 16777216 bytes, with no data after them. One byte more is
  // refused in OpenRefusals, so the two tests together fix the bound.
  EXPECT_TRUE(open_model_file(write(with_length(big.size(), big))).ok());
}

TEST_F(SafetensorsTest, ReadRefusals) {
  std::map<std::string, tiny::Tensor> tensors;
  tensors["w"] = {{2, 3}, {1, 2, 3, 4, 5, 6}};
  const std::string good = tiny::safetensors_bytes(tensors);
  // The good file is read first: the "wrong shape", "wrong rank" and "absent name" cases use the
  // same bytes, so their refusals can only come from what is asked for.
  auto f = open_model_file(write(good));
  ASSERT_TRUE(f.ok()) << f.error();
  auto w = read_tensor(*f, "w", {2, 3});
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(*w, (std::vector<float>{1, 2, 3, 4, 5, 6}));

  // Shape and offsets are JSON text, not numbers, so that a case can write -3 or a value near the
  // top of 64 bits as it stands.
  auto header = [](const std::string& dtype, const std::string& shape, const std::string& offs) {
    return "{" +
           entry("w",
                 "\"dtype\":\"" + dtype + "\",\"shape\":" + shape + ",\"data_offsets\":" + offs) +
           "}";
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<uint64_t> shape;
    std::string error;
  };
  // A 2 x 3 F32 tensor needs 2 * 3 * 4 = 24 bytes: 28 is the wrong size, while 24 claimed over 20
  // bytes of data is a cut-short file. The F16 entry has the right size for its type (12 bytes),
  // so only the type keeps it out. The top offsets are 4 apart, right for one float, but the start
  // is 2^64 - 6: adding just the 8 bytes of the length field would wrap round to 2, a place inside
  // the file.
  const Case cases[] = {
      {"absent name", good, {2, 3}, "the model file lacks `x`"},
      {"wrong shape", good, {3, 2}, "`w` has shape [2, 3], expected [3, 2]"},
      {"wrong rank", good, {6}, "`w` has shape [2, 3], expected [6]"},
      {"F16 is skipped",
       file_of(header("F16", "[2,3]", "[0,12]")),
       {2, 3},
       "the model file lacks `w`"},
      {"a shape element that is not a count reads as 0",
       file_of(header("F32", "[2,-3]", "[0,24]")),
       {2, 3},
       "`w` has shape [2, 0], expected [2, 3]"},
      {"4 bytes too many",
       file_of(header("F32", "[2,3]", "[0,28]")),
       {2, 3},
       "`w` has the wrong size"},
      {"end before start", file_of(header("F32", "[1]", "[8,4]")), {1}, "`w` has the wrong size"},
      {"data ends inside the tensor",
       file_of(header("F32", "[2,3]", "[0,24]"), std::string(20, 'x')),
       {2, 3},
       "the model file is cut short: failed to fill whole buffer"},
      {"offset far past the end",
       file_of(header("F32", "[1]", "[1000000000000,1000000000004]")),
       {1},
       "the model file is cut short: failed to fill whole buffer"},
      {"offset at the very top",
       file_of(header("F32", "[1]", "[18446744073709551610,18446744073709551614]")),
       {1},
       "the model file is cut short: failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    auto file = open_model_file(write(c.bytes));
    // These files must open, since their faults are to be found by read_tensor. A refusal here
    // fails the case but lets the others run.
    if (!file.ok()) {
      ADD_FAILURE() << c.name << ": " << file.error();
      continue;
    }
    // The tensor to ask for is taken from the expected text: only the absent-name case mentions
    // `x`, the others read "w".
    const std::string name = std::string(c.error).find("`x`") != std::string::npos ? "x" : "w";
    auto r = read_tensor(*file, name, c.shape);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

// A weights file of the right shape and size holding one value that is not a finite number
// would load and then give NaN vectors, which match every query: the load refuses it.
TEST_F(SafetensorsTest, WeightsThatAreNotFiniteNumbersAreRefusedAtLoad) {
  struct Case {
    const char* tensor;
    float value;
  };
  // The cases cover a matrix, a layer norm and biases, in the embeddings and in both layers, with
  // each sign of infinity and both kinds of NaN, so a check of only some tensors or of NaN alone
  // would fail.
  const Case cases[] = {
      {"encoder.layer.1.output.dense.weight", std::numeric_limits<float>::quiet_NaN()},
      {"embeddings.word_embeddings.weight", -std::numeric_limits<float>::infinity()},
      {"embeddings.LayerNorm.bias", std::numeric_limits<float>::infinity()},
      {"encoder.layer.0.attention.self.key.bias", std::numeric_limits<float>::signaling_NaN()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tensor);
    const auto d = dir_.path() / c.tensor;
    tiny::TinyModel m = tiny::make_tiny_model(d);
    // Index 3 exists in each of these tensors, the smallest holding 8 floats. One float replaces
    // another, so the file keeps the size given in the manifest and the load gets as far as the
    // values.
    m.tensors[c.tensor].values[3] = c.value;
    tiny::write_file(d / "model.safetensors", tiny::safetensors_bytes(m.tensors));
    auto e = load_embedder(d, m.manifest);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error(),
              "`" + std::string(c.tensor) + "` holds values that are not finite numbers");
  }
  // Values that are finite one by one load, the subnormals too, unless they overflow once
  // multiplied: the largest float in a bias makes every vector NaN.
  const auto d = dir_.path() / "extremes";
  tiny::TinyModel m = tiny::make_tiny_model(d);
  // A subnormal is finite, so a check that took only normal numbers would wrongly refuse this
  // file.
  m.tensors["embeddings.LayerNorm.bias"].values[1] = -std::numeric_limits<float>::denorm_min();
  tiny::write_file(d / "model.safetensors", tiny::safetensors_bytes(m.tensors));
  auto e = load_embedder(d, m.manifest);
  EXPECT_TRUE(e.ok()) << e.error();
  // The value is finite and passes the check of single values, but its square overflows a float to
  // infinity, and infinity minus or over infinity is NaN. Hence the other error text, which names
  // no tensor. The subnormal set above is still in place.
  m.tensors["embeddings.LayerNorm.bias"].values[0] = std::numeric_limits<float>::max();
  tiny::write_file(d / "model.safetensors", tiny::safetensors_bytes(m.tensors));
  e = load_embedder(d, m.manifest);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), "the model's files give values that are not numbers");
}

}  // namespace
}  // namespace qm::embed
