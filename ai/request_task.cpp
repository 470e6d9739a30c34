// The request task of one conversion: plans each next request, writes its row, streams the reply
// under the gateway's limits (saving it as it grows, retrying a passing failure before any text
// came), records how it ended and moves the conversion on.
#include <algorithm>
#include <cstdio>

#include "ai/gateway.h"
#include "base/utf8.h"
#include "json/json.h"
#include "store/tx.h"

namespace qm::ai {

namespace {

using std::chrono::nanoseconds;

// The cap is tested before a chunk is appended, so the output never grows past these 4 MiB through
// an append.
constexpr size_t kMaxReplyBytes = 4194304;
constexpr size_t kModelChars = 200;
// Bounds the planning loop, which runs inside a single write transaction.
constexpr int64_t kMaxReusedRows = 100000;

struct Row {
  std::string id;
  ChunkStage stage = ChunkStage::Map;
};

// How an attempt ended. run turns the kind into the status, reason and error text of the row;
// AlreadyEnded means a save found the row no longer streaming, so nothing more is written to it.
struct Outcome {
  enum class Kind : uint8_t {
    Complete,
    Refused,
    Stopped,
    StreamEnded,
    TimedOut,
    Failed,
    AlreadyEnded
  };
  Kind kind = Kind::Failed;
  std::string reason;  // Complete: the end reason; Stopped: the reason code
  AiError error;

  static Outcome stopped(std::string reason) { return {Kind::Stopped, std::move(reason), {}}; }
  static Outcome failed(AiError e) { return {Kind::Failed, {}, std::move(e)}; }
  static Outcome of(Kind k) { return {k, {}, {}}; }
};

// What has been gathered from the stream so far. It outlives the attempt, because end_request
// writes it to the row even when the reply failed or was stopped.
struct Reply {
  std::string output;
  std::optional<std::string> model;
  std::optional<int64_t> input_tokens;
  std::optional<int64_t> output_tokens;
};

// Cuts off the fraction: 1.9 seconds gives 1.
int64_t whole_seconds(nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

AiError nothing_arrived(nanoseconds wait) {
  return new_ai_error(AiErrorKind::Network,
                      "nothing arrived for " + std::to_string(whole_seconds(wait)) + " seconds");
}

// Describes the request for its row. The order of the calls is the order of the keys, so a new
// field has to go in at its sorted place.
std::string manifest_json(const Destination& d, const PlannedRequest& r,
                          const std::string& prompt_sha256) {
  // Keys in byte order of their names.
  json::Writer w;
  w.begin_object().key("chunks").begin_array();
  for (const auto& c : r.chunks) w.string(c);
  w.end_array().field("connection_id", d.connection_id).field("endpoint", d.endpoint);
  uint64_t chars = utf8_char_count(r.system) + utf8_char_count(r.material);
  // Four characters to a token, rounded up: 10 characters give 13 / 4 = 3.
  w.key("estimated_tokens").uint64((chars + 3) / 4);
  w.key("items");
  services::write_manifest_items(w, r.items);
  w.field("level", r.level)
      .field("ordinal", r.ordinal)
      .field("prompt_sha256", prompt_sha256)
      .field("prompt_version", "convert@3")
      .field("provider", d.provider)
      .field("reach", ai_reach_name(d.reach()))
      .field("stage", chunk_stage_name(r.stage))
      .field("v", 1)
      .end_object();
  return w.take();
}

// One run of the task over its conversion; its events count from 0.
class RequestTask {
 public:
  RequestTask(Gateway& g, std::string id, Destination d, std::shared_ptr<const Provider> p,
              StopReceiver stop)
      : g_(g), id_(std::move(id)), d_(std::move(d)), p_(std::move(p)), stop_(std::move(stop)) {}

  void run();

 private:
  // Either `finish` is set and the rest is empty, or the row and request are filled in; run has to
  // test `finish` first.
  struct Planned {
    std::optional<std::string> finish;  // the status to finish with, instead of a request
    Row row;
    AiRequest request;
    uint32_t max_tokens = 0;
    std::string requested_model;
  };

  // Events pass through here to get their number, so a run's events count up without gaps.
  void send(ChunkEvent e) {
    e.generation_id = id_;
    e.seq = seq_++;
    g_.emit(e);
  }
  void send_row(ChunkEvent::Kind k, const Row& row, ChunkEvent e = {}) {
    e.kind = k;
    e.chunk_id = row.id;
    e.stage = row.stage;
    send(std::move(e));
  }
  // The closing event of a run; run returns through it on each of its paths.
  void finish(std::string status) {
    ChunkEvent e;
    e.kind = ChunkEvent::Kind::Finished;
    e.status = std::move(status);
    send(std::move(e));
  }

  CoreResult<Planned> plan(store::Tx& tx);
  Outcome stream(const Row& row, const AiRequest& request, uint32_t max_tokens, Reply& reply);
  Outcome attempt(const Row& row, const AiRequest& request, uint32_t max_tokens, Reply& reply);
  // None when the reply was saved; otherwise the outcome that must end the attempt.
  std::optional<Outcome> save(const Row& row);
  CoreResult<std::string> end_request(const Row& row, const Planned& planned,
                                      const std::string& status, const std::string& reason,
                                      const std::string& error);

  Gateway& g_;
  std::string id_;
  Destination d_;
  std::shared_ptr<const Provider> p_;
  StopReceiver stop_;
  uint64_t seq_ = 0;

  // The row being streamed.
  Reply reply_;
  // Length of the output at the last save; a different length now means there is text to save.
  size_t saved_len_ = 0;
  Clock::time_point last_save_;
  // Set once per row by stream, so retries and the waits between them all count against it.
  Clock::time_point deadline_;
  // Borrowed from the Secret local to attempt; stream sets it back to null as soon as attempt
  // returns.
  const std::string* key_ = nullptr;
  uint64_t chars_ = 0;  // the output's length in characters
};

// Decides the next step inside the caller's write transaction: finish, or insert a streaming row
// and return its request. Results already known are copied in as complete rows on the way, so one
// call may add many rows but at most one that is streaming.
CoreResult<RequestTask::Planned> RequestTask::plan(store::Tx& tx) {
  ConversionStage& stage = g_.stage();
  Planned out;
  QM_TRY_ASSIGN(ConversionRecord conv, stage.load(tx, id_));
  // The conversion was ended elsewhere; its stored status is reported and left as it is.
  if (conv.status != "running") {
    out.finish = conv.status;
    return out;
  }
  QM_TRY(stage.check_destination(tx, id_, d_));
  QM_TRY_ASSIGN(bool streaming,
                store::query_exists(tx.conn,
                                    "SELECT EXISTS (SELECT 1 FROM synthesis_chunks WHERE "
                                    "generation_id = ?1 AND status = 'streaming')",
                                    {id_}));
  // Keeps to one streaming row per conversion. The test and the insert below share a transaction.
  if (streaming) {
    return fail(CoreError::conflict("a request of this conversion is already under way"));
  }
  QM_TRY_ASSIGN(auto reason, stage.stop_reason(tx, id_, d_));
  if (reason) {
    QM_TRY(stage.set_status(tx, id_, "stopped", *reason, ""));
    out.finish = "stopped";
    return out;
  }
  // A pass that reuses a result asks plan_next again, now with that row in place; any other pass
  // leaves the loop.
  for (int64_t reused = 0;;) {
    QM_TRY_ASSIGN(PlanStep step, stage.plan_next(tx, id_));
    if (step.kind == PlanStep::Kind::CannotCondense) {
      QM_TRY(stage.set_status(tx, id_, "failed", "cannot_condense", step.message));
      out.finish = "failed";
      return out;
    }
    if (step.kind == PlanStep::Kind::SourceChanged) {
      QM_TRY(stage.set_status(tx, id_, "stopped", "source_changed", ""));
      out.finish = "stopped";
      return out;
    }
    const PlannedRequest& r = step.request;
    std::string stage_code = chunk_stage_name(r.stage);
    QM_TRY_ASSIGN(int64_t attempt,
                  services::next_chunk_attempt(tx.conn, id_, r.stage, r.level, r.ordinal));
    // Computed from provider, endpoint and model as well as the texts, so that the lookup below is
    // tied to where the request would go.
    services::InputHash hash = services::chunk_input_hash(
        d_.provider, d_.endpoint, conv.requested_model, r.system, r.material, r.items);
    const std::string& input_hash = hash.input_hash;
    std::string manifest = manifest_json(d_, r, hash.prompt_sha256);
    std::string row_id = store::new_id();
    // The Write stage is never taken from an earlier result; it always becomes a request.
    if (r.stage != ChunkStage::Write) {
      QM_TRY_ASSIGN(auto found, services::find_reusable_chunk(tx.conn, input_hash, r.stage));
      if (found) {
        // Goes in as complete, with the found output and model and the stop reason 'reused'. No
        // request is sent and no event tells of it.
        QM_TRY(tx.conn.execute(
            "INSERT INTO synthesis_chunks(id, generation_id, stage, level, ordinal, attempt, "
            "input_hash, members, manifest, status, provider, requested_model, model, output, "
            "stop_reason, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
            "'complete', ?10, ?11, ?12, ?13, 'reused', ?14, ?14)",
            {row_id, id_, stage_code, r.level, r.ordinal, attempt, input_hash, r.members, manifest,
             d_.provider, conv.requested_model, found->model, found->output, tx.at}));
        // The 100000th reused row fails the plan, which keeps a planner that never settles from
        // looping forever.
        if (++reused >= kMaxReusedRows) {
          return fail(CoreError::invalid("a conversion took too many steps"));
        }
        continue;
      }
    }
    // The row exists before anything is sent. Its 'streaming' status is what makes a second plan
    // refuse, and what save and end_request require before they change it.
    QM_TRY(tx.conn.execute(
        "INSERT INTO synthesis_chunks(id, generation_id, stage, level, ordinal, attempt, "
        "input_hash, members, manifest, status, provider, requested_model, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'streaming', ?10, ?11, ?12, ?12)",
        {row_id, id_, stage_code, r.level, r.ordinal, attempt, input_hash, r.members, manifest,
         d_.provider, conv.requested_model, tx.at}));
    QM_TRY(stage.touch(tx, id_));
    out.row = {row_id, r.stage};
    out.request.destination = d_;
    out.request.model = conv.requested_model;
    out.request.instructions = r.system;
    out.request.messages = {{ChatMessage::Role::User, r.material}};
    out.max_tokens = conv.output_tokens;
    out.requested_model = conv.requested_model;
    return out;
  }
}

// Writes the output so far, with the model name if one has come; COALESCE keeps the stored name
// otherwise. Reads reply_ itself, so the `reply` handed to stream and attempt has to be that same
// object.
std::optional<Outcome> RequestTask::save(const Row& row) {
  auto changed = store::write_tx(g_.store(), [&](store::Tx& tx) -> CoreResult<int64_t> {
    return tx.conn.execute(
        "UPDATE synthesis_chunks SET output = ?2, model = COALESCE(?3, "
        "model), updated_at = ?4 WHERE id = ?1 AND status = 'streaming'",
        {row.id, reply_.output, store::sql_opt(reply_.model), tx.at});
  });
  // A failed write ends the attempt as a ProviderError, a kind that stream does not retry.
  if (!changed.ok()) {
    AiError e = new_ai_error(AiErrorKind::ProviderError,
                             "the reply could not be saved: " + changed.error().message());
    clean_ai_error(e, key_);
    return Outcome::failed(std::move(e));
  }
  // No row matched: it is gone or no longer streaming, and its end must not be overwritten.
  if (changed.value() == 0) return Outcome::of(Outcome::Kind::AlreadyEnded);
  saved_len_ = reply_.output.size();
  last_save_ = Clock::now();
  return std::nullopt;
}

// One try: checks, key, sending, waiting for acceptance, then reading items until an end, an
// error, a stop or a time limit. Text since the last save is not flushed on return; end_request
// writes the full output.
Outcome RequestTask::attempt(const Row& row, const AiRequest& request, uint32_t max_tokens,
                             Reply& reply) {
  const GatewayLimits& lim = g_.limits();
  if (auto reason = stop_.current()) return Outcome::stopped(*reason);
  // Asked for each attempt, since things may have changed during a retry wait. A check that fails
  // stops the conversion just as a reason against it does.
  auto may = g_.stage().check_may_run(g_.store(), id_, d_);
  if (!may.ok()) return Outcome::stopped("check_failed");
  if (may.value()) return Outcome::stopped(*may.value());
  // Loaded anew for each attempt and held only until it returns.
  auto loaded = saved_key_loader(g_.keys(), p_->needs_key(), d_);
  if (!loaded.ok()) return Outcome::failed(new_ai_error(AiErrorKind::Auth, loaded.error().text()));
  std::optional<Secret> key = std::move(loaded).value();
  key_ = key ? &key->text() : nullptr;
  auto fail_clean = [&](AiError e) {
    clean_ai_error(e, key_);
    return Outcome::failed(std::move(e));
  };

  // A remote endpoint must answer within the idle limit; any other may stay silent for as long as
  // the whole reply may take.
  nanoseconds first_wait = d_.endpoint_reach == AiReach::Remote ? lim.idle_limit : lim.reply_limit;
  Clock::time_point started = Clock::now();
  std::unique_ptr<PendingReply> pending = p_->stream_reply(request, key_, max_tokens);
  std::unique_ptr<ReplyStream> stream;
  // The stop signal wakes whatever is being waited on; it is unhooked before that goes away.
  struct Unhook {
    // Declared after `pending` and `stream`, so it is destroyed before them on each return. Moved
    // above them, it would leave a waker pointing at a destroyed object.
    const StopReceiver& stop;
    ~Unhook() { stop.set_waker({}); }
  } unhook{stop_};
  stop_.set_waker([p = pending.get()] { p->wake(); });
  for (;;) {
    // Tested after the waker is set, so a stop that came just before is seen here and not slept
    // through.
    if (auto reason = stop_.current()) return Outcome::stopped(*reason);
    Clock::time_point now = Clock::now();
    // Comes before the silence test: when first_wait equals the reply limit, deadline_ was fixed
    // earlier and the outcome is TimedOut, not a network failure.
    if (now >= deadline_) return Outcome::of(Outcome::Kind::TimedOut);
    if (now >= started + first_wait) return Outcome::failed(nothing_arrived(first_wait));
    // A filler error, since a Result must hold something; a Ready wait replaces it.
    Result<std::unique_ptr<ReplyStream>, AiError> out = make_err(AiError{});
    // Waiting can mean time passed or a wake, so the loop goes back to test the stop and both
    // limits.
    if (pending->wait(std::min(deadline_, started + first_wait), out) == PollState::Waiting) {
      continue;
    }
    if (!out.ok()) return fail_clean(std::move(out).error());
    stream = std::move(out).value();
    break;
  }
  // The waker must move to the stream before the pending reply is destroyed on the next line.
  stop_.set_waker([s = stream.get()] { s->wake(); });
  pending.reset();

  Clock::time_point last_item = Clock::now();
  // The generous first wait holds until the first text; after that the idle limit applies.
  nanoseconds idle = first_wait;
  ReplyItem item;
  for (;;) {
    if (auto reason = stop_.current()) return Outcome::stopped(*reason);
    Clock::time_point now = Clock::now();
    if (now >= deadline_) return Outcome::of(Outcome::Kind::TimedOut);
    bool dirty = reply.output.size() != saved_len_;
    // A due save goes before reading. The loop then starts over, because the write took time and
    // the clock must be read again.
    if (dirty && now >= last_save_ + lim.save_interval) {
      if (auto ended = save(row)) return std::move(*ended);
      continue;
    }
    if (now >= last_item + idle) return Outcome::failed(nothing_arrived(idle));
    Clock::time_point until = std::min(deadline_, last_item + idle);
    // Unsaved text shortens the wait so that it is saved on time even if nothing more arrives:
    // with an interval of, say, 2 seconds and a save 1.5 seconds ago, the wait is at most half a
    // second.
    if (dirty) until = std::min(until, last_save_ + lim.save_interval);
    PollState st = stream->next(until, item);
    if (st == PollState::Waiting) continue;
    // The body ended without an End event, so the reply counts as unfinished, however much text
    // came.
    if (st == PollState::Ended) return Outcome::of(Outcome::Kind::StreamEnded);
    // Tested again so that an item arriving together with a stop is not added.
    if (auto reason = stop_.current()) return Outcome::stopped(*reason);
    // Any item restarts the idle clock, Activity included, though Activity changes nothing else.
    last_item = Clock::now();
    if (auto* err = std::get_if<AiError>(&item)) return fail_clean(std::move(*err));
    ReplyEvent& ev = std::get<ReplyEvent>(item);
    switch (ev.kind) {
      case ReplyEvent::Kind::Activity:
        break;
      case ReplyEvent::Kind::Model:
        reply.model =
            std::string(utf8_prefix(provider_message_cleaning(ev.text, key_), kModelChars));
        break;
      case ReplyEvent::Kind::Text: {
        idle = lim.idle_limit;
        // Tested before appending; a reply of exactly the limit still passes.
        if (reply.output.size() + ev.text.size() > kMaxReplyBytes) {
          return fail_clean(
              new_ai_error(AiErrorKind::ProviderError, "the reply grew far beyond its limit"));
        }
        size_t before = reply.output.size();
        reply.output += ev.text;
        if (key_ && !key_->empty()) {
          // Earlier text was scrubbed already: a key can only be completed by this piece.
          size_t from = before >= key_->size() ? before - key_->size() + 1 : 0;
          // The tail starts one byte less than a key's length before the new piece. With a 10-byte
          // key and 100 bytes of earlier text it starts at 91: those 9 bytes plus the piece hold
          // any key the piece completes. With less earlier text than a key, the whole output is
          // checked.
          std::string tail = reply.output.substr(from);
          size_t had = tail.size();
          scrub_key(tail, key_);
          // Content is compared too, as a replacement may keep the length. After a change the
          // whole output is counted again, because part of what was replaced is already in chars_.
          if (tail.size() != had || tail != reply.output.substr(from)) {
            reply.output.replace(from, std::string::npos, tail);
            chars_ = utf8_char_count(reply.output);
          } else {
            chars_ += utf8_char_count(ev.text);
          }
        } else {
          chars_ += utf8_char_count(ev.text);
        }
        // The event carries the running length, not the text.
        ChunkEvent e;
        e.chars = chars_;
        send_row(ChunkEvent::Kind::Text, row, std::move(e));
        break;
      }
      case ReplyEvent::Kind::Usage:
        // A later count replaces an earlier one and a missing one changes nothing, so input and
        // output counts may come in separate events.
        if (ev.input_tokens) reply.input_tokens = ev.input_tokens;
        if (ev.output_tokens) reply.output_tokens = ev.output_tokens;
        break;
      case ReplyEvent::Kind::End:
        if (ev.refused) return Outcome::of(Outcome::Kind::Refused);
        // An end reason can itself amount to a failure, judged together with the text received.
        if (auto bad = classify_reply_end(ev.text, reply.output))
          return fail_clean(std::move(*bad));
        return {Outcome::Kind::Complete, provider_message_cleaning(ev.text, key_), {}};
    }
  }
}

// Repeats attempt for one row until it ends in something other than Failed, or in a failure that
// may not be retried. The time limit is fixed here, before the first try.
Outcome RequestTask::stream(const Row& row, const AiRequest& request, uint32_t max_tokens,
                            Reply& reply) {
  const GatewayLimits& lim = g_.limits();
  saved_len_ = 0;
  chars_ = 0;
  last_save_ = Clock::now();
  deadline_ = last_save_ + lim.reply_limit;
  uint32_t retries = 0;
  for (;;) {
    Outcome o = attempt(row, request, max_tokens, reply);
    key_ = nullptr;
    if (o.kind != Outcome::Kind::Failed) return o;
    const AiError& e = o.error;
    // Passing failures are a rate limit that names its wait, an overload, and a connection that
    // was never made; a rate limit without a wait is final.
    bool passing = (e.kind == AiErrorKind::RateLimited && e.retry_after) ||
                   e.kind == AiErrorKind::Overloaded ||
                   (e.kind == AiErrorKind::Network && e.could_not_connect);
    // Once text has arrived there is no retry: a second reply would be appended to the first. A
    // server asking for more than max_retry_after also ends it.
    if (!reply.output.empty() || retries >= lim.max_retries || !passing ||
        (e.retry_after && *e.retry_after > lim.max_retry_after)) {
      return o;
    }
    // The server's own wait wins. Otherwise the first retry uses retry_waits[0] and each later one
    // retry_waits[1].
    nanoseconds wait =
        e.retry_after ? *e.retry_after : lim.retry_waits[std::min<uint32_t>(retries, 1)];
    Clock::time_point until = Clock::now() + wait;
    // A wait that would reach the deadline is not begun; the row then records the real failure
    // instead of a timeout.
    if (until >= deadline_) return o;
    ++retries;
    // The failed try may have left a model name or counts, which must not be mixed into the next.
    // The output is known to be empty here.
    reply.model.reset();
    reply.input_tokens.reset();
    reply.output_tokens.reset();
    ChunkEvent ev;
    ev.attempt = retries;
    ev.wait = wait;
    ev.because = e.kind;
    send_row(ChunkEvent::Kind::Retrying, row, std::move(ev));
    // Sleeps until the retry is due, or returns early with the reason when a stop comes.
    if (auto reason = stop_.wait_until(until)) return Outcome::stopped(*reason);
  }
}

// Writes the row's end and moves the conversion on in one transaction, so neither is recorded
// without the other. Returns the conversion's status afterwards; "running" tells run to plan
// another request.
CoreResult<std::string> RequestTask::end_request(const Row& row, const Planned& planned,
                                                 const std::string& status,
                                                 const std::string& reason,
                                                 const std::string& error) {
  ConversionStage& stage = g_.stage();
  store::Store writer = g_.store();
  std::string model = reply_.model.value_or(planned.requested_model);
  writer.actor.kind = store::ActorKind::Assistant;
  writer.actor.identity = std::string(utf8_prefix(d_.provider + "/" + model, kModelChars));
  // A model name from the server may make an identity that is refused; the default actor then
  // stands in, so that the end is still written.
  if (!stage.check_actor(writer.actor.kind, writer.actor.identity).ok()) {
    writer.actor = store::Actor{};
  }
  return store::write_tx(writer, [&](store::Tx& tx) -> CoreResult<std::string> {
    QM_TRY_ASSIGN(store::Statement st,
                  tx.conn.prepare("SELECT generation_id, stage, status FROM synthesis_chunks WHERE "
                                  "id = ?1"));
    QM_TRY(st.bind_all({row.id}));
    QM_TRY_ASSIGN(bool found, st.step());
    if (!found) return fail(CoreError::not_found("request " + row.id));
    QM_TRY_ASSIGN(std::string current, st.text(2));
    // Ended by someone else in the meantime: the stored end stays, and run handles the conflict as
    // an end it could not record.
    if (current != "streaming") return fail(CoreError::conflict("this request has already ended"));
    QM_TRY(tx.conn.execute(
        "UPDATE synthesis_chunks SET status = ?2, output = ?3, stop_reason = ?4, error = ?5, "
        "model = COALESCE(?6, model), input_tokens = ?7, output_tokens = ?8, updated_at = ?9 "
        "WHERE id = ?1",
        {row.id, status, reply_.output, reason, error, store::sql_opt(reply_.model),
         store::sql_opt(reply_.input_tokens), store::sql_opt(reply_.output_tokens), tx.at}));
    QM_TRY_ASSIGN(ConversionRecord conv, stage.load(tx, id_));
    // The conversion left "running" while the reply streamed. The row keeps its end, but the
    // conversion's status is not overwritten.
    if (conv.status != "running") return conv.status;
    // An intermediate result leaves the conversion running; a finished Write reply is validated
    // below, and a message from that fails the conversion.
    if (status == "complete" && row.stage != ChunkStage::Write) {
      QM_TRY(stage.touch(tx, id_));
    } else if (status == "complete") {
      QM_TRY_ASSIGN(auto message, stage.validate_reply(tx, id_, row.id));
      if (message) QM_TRY(stage.set_status(tx, id_, "failed", "no_notebook", *message));
    } else if (status == "failed") {
      QM_TRY(stage.set_status(tx, id_, "failed", reason, error));
    } else {
      QM_TRY(stage.set_status(tx, id_, "stopped", reason, ""));
    }
    // Read again, because validate_reply or set_status may have changed the status since the first
    // load.
    QM_TRY_ASSIGN(ConversionRecord after, stage.load(tx, id_));
    return after.status;
  });
}

// One request per pass: plan, announce, stream, record, announce the end. It goes on while the
// conversion is still running once the row is recorded.
void RequestTask::run() {
  for (;;) {
    // Tested before planning, so a stop between two requests leaves no new row behind.
    if (auto reason = stop_.current()) {
      (void)mark_conversion_stopped(g_, id_, *reason);
      return finish("stopped");
    }
    auto planned = store::write_tx(g_.store(), [&](store::Tx& tx) { return plan(tx); });
    if (!planned.ok()) {
      (void)mark_conversion_stopped(g_, id_, "check_failed");
      std::fprintf(stderr, "conversion %s: %s\n", id_.c_str(), planned.error().message().c_str());
      return finish("stopped");
    }
    const Planned& p = planned.value();
    // No row was started, so Finished is the only event here.
    if (p.finish) return finish(*p.finish);

    send_row(ChunkEvent::Kind::Started, p.row);
    // The previous row's text, model and counts must not end up in this one.
    reply_ = Reply{};
    Outcome o = stream(p.row, p.request, p.max_tokens, reply_);
    // The row has its end already, so end_request is skipped and no Ended event is sent.
    if (o.kind == Outcome::Kind::AlreadyEnded) return finish("stopped");

    std::string status, reason, error;
    switch (o.kind) {
      case Outcome::Kind::Complete:
        status = "complete";
        reason = o.reason;
        break;
      case Outcome::Kind::Refused:
        status = "failed";
        reason = "refusal";
        error = reply_.model.value_or(p.requested_model) + " declined this request";
        break;
      case Outcome::Kind::Stopped:
        status = "stopped";
        reason = o.reason;
        break;
      case Outcome::Kind::StreamEnded:
        status = "failed";
        reason = "stream_ended";
        error = "the reply ended before it was finished";
        break;
      case Outcome::Kind::TimedOut:
        status = "failed";
        reason = "timed_out";
        error = "no complete reply within " +
                std::to_string(whole_seconds(g_.limits().reply_limit)) + " seconds";
        break;
      case Outcome::Kind::Failed:
        status = "failed";
        reason = ai_error_kind_name(o.error.kind);
        error = o.error.message;
        break;
      // Returned above; listed only to complete the switch.
      case Outcome::Kind::AlreadyEnded:
        break;
    }
    auto ended = end_request(p.row, p, status, reason, error);
    if (!ended.ok()) {
      // The end was never written: the conversion is stopped as unrecorded, and the event tells
      // the row's status as it now stands rather than the one that was to be written.
      (void)mark_conversion_stopped(g_, id_, "record_failed");
      // Told if the status cannot be read either. The inner block releases the read lock before
      // the event goes out.
      std::string stored = "streaming";
      {
        store::ReadLock lock(g_.store());
        auto s = store::query_text(lock.conn(), "SELECT status FROM synthesis_chunks WHERE id = ?1",
                                   {p.row.id});
        if (s.ok()) stored = s.value();
      }
      ChunkEvent e;
      e.status = stored;
      send_row(ChunkEvent::Kind::Ended, p.row, std::move(e));
      return finish("stopped");
    }
    ChunkEvent e;
    e.status = status;
    send_row(ChunkEvent::Kind::Ended, p.row, std::move(e));
    if (ended.value() != "running") return finish(ended.value());
  }
}

}  // namespace

// The registry guard: the entry leaves the registry however the task ends.
void run_ai_request(std::shared_ptr<Gateway> gateway, std::string id, Destination destination,
                    std::shared_ptr<const Provider> provider, StopReceiver stop) {
  // Covers leaving by an exception: it asks until finish_or_restart grants no further run,
  // dropping any restart it is given, so that the entry does not stay behind.
  struct Guard {
    Gateway& g;
    const std::string& id;
    bool done = false;
    ~Guard() {
      while (!done) {
        if (!g.finish_or_restart(id)) done = true;
      }
    }
  } guard{*gateway, id};
  std::optional<StopReceiver> next = std::move(stop);
  while (next) {
    RequestTask task(*gateway, id, destination, provider, std::move(*next));
    task.run();
    // Gives a new receiver when another run is wanted; that run gets a fresh task with the same
    // destination and provider.
    next = gateway->finish_or_restart(id);
  }
  // The last call above already let the entry go, so the guard must not ask a second time.
  guard.done = true;
}

}  // namespace qm::ai
