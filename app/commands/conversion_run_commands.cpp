// Previewing, starting, stopping and resuming a conversion from the main window.
#include "ai/conversion_run.h"
#include "commands/ai_call.h"
#include "commands/dispatch.h"
#include "services/conversion/conversion_checks.h"
#include "services/conversion/conversion_start.h"
#include "services/conversion/plan.h"

namespace qm::app {

namespace {

// The two halves serve different callees: the services take the resolved options with a core
// destination derived from `destination`, while the gateway needs the full ai::Destination to
// start the request.
struct ResolvedConnection {
  services::ResolvedConversionOptions resolved;
  ai::Destination destination;
};

decode::Decoded<std::pair<std::string, store::ContextAnswer>> decode_answer(const json::Value& v) {
  QM_TRY_ASSIGN(decode::Fields f, decode::Fields::of(v, "ContextAnswerInput"));
  std::pair<std::string, store::ContextAnswer> out;
  QM_TRY_ASSIGN(out.first, f.text("context_id"));
  // The extra parentheses matter: without them the preprocessor would split the macro argument at
  // the comma between the template arguments.
  QM_TRY_ASSIGN(out.second,
                (f.enumeration<store::ContextAnswer, decode::CodeForm::StringOrUnitMap>("answer")));
  return out;
}

decode::Decoded<services::ContextAnswers> decode_answers(const json::Value& v) {
  // The argument is a bare array, so the shape is checked here and not through decode::Fields. One
  // bad element fails the whole list; otherwise the order is kept, and a context named twice
  // yields two pairs.
  if (!v.is_array()) return make_err(std::string("invalid type: expected a sequence"));
  services::ContextAnswers out;
  for (const json::Value& a : v) {
    QM_TRY_ASSIGN(auto answer, decode_answer(a));
    out.push_back(std::move(answer));
  }
  return out;
}

// A missing or null list is an empty one.
decode::Decoded<std::vector<std::string>> opt_list(const decode::Fields& f, std::string_view key) {
  const json::Value* v = f.find(key);
  if (!v || v->is_null()) return std::vector<std::string>{};
  // Only a present, non-null value reaches text_list, so a value of the wrong type is still a
  // decoding failure and is not taken for an empty list.
  return f.text_list(key);
}

decode::Decoded<services::ConversionOptions> decode_options(const json::Value& v) {
  QM_TRY_ASSIGN(decode::Fields f, decode::Fields::of(v, "ConversionOptions"));
  services::ConversionOptions o;
  QM_TRY_ASSIGN(o.context_id, f.text("context_id"));
  // Missing and null both leave `answers` empty. Anything else must be an array, since
  // decode_answers rejects other shapes.
  if (const json::Value* a = f.find("answers"); a && !a->is_null()) {
    QM_TRY_ASSIGN(o.answers, decode_answers(*a));
  }
  QM_TRY_ASSIGN(o.excluded_notebooks, opt_list(f, "excluded_notebooks"));
  QM_TRY_ASSIGN(o.notebook_id, f.opt_text("notebook_id"));
  QM_TRY_ASSIGN(o.extra_contexts, opt_list(f, "extra_contexts"));
  QM_TRY_ASSIGN(o.branches, opt_list(f, "branches"));
  QM_TRY_ASSIGN(o.input_notebooks, opt_list(f, "input_notebooks"));
  return o;
}

// Looks the connection up, then checks its model, destination and provider in turn, and computes
// the token limits last. Each failure is already a finished Reply, so callers return it unchanged.
Result<ResolvedConnection, Reply> resolve_conversion_connection(AiCall& c,
                                                                services::ConversionOptions options,
                                                                const std::string& connection_id) {
  // One snapshot supplies both the connection and the caps used below, so the limits cannot mix
  // two states of the settings. `conn` points into it, so the snapshot must stay alive as long as
  // `conn` is used.
  AiDeviceSettings snap = ai_settings_snapshot(*c.state);
  const Connection* conn = nullptr;
  for (const Connection& k : snap.connections) {
    // The loop does not stop at a match, so if two connections shared an id the later one would be
    // used.
    if (k.id == connection_id) conn = &k;
  }
  if (!conn) return make_err(reply_coded(unknown_connection_error()));
  if (conn->model.empty()) {
    // The escapes are the UTF-8 bytes of curly quotation marks around the name. A hex escape
    // swallows any hex digits that follow it, so the text right after one must not begin with a
    // digit or a letter from a to f.
    return make_err(reply_error({"ai_no_model", "choose a model for the connection \xE2\x80\x9C" +
                                                    conn->name + "\xE2\x80\x9D in Settings"}));
  }
  auto d = ai::resolve_connection_destination(*conn, c.ai->base_url_override);
  if (!d.ok()) return make_err(reply_coded(d.error()));
  auto provider = ai::find_provider(c.ai->providers, d->provider);
  if (!provider.ok()) {
    // An unknown provider is reported as a GatewayStartError, so the refusal takes its code and
    // text from the same type as a failed gateway start.
    ai::GatewayStartError e;
    e.kind = ai::GatewayStartError::Kind::ProviderUnsupported;
    e.provider = d->provider;
    return make_err(reply_coded(e.coded()));
  }
  ResolvedConnection out;
  out.resolved.options = std::move(options);
  out.resolved.model = conn->model;
  // The connection's own context size wins over the provider's assumption. With an assumed 8000,
  // an unset value gives 8000 and a set 32000 gives 32000.
  uint32_t context = conn->context_tokens.value_or(provider.value()->assumed_context());
  services::RequestLimits limits =
      services::request_limits(context, conn->max_output, snap.input_cap, snap.output_cap);
  out.resolved.input_tokens = limits.budget_tokens;
  out.resolved.output_tokens = limits.output_tokens;
  // Moved out last, because `d->provider` is still read above.
  out.destination = std::move(d).value();
  return out;
}

Reply draft_reply(const CoreResult<services::ConversionDraft>& r) {
  return reply_command_result(r, services::write_conversion_draft);
}

// After the start's write: the gateway runs the conversion, or it is marked stopped with
// "not_started" and the refusal answered. A committed start is answered with its draft even when
// reading it afresh fails, since the conversion is stored and running.
Reply run_started(AiCall& c, const services::ConversionDraft& committed, const ai::Destination& d) {
  // This reference points into `committed`, which belongs to the caller and outlives the call.
  const std::string& id = committed.conversion.id;
  auto started = c.ai->gateway->start_conversion_request(id, d);
  if (!started.ok()) {
    c.ai->gateway->mark_not_started(id);
    return reply_coded(started.error().coded());
  }
  auto fresh = services::read_conversion_draft(*c.state->store, id);
  // Both branches of the conditional need the same type, so the committed draft is wrapped in a
  // CoreResult.
  return draft_reply(fresh.ok() ? fresh : CoreResult<services::ConversionDraft>(committed));
}

// The arguments `options` and `connection_id`, and the connection resolved.
Result<ResolvedConnection, Reply> resolve_arguments(CommandCall& call, AiCall& c) {
  // Options are read first, so when both arguments are bad the caller hears about the options.
  // Argument errors go through reply_bridge, unlike the coded errors of the resolution step.
  auto options = extract_record_argument(call, "options", decode_options);
  if (!options.ok()) return make_err(reply_bridge(options.error()));
  auto connection = extract_text_argument(call, "connection_id");
  if (!connection.ok()) return make_err(reply_bridge(connection.error()));
  return resolve_conversion_connection(c, std::move(options).value(), connection.value());
}

// Expands to several statements and declares variables in the caller's scope, so it must stand at
// block level and never as the unbraced body of an `if`. QM_RESOLVE(r, c, call) leaves both `r_r`
// and `r`, and returns early with the Reply on failure.
#define QM_RESOLVE(name, c, call)              \
  auto name##_r = resolve_arguments(call, c);  \
  if (!name##_r.ok()) return name##_r.error(); \
  ResolvedConnection name = std::move(name##_r).value()

Reply ai_conversion_preview(CommandCall& call) {
  QM_AI_GATEWAY_GUARD(c, call);
  QM_RESOLVE(r, c, call);
  services::AiDestination ad = ai::core_destination(r.destination);
  // Taken only after the connection is resolved, then held while the budget and the preview are
  // built from the same connection to the store.
  store::ReadLock lock(*c.state->store);
  auto plan = services::conversion_budget(lock.conn(), r.resolved, ad);
  if (!plan.ok()) return reply_core_error(plan.error());
  json::Writer w;
  services::write_conversion_preview(
      w, services::build_conversion_preview(plan.value(), r.resolved, ad));
  return reply_json(w.take());
}

Reply ai_conversion_start(CommandCall& call) {
  QM_AI_GATEWAY_GUARD(c, call);
  QM_RESOLVE(r, c, call);
  // The conversion is stored before the gateway hears of it, because run_started starts it by its
  // stored id. A failure here returns with no request made.
  auto draft =
      services::start_conversion(*c.state->store, r.resolved, ai::core_destination(r.destination));
  if (!draft.ok()) return reply_core_error(draft.error());
  return run_started(c, draft.value(), r.destination);
}

// The destination of the conversion's connection as the settings resolve it now.
Result<ai::Destination, Reply> conversion_destination(AiCall& c, const std::string& id) {
  c.ai->gateway->settle_unstarted();
  auto draft = services::read_conversion_draft(*c.state->store, id);
  if (!draft.ok()) return make_err(reply_core_error(draft.error()));
  // The connection id comes from the stored conversion and not from the caller, so resuming cannot
  // redirect a conversion to another connection.
  auto conn = find_connection(*c.state, draft->conversion.connection_id);
  if (!conn.ok()) return make_err(reply_coded(conn.error()));
  auto d = ai::resolve_connection_destination(conn.value(), c.ai->base_url_override);
  if (!d.ok()) return make_err(reply_coded(d.error()));
  return std::move(d).value();
}

Reply ai_conversion_stop(CommandCall& call) {
  QM_AI_GATEWAY_GUARD(c, call);
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  c.ai->gateway->settle_unstarted();
  // The gateway is asked first. When it returns false, the conversion is marked stopped directly,
  // with the same "cancelled" reason. Either way the reply is a draft read after the change.
  if (!c.ai->gateway->stop_conversion(id, "cancelled")) {
    auto marked = ai::mark_conversion_stopped(*c.ai->gateway, id, "cancelled");
    if (!marked.ok()) return reply_core_error(marked.error());
  }
  return draft_reply(services::read_conversion_draft(*c.state->store, id));
}

Reply ai_conversion_resume_questions(CommandCall& call) {
  QM_AI_GATEWAY_GUARD(c, call);
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // Resolved before the read lock below, because conversion_destination settles conversions and
  // reads the store on its own; with the lock already held, those steps would run inside it.
  auto d = conversion_destination(c, id);
  if (!d.ok()) return d.error();
  store::ReadLock lock(*c.state->store);
  // The lambda is called on the spot. It gives QM_TRY_ASSIGN a function returning CoreResult to
  // leave from, which the command itself, returning a Reply, is not. Loading and checking share
  // one lock.
  auto questions = [&]() -> CoreResult<std::vector<services::ContextQuestion>> {
    QM_TRY_ASSIGN(services::Conversion g, services::load_conversion(lock.conn(), id));
    return services::check_conversion_resumable(lock.conn(), g, ai::core_destination(d.value()));
  }();
  return reply_command_result(questions, [](json::Writer& w, const auto& list) {
    w.begin_array();
    for (const services::ContextQuestion& q : list) services::write_context_question(w, q);
    w.end_array();
  });
}

Reply ai_conversion_resume(CommandCall& call) {
  QM_AI_GATEWAY_GUARD(c, call);
  QM_ARG(std::string id, extract_text_argument(call, "id"));
  // The answers are a top-level array argument here, decoded by the same function that reads the
  // `answers` field of the options.
  QM_ARG(services::ContextAnswers answers,
         extract_record_argument(call, "answers", decode_answers));
  auto d = conversion_destination(c, id);
  if (!d.ok()) return d.error();
  auto draft =
      services::resume_conversion(*c.state->store, id, ai::core_destination(d.value()), answers);
  if (!draft.ok()) return reply_core_error(draft.error());
  // From here a resume takes the same path as a start, including being marked "not_started" when
  // the gateway refuses.
  return run_started(c, draft.value(), d.value());
}

#undef QM_RESOLVE

}  // namespace

// Preview and resume_questions only report; start and resume are the two that end in run_started.
void register_conversion_run_commands(CommandTable& table) {
  table.add("ai_conversion_preview", ai_conversion_preview);
  table.add("ai_conversion_start", ai_conversion_start);
  table.add("ai_conversion_stop", ai_conversion_stop);
  table.add("ai_conversion_resume_questions", ai_conversion_resume_questions);
  table.add("ai_conversion_resume", ai_conversion_resume);
}

}  // namespace qm::app
