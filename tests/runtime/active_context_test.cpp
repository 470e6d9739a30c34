// The active context when the check after an archive runs beside a switch: the check judges one
// id and may only forget that id, never a context the user switched to meanwhile.
#include "runtime/active_context.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "json/json.h"
#include "runtime/app_state.h"
#include "support/app_test.h"

namespace qm::app {
namespace {

class ActiveContextCheckTest : public test::AppTest {
 protected:
  std::optional<std::string> saved_active() {
    std::ifstream in(state_->device_path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto parsed = json::parse_strict(text);
    EXPECT_TRUE(parsed.ok()) << text;
    if (!parsed.ok() || !parsed->contains("active_context_id")) return "(no key)";
    const json::Value& v = (*parsed)["active_context_id"];
    if (v.is_null()) return std::nullopt;
    return v.get<std::string>();
  }
};

TEST_F(ActiveContextCheckTest, ClearsOnlyTheContextItJudged) {
  struct Case {
    const char* name;
    std::optional<std::string> active;  // what the settings hold when the clear runs
    std::string judged;                 // the id the check found archived or gone
    bool clears;
  };
  const Case cases[] = {
      {"still the judged context", std::string("ctx-a"), "ctx-a", true},
      {"switched meanwhile", std::string("ctx-b"), "ctx-a", false},
      {"already cleared", std::nullopt, "ctx-a", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store_active_context(*state_, c.active).ok()) << c.name;
    EXPECT_EQ(clear_active_context_if(*state_, c.judged), c.clears) << c.name;
    std::optional<std::string> expected = c.clears ? std::nullopt : c.active;
    EXPECT_EQ(active_context_id(*state_), expected) << c.name;
    EXPECT_EQ(saved_active(), expected) << c.name << ": device.json follows the running copy";
  }
}

}  // namespace
}  // namespace qm::app
