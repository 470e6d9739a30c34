// The bridge's side of a call, probed with commands of the test's own: how named arguments are
// read from the JSON a page sends, and the texts that come back when they cannot be.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "commands/command.h"
#include "commands/dispatch.h"
#include "runtime/headless_shell.h"
#include "store/codecs.h"
#include "support/app_test.h"

namespace qm::app {
namespace {

// Drives commands written for the test through the real dispatcher and compares each reply's kind
// and body. A probe reads its named arguments with the extractors and writes them back as JSON, so
// a reply shows exactly what was understood; a failed read ends the probe with an error text
// instead. The fixture holds the shell, the app handle and the probe table, and its call helper
// blocks until the reply arrives. Most cases run twice, once from body text and once from a JSON
// value already parsed. The concurrency test shares a global pointer with its probe, which must be
// set before dispatching and cleared after both replies.
enum class Kind { Thought, Question, Action };
// The order here is also the order in which the refusal of an unknown code lists them. Matching is
// exact, so "Thought" is refused although "thought" is accepted.
QM_ENUM_CODES(Kind, "thought", "question", "action")

struct NewEntry {
  std::string context_id;
  Kind kind;
  std::string body;
  std::optional<std::string> rationale;
};

// Fields are read in this order and the first failure returns at once. With context_id and kind
// present but no body, the result is "missing field `body`" and rationale is not looked at. Keys
// not asked for here are ignored, but a context_id given twice is an error.
decode::Decoded<NewEntry> decode_new_entry(const json::Value& v) {
  QM_TRY_ASSIGN(auto f, decode::Fields::of(v, "NewEntry"));
  NewEntry e;
  QM_TRY_ASSIGN(e.context_id, f.text("context_id"));
  QM_TRY_ASSIGN(e.kind, f.enumeration<Kind>("kind"));
  QM_TRY_ASSIGN(e.body, f.text("body"));
  // Absence is no error here: the optional stays empty and is echoed as null, unlike the three
  // required fields above.
  QM_TRY_ASSIGN(e.rationale, f.opt_text("rationale"));
  return e;
}

// QM_ARG returns the error reply from the probe when a read fails, so the order of these lines
// decides which argument is named. For {} both id and failed are missing, yet the reply speaks of
// id alone.
Reply probe_flush_done(CommandCall& call) {
  QM_ARG(uint64_t id, extract_integer_argument<uint64_t>(call, "id"));
  // The template type sets the accepted range and the type name in the refusal: 4294967295 passes,
  // while 4294967296 gives "expected u32".
  QM_ARG(uint32_t failed, extract_integer_argument<uint32_t>(call, "failed"));
  QM_ARG(auto message, extract_opt_text_argument(call, "message"));
  json::Writer w;
  // Written as an unsigned 64-bit integer so the largest id, 18446744073709551615, comes back
  // digit for digit; a double could not hold it.
  w.begin_object().key("id").uint64(id).key("failed").uint64(failed);
  w.field_opt("message", message).end_object();
  return reply_json(w.take());
}

Reply probe_entry_add(CommandCall& call) {
  // A decoding error inside the record is reported against the argument, `input`, with the
  // decoder's own text after it. A number for context_id therefore reads "invalid args `input`",
  // not `context_id`.
  QM_ARG(NewEntry e, extract_record_argument(call, "input", decode_new_entry));
  json::Writer w;
  w.begin_object().field("context_id", e.context_id);
  w.field("kind", code_of(e.kind)).field("body", e.body);
  w.field_opt("rationale", e.rationale).end_object();
  return reply_json(w.take());
}

Reply probe_update_many(CommandCall& call) {
  QM_ARG(auto ids, extract_text_list_argument(call, "ids"));
  QM_ARG(auto done, extract_opt_bool_argument(call, "done"));
  QM_ARG(auto limit, extract_opt_integer_argument<int32_t>(call, "limit"));
  QM_ARG(auto score, extract_opt_number_argument(call, "score"));
  json::Writer w;
  // The helper already yields JSON text, so it is spliced in raw; written as a string value, the
  // list would come back quoted.
  w.begin_object().key("ids").raw(store::json_string_array(ids));
  // The chain ends on a bare key, so both branches below must write exactly one value, or the
  // object would be malformed.
  w.field_opt("done", done).field_opt("limit", limit).key("score");
  if (score) {
    w.number(*score);
  } else {
    w.null();
  }
  w.end_object();
  return reply_json(w.take());
}

// Tells a bytes call from a JSON call by the raw flag, not by content, and echoes the payload
// unchanged as a Bytes reply.
Reply probe_blob_put(CommandCall& call) {
  if (!call.raw()) return reply_error(shell_error("expected raw bytes"));
  return reply_bytes(call.bytes());
}

Reply probe_settings_get(CommandCall& call) {
  // Reading the state is the point, not using it: without a registered AppState the probe ends
  // here, before the window label is written.
  QM_ARG(auto state, app_state_arg(call));
  (void)state;
  std::string label;
  // Adds the surrounding quotes as well as the escapes, so label is a complete JSON string: main
  // becomes "main" with its quotes.
  json::append_escaped(label, call.window());
  return reply_json(label);
}

// Lets an exception leave the command, so the dispatcher has to turn it into a reply itself.
Reply probe_throws(CommandCall&) {
  throw std::runtime_error("writer failed");
}

// Two calls that each wait for the other to have started: they can only both answer when the
// dispatcher runs them at the same time.
struct Rendezvous {
  std::mutex m;
  std::condition_variable cv;
  // Guarded by m; it is raised and tested only under the lock.
  int arrived = 0;
  // The first caller sleeps with arrived at 1; the second raises it to 2, wakes the first and
  // passes without waiting. If the calls ran one after the other, the first would give up after
  // five seconds and return false, so the test fails rather than hangs.
  bool meet() {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    return cv.wait_for(lock, std::chrono::seconds(5), [this] { return arrived >= 2; });
  }
};
// A command receives nothing but its CommandCall, so the meeting point reaches probe_meet through
// this global. The probe dereferences it unchecked: work_start and work_stop may be dispatched
// only while it is set.
Rendezvous* g_rendezvous = nullptr;
Reply probe_meet(CommandCall&) {
  return reply_json(g_rendezvous->meet() ? "true" : "false");
}

// Refusals quote the names registered here, not the functions' names, so renaming an entry changes
// the expected texts below. Two names lead to probe_meet, one for each side of the meeting.
CommandTable probe_table() {
  CommandTable t;
  t.add("app_flush_done", probe_flush_done);
  t.add("entry_add", probe_entry_add);
  t.add("capture_update_many", probe_update_many);
  t.add("blob_put", probe_blob_put);
  t.add("settings_get", probe_settings_get);
  t.add("export_markdown", probe_throws);
  t.add("work_start", probe_meet);
  t.add("work_stop", probe_meet);
  return t;
}

class ArgumentsTest : public ::testing::Test {
 protected:
  // Sends one call and blocks for its reply, so a second call made through it cannot overlap the
  // first.
  Reply call(const std::string& cmd, const std::string& body, std::string window = "main",
             bool raw = false) {
    test::ReplyCatcher catcher;
    Invocation inv{cmd, raw, body, std::move(window)};
    EXPECT_TRUE(dispatch_command(app_, table_, std::move(inv), catcher.path())) << cmd;
    return catcher.wait();
  }

  // Declared before app_, which is constructed from it; members are initialised in declaration
  // order and destroyed in reverse.
  HeadlessShell shell_;
  AppHandle app_{shell_, 4};
  CommandTable table_ = probe_table();
};

// One call and its expected reply: Value when the arguments were read, Text when they were
// refused.
struct Case {
  const char* what;
  const char* cmd;
  const char* body;
  ReplyKind kind;
  const char* reply;  // exact, or a prefix when it ends with "..."
};

void expect_reply(const Case& c, const Reply& r) {
  SCOPED_TRACE(c.what);
  EXPECT_EQ(r.kind, c.kind) << r.body;
  std::string want = c.reply;
  // The length test comes first because size() - 3 would wrap around for a shorter text and
  // compare would throw. An expectation ending in "`app_flush_done`: ..." loses its three dots,
  // and the reply must then begin with what is left.
  if (want.size() >= 3 && want.compare(want.size() - 3, 3, "...") == 0) {
    want.resize(want.size() - 3);
    // substr stops at the end of a short reply, so a reply shorter than the prefix shows up as a
    // mismatch instead of an exception.
    EXPECT_EQ(r.body.substr(0, want.size()), want) << r.body;
  } else {
    EXPECT_EQ(r.body, want);
  }
}

TEST_F(ArgumentsTest, NamedArgumentsAreReadAndRefusedWithTheBridgesTexts) {
  // Grouped by probe: app_flush_done, then entry_add, then capture_update_many. Numeric limits are
  // tested at the edge: 2147483648 is one more than an int32_t can hold.
  const Case cases[] = {
      {"all given", "app_flush_done", R"({"id":7,"failed":0,"message":"x"})", ReplyKind::Value,
       R"({"id":7,"failed":0,"message":"x"})"},
      {"optional key missing", "app_flush_done", R"({"id":7,"failed":0})", ReplyKind::Value,
       R"({"id":7,"failed":0,"message":null})"},
      {"optional null is missing", "app_flush_done", R"({"id":7,"failed":0,"message":null})",
       ReplyKind::Value, R"({"id":7,"failed":0,"message":null})"},
      {"unknown keys ignored", "app_flush_done", R"({"zz":{"deep":[1]},"id":7,"failed":0})",
       ReplyKind::Value, R"({"id":7,"failed":0,"message":null})"},
      {"largest u64", "app_flush_done", R"({"id":18446744073709551615,"failed":4294967295})",
       ReplyKind::Value, R"({"id":18446744073709551615,"failed":4294967295,"message":null})"},
      {"required key missing", "app_flush_done", R"({"failed":0})", ReplyKind::Text,
       "invalid args `id` for command `app_flush_done`: command app_flush_done missing required "
       "key id"},
      {"first unreadable argument wins", "app_flush_done", "{}", ReplyKind::Text,
       "invalid args `id` for command `app_flush_done`: command app_flush_done missing required "
       "key id"},
      {"empty body reads as no keys", "app_flush_done", "", ReplyKind::Text,
       "invalid args `id` for command `app_flush_done`: command app_flush_done missing required "
       "key id"},
      {"required null", "app_flush_done", R"({"id":null,"failed":0})", ReplyKind::Text,
       "invalid args `id` for command `app_flush_done`: invalid type: null, expected u64"},
      {"text for a number", "app_flush_done", R"({"id":"7","failed":0})", ReplyKind::Text,
       "invalid args `id` for command `app_flush_done`: invalid type: string \"7\", expected "
       "u64"},
      {"negative for unsigned", "app_flush_done", R"({"id":-1,"failed":0})", ReplyKind::Text,
       "invalid args `id` for command `app_flush_done`: invalid value: integer `-1`, expected "
       "u64"},
      {"fraction for an integer", "app_flush_done", R"({"id":1.5,"failed":0})", ReplyKind::Text,
       "invalid args `id` for command `app_flush_done`: invalid type: floating point `1.5`, "
       "expected u64"},
      {"beyond u32", "app_flush_done", R"({"id":1,"failed":4294967296})", ReplyKind::Text,
       "invalid args `failed` for command `app_flush_done`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"wrong type for optional text", "app_flush_done", R"({"id":1,"failed":0,"message":5})",
       ReplyKind::Text,
       "invalid args `message` for command `app_flush_done`: invalid type: integer `5`, "
       "expected a string"},
      {"body not an object", "app_flush_done", "[1]", ReplyKind::Text,
       "invalid args `id` for command `app_flush_done`: invalid type: a sequence, expected a "
       "map"},
      {"body not JSON", "app_flush_done", "{", ReplyKind::Text,
       "invalid args `id` for command `app_flush_done`: ..."},

      {"record", "entry_add",
       R"({"input":{"context_id":"c1","kind":"question","body":"why?","other":1}})",
       ReplyKind::Value, R"({"context_id":"c1","kind":"question","body":"why?","rationale":null})"},
      {"record field missing", "entry_add", R"({"input":{"context_id":"c1","kind":"thought"}})",
       ReplyKind::Text, "invalid args `input` for command `entry_add`: missing field `body`"},
      {"record field of wrong type", "entry_add",
       R"({"input":{"context_id":3,"kind":"thought","body":""}})", ReplyKind::Text,
       "invalid args `input` for command `entry_add`: invalid type: integer `3`, expected a "
       "string"},
      {"record field given twice", "entry_add",
       R"({"input":{"context_id":"a","context_id":"b","kind":"thought","body":""}})",
       ReplyKind::Text,
       "invalid args `input` for command `entry_add`: duplicate field `context_id`..."},
      {"record not an object", "entry_add", R"({"input":"x"})", ReplyKind::Text,
       "invalid args `input` for command `entry_add`: invalid type: string \"x\", expected "
       "struct NewEntry"},
      {"unknown enumeration code", "entry_add",
       R"({"input":{"context_id":"c","kind":"Thought","body":""}})", ReplyKind::Text,
       "invalid args `input` for command `entry_add`: unknown variant `Thought`, expected one of "
       "`thought`, `question`, `action`"},

      {"text list and optionals", "capture_update_many",
       R"({"ids":["a","b"],"done":true,"limit":-3,"score":0.25})", ReplyKind::Value,
       R"({"ids":["a","b"],"done":true,"limit":-3,"score":0.25})"},
      {"optionals null", "capture_update_many",
       R"({"ids":[],"done":null,"limit":null,"score":null})", ReplyKind::Value,
       R"({"ids":[],"done":null,"limit":null,"score":null})"},
      {"list item of wrong type", "capture_update_many", R"({"ids":["a",1]})", ReplyKind::Text,
       "invalid args `ids` for command `capture_update_many`: invalid type: integer `1`, "
       "expected a string"},
      {"text for a list", "capture_update_many", R"({"ids":"a"})", ReplyKind::Text,
       "invalid args `ids` for command `capture_update_many`: invalid type: string \"a\", "
       "expected a sequence"},
      {"text for a boolean", "capture_update_many", R"({"ids":[],"done":"yes"})", ReplyKind::Text,
       "invalid args `done` for command `capture_update_many`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"i32 out of range", "capture_update_many", R"({"ids":[],"limit":2147483648})",
       ReplyKind::Text,
       "invalid args `limit` for command `capture_update_many`: invalid value: integer "
       "`2147483648`, expected i32"},
      {"boolean for a number", "capture_update_many", R"({"ids":[],"score":true})", ReplyKind::Text,
       "invalid args `score` for command `capture_update_many`: invalid type: boolean `true`, "
       "expected f64"},
  };
  for (const Case& c : cases) {
    expect_reply(c, call(c.cmd, c.body));
    // The same body handed over already read (as qm-dispatch and the window's bridge do) gives
    // the same answer byte for byte.
    auto read = json::parse_strict(c.body);
    // A body the strict reader refuses, such as "{", has no parsed form to hand over, so it is
    // checked as text only.
    if (!read.ok()) continue;
    test::ReplyCatcher catcher;
    // The text body is left empty, so the values in the reply can come only from the parsed
    // arguments.
    Invocation inv{c.cmd, false, "", "main", std::move(read).value()};
    ASSERT_TRUE(dispatch_command(app_, table_, std::move(inv), catcher.path()));
    expect_reply(c, catcher.wait());
  }
}

TEST_F(ArgumentsTest, RawBodiesReachOnlyTheCommandThatTakesBytes) {
  // The length is given explicitly because construction from a plain literal would stop at the
  // leading NUL. The 0xff byte is not valid UTF-8, so the payload could not pass as text either.
  Reply bytes = call("blob_put", std::string("\0\x01\xff", 3), "main", true);
  EXPECT_EQ(bytes.kind, ReplyKind::Bytes);
  EXPECT_EQ(bytes.body, std::string("\0\x01\xff", 3));

  // With the raw flag set, the first named argument is refused because of the payload's form,
  // before its content matters.
  Reply refused = call("app_flush_done", "abc", "main", true);
  EXPECT_EQ(refused.kind, ReplyKind::Text);
  EXPECT_EQ(refused.body,
            "invalid args `id` for command `app_flush_done`: command app_flush_done expected a "
            "value for key id but the IPC call used a bytes payload");
}

TEST_F(ArgumentsTest, StateMustBeRegisteredAndTheWindowLabelComesThrough) {
  Reply before = call("settings_get", "{}");
  EXPECT_EQ(before.kind, ReplyKind::Text);
  const std::string head = "state not managed for field `state` on command `settings_get`";
  // Only the head is compared word for word; the hint after it may be reworded as long as it is
  // longer than ten characters.
  ASSERT_EQ(before.body.substr(0, head.size()), head);
  EXPECT_GT(before.body.size(), head.size() + 10) << "a hint to register the state follows";

  // Registered on the same handle after the first call, so the refusal and the success differ in
  // this step alone. The fixture is built anew for each test, so the state does not carry over.
  app_.register_app_state(std::make_shared<AppState>());
  Reply main = call("settings_get", "{}", "main");
  // The body claims "main" while the call comes from "capture", which sets the two sources of a
  // label against each other.
  Reply capture = call("settings_get", R"({"window":"main"})", "capture");
  EXPECT_EQ(main.body, "\"main\"");
  EXPECT_EQ(capture.body, "\"capture\"") << "the label is the caller's, never the body's";
}

TEST_F(ArgumentsTest, EveryCallIsAnsweredOnceEvenWhenItsCommandFails) {
  Reply r = call("export_markdown", "{}");
  EXPECT_EQ(r.kind, ReplyKind::Text);
  // The exception's message arrives bare, without the "invalid args" wording used for argument
  // errors.
  EXPECT_EQ(r.body, "writer failed");
}

TEST_F(ArgumentsTest, CallsRunConcurrently) {
  Rendezvous meet;
  g_rendezvous = &meet;
  test::ReplyCatcher a, b;
  // Dispatched directly rather than through call(), which would wait for this reply before the
  // second call had started. Both must be under way before either wait below.
  ASSERT_TRUE(dispatch_command(app_, table_, {"work_start", false, "{}", "main"}, a.path()));
  ASSERT_TRUE(dispatch_command(app_, table_, {"work_stop", false, "{}", "main"}, b.path()));
  EXPECT_EQ(a.wait().body, "true");
  EXPECT_EQ(b.wait().body, "true");
  // Cleared once both replies are in, since meet is a local and the pointer would dangle after the
  // test returns.
  g_rendezvous = nullptr;
}

}  // namespace
}  // namespace qm::app
