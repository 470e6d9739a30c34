// Loading a conversion's row, and the rules its tables keep whatever code writes: what was asked
// for, proposed and answered never changes, a decided draft is frozen but for being seen and
// set aside, and nothing is deleted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion/conversion_fixture.h"

namespace qm::services::testing {
namespace {

// Exercises load_conversion and the triggers that guard the conversion tables. Each test creates
// conversions through the fixture, then sends SQL straight to the database, so the refusals come
// from the schema and not from service code. Expected outcomes are compared with the error text
// the database hands back, which means the wording of a trigger's message is part of what is
// checked.
class RecordTest : public ConversionTest {
 protected:
  void SetUp() override {
    ConversionTest::SetUp();
    if (HasFatalFailure()) return;
    ctx_ = make_context("Work");
  }
  std::string ctx_;
};

// Covers both results of a load: a complete row becomes a Conversion, and an unreadable value
// becomes an error naming the problem instead of a default.
TEST_F(RecordTest, ALoadReadsEveryFieldOrSaysWhyNot) {
  Scope scope = scope_of(ctx_);
  scope.target = "nb";
  generation("g", ctx_, scope, "stopped");
  exec("UPDATE exploration_generations SET edited_title = 'Mine', seen_at = 7 WHERE id = 'g'");
  Conversion g = load("g");
  EXPECT_EQ(g.context_id, ctx_);
  EXPECT_EQ(g.status, store::ConversionStatus::Stopped);
  EXPECT_EQ(g.reach, store::AiReach::Remote);
  EXPECT_EQ(g.edited_title, "Mine");
  EXPECT_EQ(g.seen_at, 7);
  // A column that was never set loads as an empty optional, while seen_at above holds 7.
  EXPECT_EQ(g.archived_at, std::nullopt);
  EXPECT_EQ(g.findings, "[]");
  EXPECT_EQ(g.scope.target, "nb");
  // Comparing the JSON forms covers the whole scope without listing its fields.
  EXPECT_EQ(scope_json(g.scope), scope_json(scope));

  // An unknown enum word is a Db error, while a bad scope is a Json error, whether it fails to
  // parse or parses but lacks a field.
  struct Case {
    std::string column;
    std::string value;
    CoreErrorKind kind;
    std::string text;
  };
  // Rows written by another version or damaged by hand; each is a fresh row.
  const std::vector<Case> cases = {
      {"status", "pending", CoreErrorKind::Db, "unknown ConversionStatus: pending"},
      {"reach", "mars", CoreErrorKind::Db, "unknown AiReach: mars"},
      {"scope", "{}", CoreErrorKind::Json, "missing field `v`"},
      {"scope", "not json", CoreErrorKind::Json, "syntax error"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column + " " + c.value);
    const std::string id = "bad" + std::to_string(n++);
    generation(id, ctx_, scope_of(ctx_));
    // Reach and scope are among the columns this trigger protects, so the damaged value could not
    // be written while it exists.
    exec("DROP TRIGGER exploration_generations_asked_immutable");
    // The column name is joined into the statement because SQL parameters can stand only for
    // values; the value itself is bound.
    exec("UPDATE exploration_generations SET " + c.column + " = ?2 WHERE id = ?1", {id, c.value});
    // Put back on each pass, since the next pass drops it again and DROP TRIGGER without IF EXISTS
    // fails when there is none.
    exec(
        "CREATE TRIGGER exploration_generations_asked_immutable BEFORE UPDATE OF id, context_id, "
        "method, prompt_version, scope, connection_id, provider, endpoint, reach, "
        "requested_model, created_at ON exploration_generations BEGIN SELECT RAISE(ABORT, 'what "
        "a conversion asked for is never changed'); END");
    auto r = load_conversion(db(), id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_NE(r.error().text.find(c.text), std::string::npos) << r.error().text;
  }
  auto missing = load_conversion(db(), "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "not found: conversion nope");
}

// Each case gets its own conversion and proposal, so a change allowed in one case cannot affect
// another.
TEST_F(RecordTest, TheTablesRefuseWhatMayNeverChange) {
  const std::string asked = "what a conversion asked for is never changed";
  const std::string decided =
      "a conversion or proposal that was saved or discarded is never changed";
  const std::string proposed = "what was proposed is never changed";
  struct Case {
    std::string status;  // of the conversion the statement works on
    std::string sql;     // ?1 is the conversion, or its section for the proposals' table
    std::string error;   // "" when the statement is allowed
  };
  // Refusals depend on status and on the column. A title may change in review but not once
  // applied, whereas seen_at and archived_at may still change then. Setting title to itself on an
  // applied conversion passes, so that rule turns on a changed value and not on the column being
  // named.
  const std::vector<Case> cases = {
      {"review", "UPDATE exploration_generations SET scope = '{}' WHERE id = ?1", asked},
      {"review", "UPDATE exploration_generations SET requested_model = 'x' WHERE id = ?1", asked},
      {"review", "UPDATE exploration_generations SET origin_kind = 'agent' WHERE id = ?1",
       "who created something is never changed"},
      {"review", "UPDATE exploration_generations SET request_id = 'r' WHERE id = ?1",
       "what identifies a request is never changed"},
      {"review", "UPDATE exploration_generations SET title = 'T', rev = 2 WHERE id = ?1", ""},
      {"applied", "UPDATE exploration_generations SET title = 'T' WHERE id = ?1", decided},
      {"partly_applied", "UPDATE exploration_generations SET status = 'review' WHERE id = ?1",
       decided},
      {"discarded", "UPDATE exploration_generations SET findings = '[]x' WHERE id = ?1", decided},
      {"applied",
       "UPDATE exploration_generations SET seen_at = 5, archived_at = 6, updated_at = 7, rev = 9 "
       "WHERE id = ?1",
       ""},
      {"applied", "UPDATE exploration_generations SET title = title WHERE id = ?1", ""},
      {"review", "DELETE FROM exploration_generations WHERE id = ?1",
       "what was asked for and decided is never deleted"},
      {"review", "UPDATE exploration_note_proposals SET body = 'b' WHERE id = ?1", proposed},
      {"review", "UPDATE exploration_note_proposals SET sources = '[]' WHERE id = ?1", proposed},
      {"review",
       "UPDATE exploration_note_proposals SET edited_body = 'b', included = 0, placed = 1, "
       "placed_parent = NULL, placed_position = 3 WHERE id = ?1",
       ""},
      {"review", "UPDATE exploration_note_proposals SET origin_identity = 'x' WHERE id = ?1",
       "who created something is never changed"},
      {"review", "DELETE FROM exploration_note_proposals WHERE id = ?1",
       "what was proposed is never deleted"},
      {"review",
       "UPDATE exploration_note_proposals SET status = 'rejected' WHERE id = ?1; "
       "UPDATE exploration_note_proposals SET edited_title = 'x' WHERE id = ?1",
       "a decided proposal is never changed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::string id = "g" + std::to_string(n);
    const std::string section = "s" + std::to_string(n++);
    generation(id, ctx_, scope_of(ctx_), c.status);
    // The proposal starts as pending, so a refusal of a changed body or sources does not depend on
    // its having been decided.
    exec(
        "INSERT INTO exploration_note_proposals(id, generation_id, op, title, body, status, "
        "created_at, updated_at) VALUES (?1, ?2, 'create', 't', 'b', 'pending', 1, 1)",
        {section, id});
    std::string error;
    size_t start = 0;
    // Statements separated by "; " run in turn; the first refusal is the outcome.
    while (start <= c.sql.size() && error.empty()) {
      // Only the last case holds two statements: the first rejects the proposal and must succeed,
      // the second then tries to edit it. For the rest find returns npos and the whole string is
      // run.
      size_t end = c.sql.find("; ", start);
      std::string one =
          c.sql.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // Every statement has just ?1, so the table it names decides whether that is the proposal's
      // id or the conversion's.
      const bool on_section = one.find("exploration_note_proposals") != std::string::npos;
      auto r = store_->shared->writer.execute(one, {on_section ? section : id});
      // The error is kept instead of failing the test at once, and a non-empty one ends the loop.
      // An unexpected refusal of the first statement would therefore show up in the comparison
      // below.
      if (!r.ok()) error = r.error().text;
      if (end == std::string::npos) break;
      start = end + 2;
    }
    EXPECT_EQ(error, c.error);
  }
}

// The order matters: two refused inserts leave the table empty, then one valid answer is stored
// for the update and delete to act on.
TEST_F(RecordTest, AnAnswerIsTheUsersAndIsNeverChangedOrRemoved) {
  const std::string other = make_context("Other");
  generation("g", ctx_, scope_of(ctx_));
  // The answer names a context other than the conversion's own, and the third insert below shows
  // that this is accepted. Only the actor and the decision vary between calls.
  auto insert = [&](const std::string& actor, const std::string& decision) {
    return store_->shared->writer.execute(
        "INSERT INTO exploration_generation_approvals(id, generation_id, context_id, "
        "connection_id, provider, endpoint, reach, decision, reason, actor_kind, created_at) "
        "VALUES (?1, 'g', ?2, 'conn', 'openai', 'https://api.example.com', 'remote', ?3, '{}', "
        "?4, 1)",
        {store::new_id(), other, decision, actor});
  };
  // Turns success into "ok", so accepted and refused statements can be compared the same way.
  auto outcome_of = [](const CoreResult<int64_t>& r) {
    return r.ok() ? std::string("ok") : r.error().text;
  };
  EXPECT_EQ(outcome_of(insert("assistant", "allowed_once")), "only you can answer for a context");
  EXPECT_EQ(outcome_of(insert("user", "maybe")), "unknown answer");
  EXPECT_EQ(outcome_of(insert("user", "declined")), "ok");
  // SQLite triggers fire once per affected row, so without the declined answer stored above this
  // update and the delete after it would touch nothing and succeed.
  EXPECT_EQ(outcome_of(store_->shared->writer.execute(
                "UPDATE exploration_generation_approvals SET decision = 'allowed_once'")),
            "an answer is never changed");
  EXPECT_EQ(
      outcome_of(store_->shared->writer.execute("DELETE FROM exploration_generation_approvals")),
      "an answer is never removed");
}

}  // namespace
}  // namespace qm::services::testing
