#pragma once
// Conversions waiting for review: a draft's sections as plain rows, the writing request that
// names the model, and notebooks with notes to replace, so that approval, editing, listing and
// discarding are tested on the rows they read.
#include <optional>
#include <string>
#include <utility>

#include "conversion/conversion_fixture.h"
#include "services/notebooks/note.h"
#include "services/notebooks/notebook.h"
#include "store/tx.h"

namespace qm::services::testing {

struct SectionRow {
  SectionRow(std::string t, std::string b, std::string o = "create",
             std::optional<std::string> target = std::nullopt,
             std::optional<std::string> parent = std::nullopt, int64_t pos = 0,
             std::optional<int64_t> rev = std::nullopt,
             std::optional<std::string> hash = std::nullopt, std::string f = "[]",
             std::string src = "[]", bool in = true)
      : title(std::move(t)),
        body(std::move(b)),
        op(std::move(o)),
        target_note_id(std::move(target)),
        parent_proposal_id(std::move(parent)),
        position(pos),
        base_rev(rev),
        base_hash(std::move(hash)),
        findings(std::move(f)),
        sources(std::move(src)),
        included(in) {}

  std::string title;
  std::string body;
  std::string op;
  std::optional<std::string> target_note_id;
  std::optional<std::string> parent_proposal_id;
  int64_t position;
  std::optional<int64_t> base_rev;
  std::optional<std::string> base_hash;
  std::string findings;
  std::string sources;
  bool included;
};

class ReviewTest : public ConversionTest {
 protected:
  void SetUp() override {
    ConversionTest::SetUp();
    if (HasFatalFailure()) return;
    ctx_ = make_context("Thesis");
  }

  // A draft in review of ctx_, written by the model "gpt-x" (the conversion asked for "m").
  // A client's proposal (provider "mcp") names the client as its model; `written` false leaves
  // the draft without a complete writing request.
  std::string draft(const std::optional<std::string>& notebook = std::nullopt,
                    const std::string& title = "Proposed", const std::string& client = "",
                    bool written = true) {
    std::string id = store::new_id();
    Scope s = scope_of(ctx_);
    if (notebook) s.target = notebook;
    if (client.empty()) {
      generation(id, ctx_, s, "review");
    } else {
      exec(
          "INSERT INTO exploration_generations(id, context_id, method, scope, status, provider, "
          "requested_model, created_at, updated_at) VALUES (?1, ?2, 'mcp@1', ?3, 'review', "
          "'mcp', ?4, 10, 10)",
          {id, ctx_, scope_json(s), client});
    }
    exec("UPDATE exploration_generations SET title = ?2, exploration_id = ?3 WHERE id = ?1",
         {id, title, store::sql_opt(notebook)});
    if (!written) return id;
    exec(
        "INSERT INTO synthesis_chunks(id, generation_id, stage, level, ordinal, attempt, "
        "input_hash, members, status, model, output, created_at, updated_at) VALUES (?1, ?2, "
        "'write', 0, 0, 1, 'h', '{}', 'complete', 'gpt-x', 'out', 5, 5)",
        {store::new_id(), id});
    return id;
  }
  std::string section(const std::string& generation_id, const SectionRow& r) {
    std::string id = store::new_id();
    exec(
        "INSERT INTO exploration_note_proposals(id, generation_id, op, target_note_id, "
        "parent_proposal_id, position, base_rev, base_hash, title, body, included, sources, "
        "findings, status, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
        "?10, ?11, ?12, ?13, 'pending', 1, 1)",
        {id, generation_id, r.op, store::sql_opt(r.target_note_id),
         store::sql_opt(r.parent_proposal_id), r.position, store::sql_opt(r.base_rev),
         store::sql_opt(r.base_hash), r.title, r.body, store::sql_bool(r.included), r.sources,
         r.findings});
    return id;
  }
  // A notebook with one note written by a conversion (its generated hash set).
  std::string notebook_with_note(const std::string& title, const std::string& body,
                                 std::string* note_id) {
    auto nb = create_notebook(*store_, std::nullopt);
    EXPECT_TRUE(nb.ok());
    std::string id = nb.ok() ? nb.value() : "";
    *note_id = *text("SELECT id FROM exploration_notes WHERE exploration_id = ?1", {id});
    exec("UPDATE exploration_notes SET title = ?2, body = ?3, generated_hash = ?4 WHERE id = ?1",
         {*note_id, title, body, store::title_body_hash(title, body)});
    return id;
  }
  std::string status_of(const std::string& section_id) {
    return *text("SELECT status FROM exploration_note_proposals WHERE id = ?1", {section_id});
  }

  std::string ctx_;
};

}  // namespace qm::services::testing
