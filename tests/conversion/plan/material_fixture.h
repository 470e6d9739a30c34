/*
 * Builds vault rows for tests of gathering conversion material and turns the result into short
 * strings to compare. SetUp prepares one AI destination and one context allowed to use it; tests
 * then add entries, links, references and notebooks, mostly by direct SQL, and call gather or
 * gathered on the same database. The grants and the gathering share the destination, so it has to
 * be set before a context is allowed. The free functions at the end only read the gathered
 * material.
 */
#pragma once
// A vault with contexts that AI may use, and short ways to place thoughts on given days,
// answers, references and notebooks whose notes carry material from given contexts.
#include <string>
#include <vector>

#include "entries/vault.h"
#include "services/conversion/destination.h"
#include "services/conversion/material.h"
#include "store/tx.h"

namespace qm::services::testing {

// Milliseconds, like the clock: kMarch5 + kDay is midnight UTC on 6 March, and kMarch5 - 1 still
// belongs to 4 March.
inline constexpr int64_t kDay = 86'400'000;
// 2024-03-05 00:00 UTC.
inline constexpr int64_t kMarch5 = 1'709'596'800'000;

class MaterialTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // code below would run on a vault that was not set up.
    if (HasFatalFailure()) return;
    dest =
        AiDestination{"conn", "openai", "https://api.example.com", store::AiReach::Remote, false};
    ctx = make_context("Garden");
    allow(ctx);
  }

  // AI on for the context, and a grant for the test destination.
  void allow(const std::string& context_id) {
    exec(
        "INSERT INTO context_ai_policy(context_id, enabled, created_at, updated_at) VALUES (?1, 1, "
        "1, 1)",
        {context_id});
    // The grant copies connection, provider and endpoint from dest. A test that changes dest
    // afterwards leaves this row describing the old destination.
    exec(
        "INSERT INTO context_ai_grants(id, context_id, connection_id, provider, endpoint, "
        "endpoint_reach, reach, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 'remote', "
        "'remote', 1, 1)",
        {store::new_id(), context_id, dest.connection_id, dest.provider, dest.endpoint});
  }

  Entry at(int64_t time, const std::string& context_id, EntryKind kind, const std::string& body,
           const std::optional<std::string>& parent = std::nullopt) {
    // The clock stays at this time after the call, so later steps that read it see the same moment
    // until it is set again.
    set_clock(time);
    return add(context_id, kind, body, parent);
  }
  void answers(const Entry& answer, const Entry& question, int64_t created_at = 1) {
    // The link runs from the answer to the question; swapping the arguments reverses the relation.
    exec(
        "INSERT INTO links(id, from_type, from_id, to_type, to_id, relation, created_at, "
        "updated_at) VALUES (?1, 'entry', ?2, 'entry', ?3, 'answers', ?4, ?4)",
        {store::new_id(), answer.id, question.id, created_at});
  }
  std::string reference(const std::string& context_id, const std::string& kind,
                        const std::string& locator) {
    std::string id = store::new_id();
    exec(
        "INSERT INTO refs(id, context_id, kind, title, locator, created_at, updated_at) VALUES "
        "(?1, ?2, ?3, 'T', ?4, 1, 1)",
        {id, context_id, kind, locator});
    return id;
  }
  // A live notebook fed by the contexts (none: it has no source contexts).
  std::string notebook(const std::string& title, const std::vector<std::string>& contexts = {},
                       int64_t created_at = 1, std::string id = store::new_id()) {
    // The default id is made afresh on each call, so notebooks get different ids unless a test
    // passes one to fix it.
    exec("INSERT INTO explorations(id, title, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)",
         {id, title, created_at});
    for (const std::string& c : contexts) {
      exec(
          "INSERT INTO exploration_contexts(id, exploration_id, context_id, created_at, "
          "updated_at) VALUES (?1, ?2, ?3, 1, 1)",
          {store::new_id(), id, c});
    }
    return id;
  }
  void link(const std::string& notebook_id, const Entry& thought) {
    exec(
        "INSERT INTO exploration_thought_links(id, exploration_id, thought_id, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, 1, 1)",
        {store::new_id(), notebook_id, thought.id});
  }
  // A note; with `from`, a generated note whose own sources lie in those contexts.
  std::string note(const std::string& notebook_id, const std::string& title,
                   const std::vector<std::string>& from = {}, int64_t position = 0) {
    std::string id = store::new_id();
    const std::string body = title + " body";
    exec(
        "INSERT INTO exploration_notes(id, exploration_id, title, body, position, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 1, 1)",
        {id, notebook_id, title, body, position});
    if (!from.empty()) {
      // The hash covers the same title and body that were just stored, so the note counts as
      // unchanged since generation. A test that edits either one afterwards makes the two differ.
      exec("UPDATE exploration_notes SET generated_hash = ?2 WHERE id = ?1",
           {id, store::title_body_hash(title, body)});
      for (const std::string& c : from) {
        // The source id is a fixed filler; only the context differs between these rows.
        exec(
            "INSERT INTO exploration_note_sources(id, note_id, source_type, source_id, "
            "context_id, created_at) VALUES (?1, ?2, 'entry', 'x', ?3, 1)",
            {store::new_id(), id, c});
      }
    }
    return id;
  }

  // Returns the raw result, for tests that expect a refusal. An empty context id is passed on as
  // it is, unlike in gathered.
  CoreResult<ConversionMaterial> gather(const ConversionOptions& options,
                                        const AnswerMap& answer_map = {}) {
    return gather_conversion_material(db(), options.context_id, dest, options, answer_map);
  }
  // The options are taken by value, so filling in the default context does not touch the caller's
  // copy.
  ConversionMaterial gathered(ConversionOptions options, const AnswerMap& answer_map = {}) {
    if (options.context_id.empty()) options.context_id = ctx;
    auto m = gather(options, answer_map);
    // ASSERT_TRUE cannot be used in a function that returns a value. The check therefore only
    // records the failure, and the test goes on with empty material. The error is read only when
    // the check fails.
    EXPECT_TRUE(m.ok()) << m.error().message();
    return m.ok() ? std::move(m).value() : ConversionMaterial{};
  }

  AiDestination dest;
  std::string ctx;
};

// "h:TEXT", "nb:ID", "tag+depth[a][c]" for each line of a unit, joined by spaces.
inline std::string describe(const std::vector<Item>& items, const Unit& u) {
  std::string out;
  for (const Line& line : u.lines) {
    if (!out.empty()) out += ' ';
    if (const auto* h = std::get_if<HeadingLine>(&line)) {
      out += "h:" + h->text;
    } else if (const auto* nb = std::get_if<NotebookLine>(&line)) {
      // The flags are shown, not the id: an untitled target notebook reads "nb(untitled)(target)".
      out += std::string("nb") + (nb->title ? "" : "(untitled)") + (nb->target ? "(target)" : "");
    } else {
      const auto& i = std::get<ItemLine>(line);
      // An index past the list prints "?" instead of reading out of bounds, so a bad line shows up
      // as a plain mismatch.
      out += i.item < items.size() ? items[i.item].tag : "?";
      if (i.depth) out += "+" + std::to_string(i.depth);
      if (i.answer) out += "a";
      if (i.cont) out += "c";
    }
  }
  return out;
}

inline std::vector<std::string> describe_units(const ConversionMaterial& m) {
  std::vector<std::string> out;
  for (const Unit& u : m.units) out.push_back(describe(m.items, u));
  return out;
}

// Keeps the order of the list, so an expected value fixes the order as well as the texts and
// counts.
inline std::vector<std::string> left_out_texts(const std::vector<LeftOut>& list) {
  std::vector<std::string> out;
  for (const LeftOut& l : list)
    out.push_back(l.what + " | " + l.reason + " | " + std::to_string(l.count));
  return out;
}

}  // namespace qm::services::testing
