// qm-dispatch's reading of a line: the lines of the usual shape are read without the strict
// reader going over the whole line, and must come out exactly as that reader has them.
#include "dispatch_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"

namespace qm::app {
namespace {

// Everything a reader hands on for a line, as one text to compare.
std::string described(const ParsedLine& p) {
  std::string d = "id=" + p.id_json;
  if (!p.invocation) return d + " refused=" + p.error_line;
  const Invocation& inv = *p.invocation;
  d += " cmd=" + inv.name + " window=" + inv.window + " raw=" + (inv.raw ? "1" : "0") +
       " body=" + inv.body;
  if (inv.args) d += " args=" + json::dump(*inv.args);
  return d;
}

// An args object nested `depth` deep.
std::string nested_args(int depth) {
  std::string s;
  for (int i = 1; i < depth; ++i) s += R"({"a":)";
  s += "{}";
  s.append(static_cast<size_t>(depth - 1), '}');
  return R"({"id":1,"cmd":"x","args":)" + s + "}";
}

TEST(DispatchLine, ReadsEveryLineAsTheStrictReaderDoes) {
  std::vector<std::string> lines = {
      // The usual shapes, with white space of every kind between the tokens.
      R"({"id":1,"cmd":"change_seq"})",
      " \t{ \"cmd\" : \"x\" ,\r\"id\" : \"a b\" , \"window\" : \"capture\" , \"args\" : "
      "{ \"k\" : [1, {\"n\": \"}]{[\"}], \"e\": \"\\\"}\\\\\" } }  ",
      R"({"id":-12,"cmd":"x","args":null,"window":null})",
      R"({"id":0,"cmd":"x","args":{ }})",
      R"({"id":2,"cmd":"x","args":{"k":"\\\"}\\\\","l":"\\"}})",
      R"({"id":3,"cmd":"x","args":{"k":"\\"}"}})",
      R"({"id":999999999999999999,"cmd":"x","window":""})",
      R"({"id":"","cmd":""})",
      // Ids that are not written back as they were sent, or are not JSON.
      R"({"id":-0,"cmd":"x"})",
      R"({"id":007,"cmd":"x"})",
      R"({"id":1.5,"cmd":"x"})",
      R"({"id":1e3,"cmd":"x"})",
      R"({"id":12345678901234567890123,"cmd":"x"})",
      R"({"id":-,"cmd":"x"})",
      R"({"id":"a\"b","cmd":"x"})",
      R"({"id":"a\u0041","cmd":"x"})",
      "{\"id\":\"\xc3\xa9\",\"cmd\":\"x\"}",
      "{\"id\":\"a\tb\",\"cmd\":\"x\"}",
      "{\"id\":\"a\x7f\",\"cmd\":\"x\"}",
      R"({"id":null,"cmd":"x"})",
      R"({"id":true,"cmd":"x"})",
      R"({"id":{"n":1},"cmd":"x"})",
      // Keys twice, keys the reader ignores, a bytes body.
      R"({"id":1,"id":2,"cmd":"x"})",
      R"({"id":1,"cmd":"x","cmd":"y"})",
      R"({"id":1,"cmd":"x","window":"main","window":"capture"})",
      R"({"id":1,"cmd":"x","args":{},"args":{}})",
      R"({"id":1,"cmd":"x","args":{"a":1,"a":2}})",
      R"({"id":1,"cmd":"x","extra":true})",
      R"({"id":1,"cmd":"x","body_base64":"AAEC"})",
      R"({"id":1,"cmd":"x","body_base64":"AAE"})",
      // Values of the wrong kind.
      R"({"id":1,"cmd":2})",
      R"({"id":1,"cmd":"x","window":3})",
      R"({"id":1,"cmd":"x","window":nul})",
      R"({"id":1,"cmd":"x","args":nullx})",
      R"({"id":1,"cmd":"x","args":[1]})",
      R"({"id":1,"cmd":"x","args":"{}"})",
      "{\"id\":1,\"cmd\":\"x\",\"args\":{\"a\":\"\xff\"}}",
      R"({"id":1,"cmd":"x","args":{"a":01}})",
      // Lines that end early, go on after the object, or are not objects.
      R"({"id":1})",
      R"({"id":1,"cmd":"x",})",
      R"({"id":1,"cmd":"x"} x)",
      R"({"id":1,"cmd":"x"}{})",
      R"({"id":1,"cmd":"x","args":{"a":1})",
      R"({"id":1,"cmd":"x","args":{"a":"}})",
      R"({"id":1,"cmd":"x","args":{"a":"\)",
      R"({"id":1,"cmd":"x","args":{"a":[}]}})",
      R"({"id":1,"cmd":"x","args":{]})",
      R"({"id":1,"cmd":"x","args":{ ]})",
      R"({"id":1,"cmd":"x","args":{"a":1}})",
      R"({"id":1,"cmd":"x")",
      "{}",
      "[]",
      "\"x\"",
      "",
      // Around the depth the strict reader allows, counted from the line's own object.
      nested_args(510),
      nested_args(511),
      nested_args(512),
  };
  for (const std::string& line : lines) {
    EXPECT_EQ(described(parse_line(line)), described(parse_line_whole(line)))
        << line.substr(0, 120);
  }
}

}  // namespace
}  // namespace qm::app
