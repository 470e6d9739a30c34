#include "json/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using qm::json::Writer;

TEST(JsonWriter, EscapesExactly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"/ and \x7f", "\"/ and \x7f\""},
      {"run\nrun\"", R"("run\nrun\"")"},
      {"Zürich — ✓ 😀", "\"Zürich — ✓ 😀\""},
      // Bytes that are not UTF-8 become U+FFFD, one for each maximal invalid part.
      {"a\xff", "\"a\xEF\xBF\xBD\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xE2\x9C", "\"\xEF\xBF\xBD\""},
      {"\xE2\x9Cx\x80", "\"\xEF\xBF\xBDx\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xF4\x90\x80\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // past U+10FFFF
      {"\xF0\x9F\x98", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    qm::json::append_escaped(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Long texts are scanned a word at a time: every kind of byte that is not copied as it is, at
// every place within and across the words, in keys as in values.
TEST(JsonWriter, EscapesAtEveryPlaceOfALongText) {
  const std::pair<std::string, std::string> specials[] = {{"\"", "\\\""},
                                                          {"\\", "\\\\"},
                                                          {"\n", "\\n"},
                                                          {"\x1f", "\\u001f"},
                                                          {std::string("\0", 1), "\\u0000"},
                                                          {"\x7f", "\x7f"},
                                                          {" ", " "},
                                                          {"é", "é"},
                                                          {"\xff", "\xEF\xBF\xBD"},
                                                          {"😀", "😀"}};
  for (const auto& [in, out] : specials) {
    for (size_t at = 0; at < 24; ++at) {
      const std::string text = std::string(at, 'a') + in + std::string(23 - at, 'z');
      const std::string want = "\"" + std::string(at, 'a') + out + std::string(23 - at, 'z') + "\"";
      std::string escaped;
      qm::json::append_escaped(escaped, text);
      EXPECT_EQ(escaped, want) << at;
      Writer w;
      w.begin_object().key(text).null().end_object();
      EXPECT_EQ(w.str(), "{" + want + ":null}") << at;
    }
  }
}

TEST(JsonWriter, CompactWithKeyOrderAndNulls) {
  Writer w;
  w.begin_object()
      .field("z", "last first")
      .field_null("a")
      .key("list")
      .begin_array()
      .int64(-1)
      .boolean(true)
      .begin_object()
      .end_object()
      .begin_array()
      .end_array()
      .end_array()
      .field_opt("opt", std::optional<int64_t>{})
      .field_opt("some", std::optional<std::string>{"x"})
      .end_object();
  EXPECT_EQ(w.str(), R"({"z":"last first","a":null,"list":[-1,true,{},[]],"opt":null,"some":"x"})");
}

TEST(JsonWriter, DumpKeepsInsertionOrder) {
  qm::json::Value v = qm::json::Value::object();
  v["b"] = 1;
  v["a"] = qm::json::Value::array({"x", nullptr, 2.5});
  EXPECT_EQ(qm::json::dump(v), R"({"b":1,"a":["x",null,2.5]})");
}

TEST(JsonReader, StrictCases) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a":1,"b":[1,2]})", true},
      {R"(  {"a":1}  )", true},
      {R"({"a":1,"a":2})", false},
      {R"({"o":{"k":1,"k":1}})", false},
      {R"({"a":1} x)", false},
      {R"({"a":1}{})", false},
      {R"({"a":)", false},
      {"", false},
      {R"([{"a":1},{"a":2}])", true},
      {"\xEF\xBB\xBF{}", false},
  };
  for (const auto& c : cases) {
    auto r = qm::json::parse_strict(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text << (r.ok() ? "" : " -> " + r.error().text);
  }
  // A NUL byte ends the text for the underlying parser; what follows must not be ignored.
  EXPECT_FALSE(qm::json::parse_strict(std::string_view("{}\0garbage", 10)).ok());
  EXPECT_FALSE(qm::json::parse_strict(std::string_view("{\"a\":\"x\0\"}", 10)).ok());
  auto dup = qm::json::parse_strict(R"({"a":1,"a":2})");
  ASSERT_FALSE(dup.ok());
  EXPECT_NE(dup.error().text.find("duplicate field `a`"), std::string::npos);
}

// Nesting is bounded: a value at the limit reads, writes and is destroyed; one level more is
// refused with a plain message, and so is a line of a hundred thousand levels (which used to end
// the process on the stack).
TEST(JsonReader, NestingDepthIsBounded) {
  const int limit = qm::json::kMaxDepth;
  auto nested = [](int depth, const std::string& open, const std::string& close) {
    std::string t;
    for (int i = 0; i < depth; ++i) t += open;
    t += "1";
    for (int i = 0; i < depth; ++i) t += close;
    return t;
  };
  for (const auto& [open, close] :
       {std::pair<std::string, std::string>{"[", "]"}, {"{\"k\":", "}"}}) {
    std::string deepest = nested(limit, open, close);
    auto ok = qm::json::parse_strict(deepest);
    ASSERT_TRUE(ok.ok()) << ok.error().text;
    qm::json::Value copy = *ok;
    EXPECT_EQ(qm::json::dump(copy), deepest);

    for (int depth : {limit + 1, 100'000}) {
      auto refused = qm::json::parse_strict(nested(depth, open, close));
      ASSERT_FALSE(refused.ok()) << open << depth;
      EXPECT_EQ(refused.error().text, "nested deeper than 512 levels");
    }
  }
}

// The reader's message quotes the bytes it read; bytes that are not UTF-8 are not passed on.
TEST(JsonReader, MessagesAreUtf8) {
  auto r = qm::json::parse_strict("\"a\xff");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text.find('\xff'), std::string::npos) << r.error().text;
  EXPECT_NE(r.error().text.find("a\xEF\xBF\xBD"), std::string::npos) << r.error().text;
}

TEST(JsonReader, RoundTripsOrder) {
  auto r = qm::json::parse_strict(R"({"z":1,"a":{"y":null,"b":"é"}})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(qm::json::dump(*r), R"({"z":1,"a":{"y":null,"b":"é"}})");
}

TEST(JsonWriter, FloatsInShortestRoundTripForm) {
  struct Case {
    double in;
    const char* out;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {-2.0, "-2.0"},
      {0.0, "0.0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {0.00015, "0.00015"},
      {1.5e-5, "0.000015"},
      {1.5e-6, "1.5e-6"},
      {1e-7, "1e-7"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {-123.0, "-123.0"},
      {9007199254740991.0, "9007199254740991.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {-3.25e-8, "-3.25e-8"},
  };
  for (const auto& c : cases) {
    qm::json::Writer w;
    w.number(c.in);
    EXPECT_EQ(w.str(), c.out) << c.in;
  }
}

// The digits written are the fewest whose correctly rounded form reads back as the same double:
// checked against the C library's own rounding for random doubles and for every power of two and
// its neighbours, where the gaps to the next doubles differ on the two sides.
TEST(JsonWriter, FloatDigitsAreTheFewestCorrectlyRoundedThatReadBack) {
  // The significant digits of a text in either layout, without leading or trailing zeros.
  auto digits_of = [](std::string t) {
    if (!t.empty() && t[0] == '-') t.erase(0, 1);
    t = t.substr(0, t.find('e'));
    t.erase(std::remove(t.begin(), t.end(), '.'), t.end());
    t.erase(0, std::min(t.find_first_not_of('0'), t.size()));
    while (t.size() > 1 && t.back() == '0') t.pop_back();
    return t;
  };
  auto rounded = [](double d, size_t digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", static_cast<int>(digits) - 1, d);
    return std::string(buf);
  };
  std::vector<double> values;
  std::mt19937_64 random(20261227);
  while (values.size() < 100000) {
    const uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d) && d != 0) values.push_back(d);
  }
  for (int e = -1074; e <= 1023; ++e) {
    const double p = std::ldexp(1.0, e);
    for (double d : {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL)}) values.push_back(d);
  }
  for (double d : values) {
    qm::json::Writer w;
    w.number(d);
    const std::string out = w.str();
    ASSERT_EQ(std::strtod(out.c_str(), nullptr), d) << out;
    const std::string digits = digits_of(out);
    ASSERT_EQ(digits_of(rounded(d, digits.size())), digits) << out;
    for (size_t fewer = 1; fewer < digits.size(); ++fewer) {
      ASSERT_NE(std::strtod(rounded(d, fewer).c_str(), nullptr), d) << out << " " << fewer;
    }
  }
}

// A writer used out of order is a programming error: it stops with what broke rather than
// writing JSON that no reader accepts.
TEST(JsonWriterDeathTest, MisuseStopsWithWhatBroke) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    void (*misuse)(Writer&);
  };
  const Case cases[] = {
      {"a key outside an object", [](Writer& w) { w.begin_array().key("k"); }},
      {"a value in an object where a key is due", [](Writer& w) { w.begin_object().int64(1); }},
      {"a key where a value is due", [](Writer& w) { w.begin_object().key("a").key("b"); }},
      {"an object ends after a key with no value",
       [](Writer& w) { w.begin_object().key("a").end_object(); }},
      {"end_array outside an array", [](Writer& w) { w.begin_object().end_array(); }},
      {"end_object outside an object", [](Writer& w) { w.end_object(); }},
      {"a second value after the whole text", [](Writer& w) { w.null().null(); }},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          Writer w;
          c.misuse(w);
        },
        c.what)
        << c.what;
  }
}
