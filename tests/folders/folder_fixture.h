/*
 * Gives the folder tests short helpers that build JSON bodies, run the real commands through
 * AppTest and hand back ids or replies. Tests usually build a tree with folder() and context(),
 * act on it with by_id() or error_by_id(), and compare changes() before and after to prove that a
 * refused or idle command wrote nothing. set_clock() has to come before the command whose
 * timestamps a test checks.
 */
#pragma once
// Folder and context set-up through the real commands, and the counters the tests read to see
// whether a command wrote anything.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/json.h"
#include "support/app_test.h"

namespace qm::test {

class FolderTest : public AppTest {
 protected:
  // The override stays in force for later commands until it is set again.
  void set_clock(int64_t ms) { store_->shared->clock_override = ms; }

  // Adds quotes but escapes nothing, which suits ids; a missing id becomes a bare null.
  static std::string quoted(const std::optional<std::string>& id) {
    return id ? "\"" + *id + "\"" : "null";
  }

  // Built as a JSON value so that names with quotes, tabs or line breaks are escaped properly.
  static std::string create_body(const std::string& name,
                                 const std::optional<std::string>& parent = {}) {
    json::Value body;
    body["input"]["name"] = name;
    body["input"]["parent_id"] = parent ? json::Value(*parent) : json::Value(nullptr);
    return json::dump(body);
  }
  // The new folder's id.
  std::string folder(const std::string& name, const std::optional<std::string>& parent = {}) {
    return value_of("folder_create", create_body(name, parent))["id"];
  }
  // The title is pasted into the JSON as it is, so it must not contain quotes, backslashes or
  // control characters.
  std::string context(const std::string& title, const std::optional<std::string>& folder_id = {},
                      const std::optional<std::string>& parent = {}) {
    json::Value c = value_of("context_create", R"({"input":{"title":")" + title +
                                                   R"(","folder_id":)" + quoted(folder_id) +
                                                   R"(,"parent_id":)" + quoted(parent) + "}}");
    return c["id"];
  }
  json::Value by_id(const std::string& cmd, const std::string& id) {
    return value_of(cmd, R"({"id":")" + id + R"("})");
  }
  std::string error_by_id(const std::string& cmd, const std::string& id) {
    return error_of(cmd, R"({"id":")" + id + R"("})");
  }

  // Counts the whole log, so it has meaning as a difference between two calls.
  int64_t changes() { return scalar("SELECT COUNT(*) FROM change_log"); }
  // The table and column become part of the SQL text, while the id is bound. The cast makes
  // numbers come back as text, so a rev of 2 reads "2".
  std::optional<std::string> column(const std::string& table, const std::string& col,
                                    const std::string& id) {
    return text("SELECT CAST(" + col + " AS TEXT) FROM " + table + " WHERE id = ?1", {id});
  }
};

}  // namespace qm::test
