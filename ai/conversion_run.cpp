/*
 * Adapts the conversion services to the ConversionStage interface that the request task works
 * through. Each call gets a conversion id and reads the conversion afresh from the store, so no
 * state is held here between calls and a changed status or newly written row is seen by the next
 * call. Destinations are first turned into the services' own type. Outcomes that should halt a
 * conversion come back as values, such as reason codes or plan kinds, while real failures travel
 * as errors.
 */
#include "ai/conversion_run.h"

#include "services/conversion/check_actor.h"
#include "services/conversion/conversion_checks.h"
#include "services/conversion/conversion_record.h"
#include "services/conversion/conversion_status.h"
#include "services/conversion/draft.h"
#include "services/conversion/members.h"
#include "services/conversion/merge_plan.h"
#include "services/conversion/prompt.h"
#include "services/conversion/render.h"
#include "services/conversion/request_keys.h"
#include "services/conversion/stop_running.h"
#include "services/conversion/validate.h"
#include "store/tx.h"

namespace qm::ai {

// Copies what the conversion services compare. The full address is not carried over, only the
// endpoint.
services::AiDestination core_destination(const Destination& d) {
  services::AiDestination out;
  out.connection_id = d.connection_id;
  out.provider = d.provider;
  out.endpoint = d.endpoint;
  // The cast goes by number, so the two AiReach enums must keep the same values for the same
  // reach; reordering one alone would silently change the meaning.
  out.endpoint_reach = static_cast<store::AiReach>(d.endpoint_reach);
  out.runs_elsewhere = d.runs_elsewhere;
  return out;
}

namespace {

// A source that vanished while prompting stops the conversion instead of failing it.
bool is_source_changed(const CoreError& e) {
  // Both kind and text must match, since other conflicts have to stay errors.
  return e.kind == CoreErrorKind::Conflict && e.text == services::kSourceChanged;
}

class ConversionRun final : public ConversionStage {
 public:
  // Works under a read lock of its own instead of a caller's transaction. The checks run from
  // status to destination to the services' stop reason, and the first that objects supplies the
  // code. A failed load is an error, not a reason.
  CoreResult<std::optional<std::string>> check_may_run(store::Store& store, const std::string& id,
                                                       const Destination& d) override {
    store::ReadLock lock(store);
    QM_TRY_ASSIGN(services::Conversion g, services::load_conversion(lock.conn(), id));
    if (g.status != store::ConversionStatus::Running) {
      return std::optional<std::string>("not_running");
    }
    services::AiDestination ad = core_destination(d);
    // Here a mismatch becomes a reason code, whereas check_destination hands the same mismatch on
    // as an error.
    if (!services::check_same_destination(g, ad).ok()) {
      return std::optional<std::string>("destination_changed");
    }
    return services::conversion_stop_reason(lock.conn(), g, ad);
  }

  CoreStatus stop_running(store::Tx& tx, const std::optional<std::string>& id,
                          std::string_view reason) override {
    return services::stop_running_conversions(tx, id, reason);
  }

  // The status leaves as its code text, the form that set_status parses back.
  CoreResult<ConversionRecord> load(store::Tx& tx, const std::string& id) override {
    QM_TRY_ASSIGN(services::Conversion g, services::load_conversion(tx.conn, id));
    return ConversionRecord{std::string(store::code_of(g.status)), g.requested_model,
                            g.scope.output_tokens};
  }

  CoreStatus check_destination(store::Tx& tx, const std::string& id,
                               const Destination& d) override {
    QM_TRY_ASSIGN(services::Conversion g, services::load_conversion(tx.conn, id));
    return services::check_same_destination(g, core_destination(d));
  }

  CoreResult<std::optional<std::string>> stop_reason(store::Tx& tx, const std::string& id,
                                                     const Destination& d) override {
    QM_TRY_ASSIGN(services::Conversion g, services::load_conversion(tx.conn, id));
    return services::conversion_stop_reason(tx.conn, g, core_destination(d));
  }

  // Works out the next request purely from the conversion's scope and its stored chunk rows, so
  // calling it again before new rows are written starts from the same input. A step's kind
  // defaults to Request, which is why only the other outcomes set it.
  CoreResult<PlanStep> plan_next(store::Tx& tx, const std::string& id) override {
    QM_TRY_ASSIGN(services::Conversion g, services::load_conversion(tx.conn, id));
    QM_TRY_ASSIGN(std::vector<services::ChunkRow> rows,
                  services::load_conversion_chunks(tx.conn, id));
    services::MembersRead read = services::read_members(g.scope, rows);
    PlanStep step;
    uint64_t direct = 0;
    // Direct material is measured only for a hierarchical scope; otherwise the planner gets 0.
    if (g.scope.hierarchical) {
      auto chars = services::direct_material_chars(tx.conn, g.scope);
      if (!chars.ok()) return source_changed_or(chars.error());
      direct = chars.value();
    }
    // No plan is an ordinary outcome: the caller gets a successful step carrying a message, not an
    // error.
    auto next = services::plan_merges(g.scope, rows, read.outputs, direct);
    if (!next) {
      step.kind = PlanStep::Kind::CannotCondense;
      step.message = services::kCannotCondense;
      return step;
    }
    // The prompt is built from the same member outputs the planner saw, so the plan and the text
    // sent agree.
    auto prompt = services::build_prompt(tx.conn, g, *next, read.outputs);
    if (!prompt.ok()) return source_changed_or(prompt.error());
    PlannedRequest& r = step.request;
    r.stage = next->stage;
    r.level = next->level;
    r.ordinal = next->ordinal;
    // Members records both units and summaries, while chunks below repeats the summaries alone.
    r.members = services::write_members(next->units, next->summaries);
    r.chunks = next->summaries;
    r.system = std::move(prompt->system);
    r.material = std::move(prompt->material);
    r.items = std::move(prompt->sources);
    return step;
  }

  CoreStatus set_status(store::Tx& tx, const std::string& id, std::string_view status,
                        std::string_view reason, std::string_view error) override {
    QM_TRY_ASSIGN(services::Conversion g, services::load_conversion(tx.conn, id));
    // An unknown status code fails here, before anything is changed.
    QM_TRY_ASSIGN(store::ConversionStatus s, store::parse_code<store::ConversionStatus>(status));
    return services::set_conversion_status(tx, g, s, reason, error);
  }

  CoreStatus touch(store::Tx& tx, const std::string& id) override {
    return services::touch_conversion(tx, id);
  }

  // Has three outcomes: an error when loading or validating fails, a message when the reply held
  // no notebook, and an empty optional when validation found one.
  CoreResult<std::optional<std::string>> validate_reply(store::Tx& tx, const std::string& id,
                                                        const std::string& row_id) override {
    QM_TRY_ASSIGN(services::Conversion g, services::load_conversion(tx.conn, id));
    QM_TRY_ASSIGN(services::ValidateOutcome outcome, services::validate_reply(tx, g, row_id));
    if (const auto* none = std::get_if<services::ValidateNoNotebook>(&outcome)) {
      return std::optional<std::string>(none->message);
    }
    return std::optional<std::string>();
  }

  CoreStatus check_actor(store::ActorKind kind, std::string_view identity) override {
    QM_TRY(services::check_actor(kind, identity));
    return {};
  }

 private:
  // Sorts a failure from measuring or prompting: a changed source becomes a successful
  // SourceChanged step, and any other error is passed on untouched.
  static CoreResult<PlanStep> source_changed_or(const CoreError& e) {
    if (!is_source_changed(e)) return fail(e);
    PlanStep step;
    step.kind = PlanStep::Kind::SourceChanged;
    return step;
  }
};

}  // namespace

// The object has no fields, so one instance can serve any number of conversions.
std::shared_ptr<ConversionStage> make_conversion_stage() {
  return std::make_shared<ConversionRun>();
}

}  // namespace qm::ai
