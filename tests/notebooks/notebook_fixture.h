#pragma once
// The entries fixture with short ways to make notebooks and notes and to read what they left
// in the vault.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "entries/vault.h"
#include "services/entries/entry_edit.h"
#include "services/notebooks/note.h"
#include "services/notebooks/notebook.h"

namespace qm::services::testing {

class NotebookTest : public VaultTest {
 protected:
  std::string notebook(const std::optional<std::string>& thought = std::nullopt) {
    auto id = create_notebook(*store_, thought);
    EXPECT_TRUE(id.ok()) << id.error().message();
    return id.ok() ? id.value() : std::string();
  }
  // The notebook's first note, made with it.
  std::string first_note(const std::string& notebook_id) {
    return text("SELECT id FROM exploration_notes WHERE exploration_id = ?1 ORDER BY rid LIMIT 1",
                {notebook_id})
        .value_or("");
  }
  Note note(const std::string& notebook_id, const std::string& title,
            const std::optional<std::string>& parent = std::nullopt) {
    auto n = add_note(*store_, notebook_id, parent, title);
    EXPECT_TRUE(n.ok()) << n.error().message();
    return n.ok() ? n.value() : Note{};
  }
  // "title@position" of each live note under the parent, in sibling order.
  std::vector<std::string> places(const std::string& notebook_id,
                                  const std::optional<std::string>& parent = std::nullopt) {
    auto list = load_note_siblings(db(), notebook_id, parent);
    EXPECT_TRUE(list.ok());
    std::vector<std::string> out;
    if (!list.ok()) return out;
    for (const Note& n : list.value()) out.push_back(n.title + "@" + std::to_string(n.position));
    return out;
  }
  int64_t note_revisions(const std::string& note_id) {
    return scalar("SELECT COUNT(*) FROM exploration_note_revisions WHERE note_id = ?1", {note_id});
  }
  // A copy of the store whose writes are made by someone else.
  store::Store as(store::ActorKind kind, const std::string& identity) {
    store::Store other = *store_;
    other.actor = store::Actor{identity, kind};
    return other;
  }
};

}  // namespace qm::services::testing
