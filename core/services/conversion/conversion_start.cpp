/*
 * Stores a planned conversion as running, puts an interrupted one back to running, and works out
 * the token limits of one request. Both writes check the user first, then do their reads, checks
 * and inserts in one write transaction, and end by loading the draft on that same connection.
 * Answers about other contexts go in as approval rows, which the draft load reads back to show
 * where each context stands.
 */
#include "services/conversion/conversion_start.h"

#include <algorithm>

#include "services/conversion/conversion_checks.h"
#include "services/conversion/conversion_record.h"
#include "services/conversion/conversion_status.h"
#include "services/conversion/scope.h"
#include "services/notebooks/proposals.h"
#include "store/tx.h"

namespace qm::services {

namespace {

// Stores one answer together with the destination it was given for and the actor who gave it. The
// reach stored is d.reach(), so an endpoint that hands the text on to a model elsewhere is
// recorded as remote.
CoreStatus insert_answer(store::Tx& tx, std::string_view generation_id,
                         const std::string& context_id, const AiDestination& d,
                         store::ContextAnswer decision, const json::Value& reason) {
  QM_TRY(tx.conn.execute(
      "INSERT INTO exploration_generation_approvals(id, generation_id, context_id, "
      "connection_id, provider, endpoint, reach, decision, reason, actor_kind, "
      "actor_identity, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      {store::new_id(), std::string(generation_id), context_id, d.connection_id, d.provider,
       d.endpoint, store::code_param(d.reach()), store::code_param(decision), json::dump(reason),
       std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity, tx.at}));
  return {};
}

CoreResult<ConversionDraft> draft_of(store::Connection& c, std::string_view id) {
  QM_TRY_ASSIGN(Conversion g, load_conversion(c, id));
  return load_conversion_draft(c, g);
}

}  // namespace

RequestLimits request_limits(uint32_t context_tokens, std::optional<uint32_t> max_output,
                             uint32_t input_cap, uint32_t output_cap) {
  // With context_tokens 8192, max_output 4096, input_cap 6000 and output_cap 8000, output goes
  // from 4096 to 2048 (a quarter of 8192), room is 6144, and the result is 6000 for input and 2048
  // for output.
  uint32_t output = output_cap;
  if (max_output) output = std::min(output_cap, *max_output);
  output = std::max<uint32_t>(std::min(output, context_tokens / 4), 1);
  // The floor of 1 exceeds a context of 0 tokens; without this test the unsigned subtraction would
  // wrap round to a huge room.
  uint32_t room = output > context_tokens ? 0 : context_tokens - output;
  return {std::min(input_cap, room), output};
}

CoreResult<ConversionDraft> start_conversion(store::Store& store,
                                             const ResolvedConversionOptions& resolved,
                                             const AiDestination& d) {
  QM_TRY(ensure_user_may(store, "start a conversion"));
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<ConversionDraft> {
    QM_TRY_ASSIGN(ConversionPlan plan, conversion_budget(tx.conn, resolved, d));
    ConversionPreview preview = build_conversion_preview(plan, resolved, d);
    if (preview.unanswered > 0) {
      return fail(CoreError::invalid("answer every question about other contexts first"));
    }
    if (!preview.ready) return fail(CoreError::invalid("this context has nothing to convert yet"));
    // Read before plan is moved into plan_scope; the method column still needs it below.
    bool hierarchical = plan.hierarchical;
    Scope scope = plan_scope(std::move(plan), resolved);
    std::string id = store::new_id();
    QM_TRY(tx.conn.execute(
        "INSERT INTO exploration_generations(id, exploration_id, context_id, method, "
        "prompt_version, scope, status, connection_id, provider, endpoint, reach, "
        "requested_model, budget_tokens, output_tokens_max, created_at, updated_at, origin_kind, "
        "origin_identity) VALUES (?1, ?2, ?3, ?4, 'convert@3', ?5, 'running', ?6, ?7, ?8, ?9, "
        "?10, ?11, ?12, ?13, ?13, ?14, ?15)",
        {id, store::sql_opt(resolved.options.notebook_id), resolved.options.context_id,
         std::string(hierarchical ? "ai:hierarchical@1" : "ai:flat@1"), scope_json(scope),
         d.connection_id, d.provider, d.endpoint, store::code_param(d.reach()), resolved.model,
         int64_t{resolved.input_tokens}, int64_t{resolved.output_tokens}, tx.at,
         std::string(store::actor_kind_code(tx.actor.kind)), tx.actor.identity}));
    for (const ContextQuestion& q : preview.questions) {
      if (!q.answer) continue;
      // A built value: its keys in byte order.
      json::Value reason = json::Value::object();
      reason["chars"] = q.chars;
      reason["items"] = q.items;
      reason["notebooks"] = question_notebooks_value(q.notebooks);
      QM_TRY(insert_answer(tx, id, q.context_id, d, *q.answer, reason));
    }
    // The INSERT names no rev, so 1 has to be the rev a new row starts with.
    QM_TRY(store::record_change(tx, "generation", id, "put", 1));
    return draft_of(tx.conn, id);
  });
}

CoreResult<ConversionDraft> resume_conversion(store::Store& store, std::string_view id,
                                              const AiDestination& d,
                                              const ContextAnswers& answers) {
  QM_TRY(ensure_user_may(store, "resume a conversion"));
  return store::write_tx(store, [&](store::Tx& tx) -> CoreResult<ConversionDraft> {
    QM_TRY_ASSIGN(Conversion g, load_conversion(tx.conn, id));
    QM_TRY_ASSIGN(std::vector<ContextQuestion> questions,
                  check_conversion_resumable(tx.conn, g, d));
    for (const ContextQuestion& q : questions) {
      // Stays null when the caller gave no answer for this context, which ends the resume below.
      // Answers for contexts that no question names are not looked at.
      const store::ContextAnswer* answer = nullptr;
      for (const auto& [context, given] : answers) {
        if (context == q.context_id) {
          answer = &given;
          break;
        }
      }
      std::string title = "\xE2\x80\x9C" + q.title + "\xE2\x80\x9D";
      if (!answer) return fail(CoreError::invalid("answer the question about " + title + " first"));
      if (*answer == store::ContextAnswer::Declined) {
        return fail(CoreError::invalid("material from " + title +
                                       " may already be in what was condensed: to leave it out, "
                                       "start a new conversion"));
      }
      json::Value reason = json::Value::object();
      reason["notebooks"] = question_notebooks_value(q.notebooks);
      reason["resumed"] = true;
      // A declined answer has already returned, so what is stored here is the one-time permission.
      // As the newer row it outranks an earlier answer for the same context when the draft is
      // loaded.
      QM_TRY(insert_answer(tx, g.id, q.context_id, d, store::ContextAnswer::AllowedOnce, reason));
    }
    // The two empty strings clear the stop reason and error left by the earlier run.
    QM_TRY(set_conversion_status(tx, g, store::ConversionStatus::Running, "", ""));
    return draft_of(tx.conn, g.id);
  });
}

}  // namespace qm::services
