// The sources and findings columns: their exact JSON, and the strict reading that yields nothing
// partial.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/conversion/proposal_source.h"

namespace qm::services {
namespace {

// Checks how lists of sources and findings become JSON text and come back. The first test fixes
// the exact output and reads it again; the second feeds hand-written text to the readers and looks
// at the error each bad form gives. One faulty record fails the whole list, so a caller gets all
// of it or an error.
TEST(SourcesJson, TheListsAreWrittenExactlyAndReadBack) {
  // The second source has an empty tag and no contexts, which must be written as "" and [] rather
  // than left out, since the reader requires tag.
  const std::vector<ProposalSource> sources = {{"t1", "entry", "e1", 3, {"c1", "c2"}},
                                               {"", "exploration_note", "n1", 1, {}}};
  const std::string text = sources_json(sources);
  EXPECT_EQ(text,
            R"([{"tag":"t1","source_type":"entry","id":"e1","rev":3,"contexts":["c1","c2"]},)"
            R"({"tag":"","source_type":"exploration_note","id":"n1","rev":1,"contexts":[]}])");
  auto back = parse_proposal_sources(text);
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(sources_json(back.value()), text);

  const std::string findings = findings_json({{"replaces_your_edits", "“x” was edited"}});
  EXPECT_EQ(findings, R"([{"kind":"replaces_your_edits","message":"“x” was edited"}])");
  ASSERT_TRUE(parse_findings(findings).ok());
}

TEST(SourcesJson, AColumnThatIsNotAListOfTheRecordsFails) {
  struct Case {
    std::string text;
    std::string error;  // "" when it reads
  };
  // An unknown key such as quote is skipped. The record with tag twice also lacks other fields,
  // yet the duplicate is what gets reported. A rev of -1.0 is refused for being a floating point
  // number, although its value is whole.
  const std::vector<Case> sources = {
      {"[]", ""},
      {" [ ] \n", ""},
      {R"([{"tag":"t1","source_type":"entry","id":"e","rev":1,"contexts":[],"quote":"q"}])", ""},
      {"[{}]", "missing field `tag`"},
      {R"([{"tag":"t1","source_type":"entry","id":"e","contexts":[]}])", "missing field `rev`"},
      {R"([{"tag":"t1","tag":"t2"}])", "duplicate field `tag`"},
      {R"([{"tag":"t1","source_type":"entry","id":"e","rev":-1.0,"contexts":[]}])",
       "invalid type: floating point `-1.0`, expected i64"},
      {"[] x", "syntax error"},
      {"{}", "invalid type: a map, expected a sequence"},
  };
  for (const Case& c : sources) {
    auto r = parse_proposal_sources(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error().text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().kind, CoreErrorKind::Json);
      // Looks for the expected words anywhere in the message, so an error may carry more text
      // around them.
      EXPECT_NE(r.error().text.find(c.error), std::string::npos) << r.error().text;
    }
  }
  auto finding = parse_findings(R"([{"message":"m"}])");
  ASSERT_FALSE(finding.ok());
  EXPECT_EQ(finding.error().text, "missing field `kind`");
}

}  // namespace
}  // namespace qm::services
