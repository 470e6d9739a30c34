/*
 * Builds on a base fixture that supplies the store, a folder and SQL access. SetUp writes the
 * model and ties it and the store together in one state object, but leaves loading to load_model.
 * The row helpers write straight to the tables, so they must raise rev themselves when they change
 * a row, and both kinds of id come from one counter.
 */
#pragma once
// A vault with notebooks and notes written as plain rows, a tiny model on disk and the
// KnowledgeState that points at it.
#include <cmath>
#include <string>

#include "embed/tiny_model.h"
#include "knowledge/index_worker.h"
#include "knowledge/knowledge_state.h"
#include "store/tx.h"
#include "support/vault_test.h"

namespace qm::knowledge::testing {

// Stands in for a model that gives values that are not numbers for some texts: NaN for every
// text that holds `poison`, otherwise a unit vector along the first axis.
class PoisonedEmbedder final : public embed::Embedder {
 public:
  PoisonedEmbedder(std::string model_id, size_t dims, std::string poison)
      : model_id_(std::move(model_id)), dims_(dims), poison_(std::move(poison)) {}
  std::string model_id() const override { return model_id_; }
  size_t dims() const override { return dims_; }
  float min_score() const override { return 0.58f; }
  Result<std::vector<embed::Vector>, std::string> embed_passages(
      const std::vector<std::string>& texts) const override {
    std::vector<embed::Vector> out;
    for (const std::string& t : texts) out.push_back(vector_for(t));
    return out;
  }
  Result<embed::Vector, std::string> embed_query(const std::string& text) const override {
    return vector_for(text);
  }

 private:
  embed::Vector vector_for(const std::string& text) const {
    embed::Vector v(dims_, 0.0f);
    // The first place is set after this one, so the NaN survives only with two dims or more: with
    // 2 the vector is {1, NaN}.
    if (text.find(poison_) != std::string::npos) v[dims_ - 1] = std::nanf("");
    v[0] = 1.0f;
    return v;
  }
  std::string model_id_;
  size_t dims_;
  std::string poison_;
};

template <class Base>
class KnowledgeFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    // A fatal assertion in the base returns from the base's SetUp only; without this check the
    // lines below would run on a half-built fixture.
    if (this->HasFatalFailure()) return;
    model_ = embed::tiny::make_tiny_model(this->dir_.path() / "model");
    state_ = std::make_shared<KnowledgeState>();
    state_->model_folder = model_.folder;
    state_->store = this->store_;
    // Points into model_, so the manifest is valid only as long as this fixture.
    state_->manifest = &model_.manifest;
    this->store_->shared->clock_override = 1'000;
  }

  std::string notebook(const std::string& title, bool in_knowledge = true) {
    std::string id = "nb-" + std::to_string(++ids_);
    this->exec(
        "INSERT INTO explorations(id, title, destination, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, 1, 1)",
        {id, title, in_knowledge ? store::SqlValue(std::string("knowledge")) : store::sql_null()});
    return id;
  }
  std::string note(const std::string& notebook_id, const std::string& title,
                   const std::string& body, int64_t updated_at = 1) {
    // Starting from 100 keeps text order equal to creation order while the counter stays below
    // 900: after nb-1 the first note is note-102, at position 2.
    std::string id = "note-" + std::to_string(100 + ++ids_);
    this->exec(
        "INSERT INTO exploration_notes(id, exploration_id, title, body, position, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6)",
        {id, notebook_id, title, body, static_cast<int64_t>(ids_), updated_at});
    return id;
  }
  void edit_note(const std::string& id, const std::string& title, const std::string& body) {
    this->exec("UPDATE exploration_notes SET title = ?2, body = ?3, rev = rev + 1 WHERE id = ?1",
               {id, title, body});
  }
  // Raises rev with the text unchanged, which is enough to make chunks stored for the earlier rev
  // stale.
  void touch_note(const std::string& id) {
    this->exec("UPDATE exploration_notes SET rev = rev + 1 WHERE id = ?1", {id});
  }
  void rename_notebook(const std::string& id, const std::string& title) {
    this->exec("UPDATE explorations SET title = ?2, rev = rev + 1 WHERE id = ?1", {id, title});
  }
  // A failure here ends this helper only, and the calling test runs on.
  void load_model() { ASSERT_TRUE(ensure_model_loaded(*state_)); }

  embed::tiny::TinyModel model_;
  std::shared_ptr<KnowledgeState> state_;
  int ids_ = 0;
};

}  // namespace qm::knowledge::testing
