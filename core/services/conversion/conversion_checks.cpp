/*
 * Decides from the vault's rows whether a conversion's material may go to a given AI destination,
 * while it runs and before it resumes. context_availability reads one context's state and matching
 * grant, and both the check for the conversion's own context and the one for other contexts build
 * on it. conversion_stop_reason and check_conversion_resumable then go in the same order: own
 * context, the scope's contexts that carry material, the sources. The first returns a reason code;
 * the second turns a missing permission into a question and the remaining obstacles into errors.
 * No result is kept between calls, so a revoked grant shows at the next one.
 */
#include "services/conversion/conversion_checks.h"

#include <algorithm>
#include <utility>

namespace qm::services {

namespace {

// "this computer", "local network", "remote".
std::string reach_words(store::AiReach reach) {
  std::string words(code_of(reach));
  // For message text only: the queries bind the code itself, underscores included, so this form
  // must not reach them.
  std::replace(words.begin(), words.end(), '_', ' ');
  return words;
}

// Both the stop check and the resume check filter the scope's contexts through this, so a new
// standing that carries material has to be added here, or its contexts are passed over without a
// check.
bool carries_material(Standing s) {
  return s == Standing::Saved || s == Standing::AllowedOnce;
}

void write_question_notebooks(json::Writer& w, const std::vector<QuestionNotebook>& list) {
  w.array(list, [](json::Writer& out, const QuestionNotebook& n) {
    out.begin_object();
    out.field("id", n.id);
    out.field("title", n.title);
    out.field("notes", n.notes);
    out.end_object();
  });
}

// The question about a context whose saved setting no longer covers the destination, from what
// the scope recorded of it.
CoreResult<ContextQuestion> resume_question(store::Connection& c, const Scope& scope,
                                            const std::string& context_id) {
  ContextQuestion q;
  q.context_id = context_id;
  // The LEFT JOIN keeps a context that is in no folder; its folder name is then NULL and ends up
  // as an empty optional.
  QM_TRY_ASSIGN(
      auto row,
      store::query_opt_row(c,
                           "SELECT c.title, f.name FROM contexts c LEFT JOIN folders f ON f.id = "
                           "c.folder_id WHERE c.id = ?1",
                           {context_id},
                           [](const store::Statement& st)
                               -> CoreResult<std::pair<std::string, std::optional<std::string>>> {
                             QM_TRY_ASSIGN(std::string title, st.text(0));
                             QM_TRY_ASSIGN(std::optional<std::string> folder, st.opt_text(1));
                             return std::make_pair(std::move(title), std::move(folder));
                           }));
  // Without a row the title stays empty and the question is still built, since the counts below
  // come from the scope and not from the table.
  if (row) {
    q.title = std::move(row->first);
    q.folder = std::move(row->second);
  }
  auto lists = [&](const auto& contexts) {
    return std::find(contexts.begin(), contexts.end(), context_id) != contexts.end();
  };
  // A notebook is listed only if it gave notes and names this context. One with 0 notes included
  // is left out even when it names the context, because nothing of it would be sent.
  for (const ConversionNotebook& n : scope.notebooks) {
    if (n.notes_included > 0 && lists(n.contexts)) {
      q.notebooks.push_back({n.id, n.title, n.notes_included});
    }
  }
  // An item that lists several contexts counts in the question of each, so the item counts of two
  // questions can add up to more than the scope holds.
  q.items = std::count_if(scope.items.begin(), scope.items.end(),
                          [&](const Item& i) { return lists(i.contexts); });
  return q;
}

}  // namespace

CoreStatus check_same_destination(const Conversion& g, const AiDestination& d) {
  // The test of g.reach must come before the dereference: the recorded reach is optional, and an
  // empty one makes the whole comparison false.
  const bool same = g.connection_id == d.connection_id && g.provider == d.provider &&
                    g.endpoint == d.endpoint && g.reach && *g.reach == d.reach();
  if (!same) return fail(CoreError::invalid(kOtherDestination));
  return {};
}

// One query answers all four flags, so they describe the same moment. The policy is joined with
// LEFT JOIN and COALESCE, which turns a missing policy row into "off", and the grant is an EXISTS,
// so several matching grants still give one row. Both the endpoint's own reach (?5) and the
// destination's overall reach (?6) have to match the grant.
CoreResult<ContextAvailability> context_availability(store::Connection& c,
                                                     std::string_view context_id,
                                                     const AiDestination& d) {
  // A grant for a local-network address counts only once the user confirmed that address.
  return store::found_or(
      store::query_opt_row(
          c,
          "SELECT x.deleted_at IS NOT NULL, x.archived_at IS NOT NULL, COALESCE(p.enabled, 0), "
          "EXISTS (SELECT 1 FROM context_ai_grants g WHERE g.context_id = x.id AND "
          "g.revoked_at IS NULL AND g.connection_id = ?2 AND g.provider = ?3 AND g.endpoint = ?4 "
          "AND g.endpoint_reach = ?5 AND g.reach = ?6 AND (g.endpoint_reach <> 'local_network' "
          "OR g.network_confirmed = 1)) FROM contexts x LEFT JOIN context_ai_policy p ON "
          "p.context_id = x.id WHERE x.id = ?1",
          {std::string(context_id), d.connection_id, d.provider, d.endpoint,
           std::string(code_of(d.endpoint_reach)), std::string(code_of(d.reach()))},
          [](const store::Statement& st) -> CoreResult<ContextAvailability> {
            ContextAvailability a;
            QM_TRY_ASSIGN(a.deleted, st.boolean(0));
            QM_TRY_ASSIGN(a.archived, st.boolean(1));
            QM_TRY_ASSIGN(a.ai_enabled, st.boolean(2));
            QM_TRY_ASSIGN(a.granted, st.boolean(3));
            return a;
          }),
      CoreError::not_found("context " + std::string(context_id)));
}

CoreResult<AllowedContext> check_ai_allowed_for_context(store::Connection& c,
                                                        std::string_view context_id,
                                                        const AiDestination& d) {
  // An unknown context ends here with the NotFound from context_availability, before any of the
  // refusals below.
  QM_TRY_ASSIGN(ContextAvailability a, context_availability(c, context_id, d));
  if (a.deleted) return fail(CoreError::ai_unavailable("this context was deleted"));
  if (a.archived) return fail(CoreError::ai_unavailable("this context is in the Archive"));
  if (!a.ai_enabled) return fail(CoreError::ai_unavailable("AI is off for this context"));
  if (!a.granted) {
    return fail(CoreError::ai_not_allowed(d.endpoint + " (" + reach_words(d.reach()) +
                                          ") has not been allowed for this context"));
  }
  // Returns the pair that was checked, so a caller can pass on the context together with the
  // destination it was allowed for.
  return AllowedContext{std::string(context_id), d};
}

CoreResult<std::optional<std::string>> other_context_reason(store::Connection& c,
                                                            std::string_view generation_id,
                                                            std::string_view context_id,
                                                            const AiDestination& d) {
  QM_TRY_ASSIGN(ContextAvailability a, context_availability(c, context_id, d));
  // Comes before grants and answers, so neither a saved grant nor an "allowed once" lets an
  // archived or deleted context through.
  if (a.deleted || a.archived) return std::optional<std::string>(kStopContextUnavailable);
  if (a.ai_enabled && a.granted) return std::optional<std::string>();
  // Otherwise only this run's newest answer for this very destination lets it through; answers
  // are append-only, and of two given in the same millisecond the later row wins.
  QM_TRY_ASSIGN(
      std::optional<store::ContextAnswer> answer,
      store::query_opt_row(c,
                           "SELECT decision FROM exploration_generation_approvals WHERE "
                           "generation_id = ?1 AND context_id = ?2 AND connection_id = ?3 AND "
                           "provider = ?4 AND endpoint = ?5 AND reach = ?6 ORDER BY created_at "
                           "DESC, rowid DESC LIMIT 1",
                           {std::string(generation_id), std::string(context_id), d.connection_id,
                            d.provider, d.endpoint, std::string(code_of(d.reach()))},
                           [](const store::Statement& st) {
                             return store::read_enum<store::ContextAnswer>(st, 0);
                           }));
  // No answer at all leaves the optional empty, which compares unequal to AllowedOnce and falls
  // through to the reason below, as a refusal does.
  if (answer == store::ContextAnswer::AllowedOnce) return std::optional<std::string>();
  return std::optional<std::string>(kStopPermissionChanged);
}

// Sorts the scope's items by source type into three JSON arrays and hands each to json_each, so
// one statement with a fixed number of parameters covers a scope of any size. The LEFT JOINs keep
// ids that no longer have a row, which is how a vanished source is counted.
CoreResult<bool> sources_changed(store::Connection& c, const Conversion& g) {
  json::Value entries = json::Value::array();
  json::Value notes = json::Value::array();
  json::Value refs = json::Value::array();
  for (const Item& i : g.scope.items) {
    if (i.source_type == kSourceEntry) {
      json::Value e = json::Value::object();
      e["id"] = i.id;
      // The first listed context is the one compared later. An entry read without a context is
      // stored as null, and the null-safe IS NOT in the query then counts it as unchanged while
      // the row has none either.
      e["ctx"] = i.contexts.empty() ? json::Value(nullptr) : json::Value(i.contexts.front());
      entries.push_back(std::move(e));
    } else if (i.source_type == kSourceNote) {
      notes.push_back(i.id);
    } else if (i.source_type == kSourceRef) {
      refs.push_back(i.id);
    }
  }
  // A thought counts when it is gone, deleted, moved away or now in another context than the
  // one it was read in (a null context counts against any).
  QM_TRY_ASSIGN(
      int64_t changed,
      store::query_i64(
          c,
          "SELECT (SELECT COUNT(*) FROM json_each(?1) j LEFT JOIN entries e ON e.id = "
          "json_extract(j.value, '$.id') WHERE e.id IS NULL OR e.deleted_at IS NOT NULL OR "
          "e.moved_to IS NOT NULL OR e.context_id IS NOT json_extract(j.value, '$.ctx')) + "
          "(SELECT COUNT(*) FROM json_each(?2) j LEFT JOIN exploration_notes n ON n.id = j.value "
          "WHERE n.id IS NULL OR n.deleted_at IS NOT NULL) + "
          "(SELECT COUNT(*) FROM json_each(?3) j LEFT JOIN refs r ON r.id = j.value WHERE r.id "
          "IS NULL OR r.deleted_at IS NOT NULL) + "
          "(SELECT COUNT(*) FROM explorations x WHERE x.id = ?4 AND x.deleted_at IS NOT NULL)",
          {json::dump(entries), json::dump(notes), json::dump(refs),
           store::sql_opt(g.scope.target)}));
  // The four counts are only summed to be tested against zero: one deleted thought and one deleted
  // note give 1 + 0 + 1 + 0 in some order, and a single hit is enough. A scope without a target
  // binds NULL as ?4, which equals no id and adds 0.
  return changed > 0;
}

CoreResult<std::optional<std::string>> conversion_stop_reason(store::Connection& c,
                                                              const Conversion& g,
                                                              const AiDestination& d) {
  // The conversion's own context needs a saved grant; an answer given for one run is looked up
  // only for the scope's contexts below.
  QM_TRY_ASSIGN(ContextAvailability own, context_availability(c, g.context_id, d));
  if (own.deleted) return std::optional<std::string>(kStopContextDeleted);
  if (own.archived) return std::optional<std::string>(kStopContextArchived);
  if (!own.ai_enabled) return std::optional<std::string>(kStopAiDisabled);
  if (!own.granted) return std::optional<std::string>(kStopDestinationWithdrawn);
  for (const ScopeContext& sc : g.scope.contexts) {
    if (!carries_material(sc.standing)) continue;
    QM_TRY_ASSIGN(std::optional<std::string> reason, other_context_reason(c, g.id, sc.id, d));
    // The first context with a reason ends the loop, so the order of the scope decides which
    // reason is reported when several apply.
    if (reason) return reason;
  }
  QM_TRY_ASSIGN(bool changed, sources_changed(c, g));
  if (changed) return std::optional<std::string>(kStopSourceChanged);
  return std::optional<std::string>();
}

CoreResult<std::vector<ContextQuestion>> check_conversion_resumable(store::Connection& c,
                                                                    const Conversion& g,
                                                                    const AiDestination& d) {
  // Tested first, so a conversion in another status is refused before any query runs.
  if (g.status != store::ConversionStatus::Stopped && g.status != store::ConversionStatus::Failed) {
    return fail(CoreError::invalid(kOnlyStoppedResumes));
  }
  QM_TRY(check_same_destination(g, d));
  QM_TRY(check_ai_allowed_for_context(c, g.context_id, d));
  std::vector<ContextQuestion> questions;
  for (const ScopeContext& sc : g.scope.contexts) {
    if (!carries_material(sc.standing)) continue;
    QM_TRY_ASSIGN(std::optional<std::string> reason, other_context_reason(c, g.id, sc.id, d));
    if (!reason) continue;
    // An unavailable context cannot be cured by an answer, so it refuses the whole resume, and
    // questions collected so far are dropped. The remaining reason, a changed permission, becomes
    // a question.
    if (*reason == kStopContextUnavailable) {
      QM_TRY_ASSIGN(std::optional<std::string> title, context_title(c, sc.id));
      // The escapes are the UTF-8 bytes of the curly quotes. A hex escape takes in every hex digit
      // that follows, so the text after the closing quote must not begin with 0-9 or a-f; the
      // space sees to that here.
      return fail(CoreError::invalid("\xE2\x80\x9C" + title.value_or("") +
                                     "\xE2\x80\x9D is archived or deleted now: start a new "
                                     "conversion"));
    }
    QM_TRY_ASSIGN(ContextQuestion q, resume_question(c, g.scope, sc.id));
    questions.push_back(std::move(q));
  }
  // Checked even when questions were found: moved sources refuse the resume, so nobody is asked
  // about a conversion that could not go on.
  QM_TRY_ASSIGN(bool changed, sources_changed(c, g));
  if (changed) return fail(CoreError::invalid(kSourcesMovedSince));
  return questions;
}

// The query has no filter on deletion, which lets the refusal to resume name a context that is
// already deleted.
CoreResult<std::optional<std::string>> context_title(store::Connection& c,
                                                     std::string_view context_id) {
  return store::query_opt_row(c, "SELECT title FROM contexts WHERE id = ?1",
                              {std::string(context_id)},
                              [](const store::Statement& st) { return st.text(0); });
}

json::Value question_notebooks_value(const std::vector<QuestionNotebook>& notebooks) {
  json::Value out = json::Value::array();
  for (const QuestionNotebook& n : notebooks) {
    // A built value, like the answer's record it goes into, lists its keys in byte order.
    json::Value o = json::Value::object();
    o["id"] = n.id;
    o["notes"] = n.notes;
    o["title"] = n.title;
    out.push_back(std::move(o));
  }
  return out;
}

void write_context_question(json::Writer& w, const ContextQuestion& q) {
  w.begin_object();
  w.field("context_id", q.context_id);
  w.field("title", q.title);
  w.field_opt("folder", q.folder);
  w.key("notebooks");
  write_question_notebooks(w, q.notebooks);
  w.field("items", q.items);
  w.field("chars", q.chars);
  w.field("estimated_tokens", q.estimated_tokens);
  w.field_opt("answer", q.answer);
  w.field("chosen", q.chosen);
  w.end_object();
}

}  // namespace qm::services
