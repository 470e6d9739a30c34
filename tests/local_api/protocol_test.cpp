// The signed request protocol: proofs, the parse rules of both shapes, the replay memory (per
// client, across restarts) and what is signed.
#include "local_api/protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "local_api/signing.h"
#include "services/mcp/client_registry.h"
#include "support/vault_test.h"
#include "tests/local_api/key_store_stub.h"

namespace qm::local_api {
namespace {

// Builds request lines, signs them with a client's token, passes them to handle_local_api_request
// and checks the answer's code, its proof and how often the tool ran. The fixture registers one
// client, stores this token for it and installs a tool function that counts its runs and echoes
// its input. line() signs exactly the fields it writes, so a case goes wrong only in the piece it
// changes. A state remembers the nonces it has admitted, so a test uses a new nonce for each
// request or a new state from same_vault(). The last tests use ReplayMemory alone, with a small
// bound and with a journal.
constexpr const char* kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class ProtocolTest : public test::VaultTest {
 protected:
  void SetUp() override {
    test::VaultTest::SetUp();
    if (HasFatalFailure()) return;
    auto c = services::mcp::register_ai_client(*store_, "Desk");
    ASSERT_TRUE(c.ok());
    client_ = c->id;
    // Registration is given only the store, so the token has to be put in the key store by hand,
    // under the account name the handler looks up.
    ASSERT_TRUE(keys_->set("mcp-client:" + client_, kToken).ok());
    state_.store = store_;
    state_.key_store = keys_;
    // The count goes up before the tool name is looked at, so a failing tool counts as a run. The
    // echo shows which client and which parsed arguments reached the tool.
    state_.call_tool = [this](std::string_view client, std::string_view tool,
                              const json::Value& args) -> CoreResult<std::string> {
      ++calls_;
      if (tool == "fails") return fail(CoreError::invalid("unknown tool: fails"));
      return std::string(R"({"client":)") + json::dump(json::Value(std::string(client))) +
             R"(,"args":)" + json::dump(args) + "}";
    };
  }

  // Another state on the same vault, keys and tools, as after a restart: its own replay memory.
  LocalApiState same_vault(
      std::unique_ptr<ReplayMemory> replay = std::make_unique<ReplayMemory>()) {
    LocalApiState s;
    s.store = state_.store;
    s.key_store = state_.key_store;
    // The copied function still points at this fixture, so calls_ adds up the runs of both states.
    s.call_tool = state_.call_tool;
    // Unless the caller passes a memory, the state starts with an empty one that has no journal,
    // and nonces admitted elsewhere are new to it.
    s.replay = std::move(replay);
    return s;
  }
  // Pads to 32 lower-case hex digits, so nonce(10) is 31 zeros and an "a". The buffer has one byte
  // more for the terminator.
  static std::string nonce(int i) {
    char buf[33];
    std::snprintf(buf, sizeof buf, "%032x", i);
    return buf;
  }
  // The signature covers the arguments as text, so a change of spacing alone would need another
  // proof.
  std::string proof_for(const std::string& nonce, const std::string& tool, const std::string& args,
                        const std::string& token = kToken) {
    return sign(token, request_signed_text(client_, nonce, tool, args));
  }
  std::string line(const std::string& nonce, const std::string& tool = "list_contexts",
                   const std::string& args = "{}") {
    // The arguments travel as a JSON string and not as a nested object. The receiver can then
    // check the proof over the very text that was signed, without writing the JSON again.
    json::Writer w;
    w.begin_object()
        .field("v", 1)
        .field("client", client_)
        .field("nonce", nonce)
        .field("tool", tool)
        .field("args", args)
        .field("proof", proof_for(nonce, tool, args))
        .end_object();
    return w.take() + "\n";
  }
  // Any body without a code member counts as "ok", even one that does not parse, and the reply's
  // own ok flag is not read. Tests that depend on that flag check it separately.
  std::string code_of(const Reply& r) {
    auto body = json::parse_strict(r.body);
    return body.ok() && body->is_object() && body->contains("code")
               ? (*body)["code"].get<std::string>() + ": " + (*body)["message"].get<std::string>()
               : "ok";
  }
  // The reply's proof covers the request's nonce, the ok flag and the body, so a reply cannot be
  // matched to another request. An unsigned reply fails here.
  bool signed_by_token(const Reply& r, const std::string& nonce) {
    return r.proof == sign(kToken, reply_signed_text(nonce, r.ok, r.body));
  }

  std::shared_ptr<test::ScriptedKeyStore> keys_ = std::make_shared<test::ScriptedKeyStore>();
  LocalApiState state_;
  std::string client_;
  // Atomic because the tool may run on several threads in the concurrency test.
  std::atomic<int> calls_{0};
};

TEST_F(ProtocolTest, OnlyTheExactProofOfTheStoredTokenIsAccepted) {
  // Turns each pair of digits into one byte, "11" into 0x11, which gives 32 bytes from 64 digits.
  // A proof keyed with these bytes must fail: the key is the token's text.
  std::string decoded_key;
  for (size_t i = 0; i < 64; i += 2) {
    decoded_key.push_back(
        static_cast<char>(std::stoi(std::string(kToken).substr(i, 2), nullptr, 16)));
  }
  const std::string refused = "bad_token: the request was not signed with this client's token";
  using Proof = std::function<std::string(const std::string&)>;
  const auto right = [this](const std::string& n) { return proof_for(n, "list_contexts", "{}"); };
  struct Case {
    std::string name;
    Proof proof;
    std::string expected;
  } cases[] = {
      {"right", right, "ok"},
      {"one digit off",
       [&](const std::string& n) {
         std::string p = right(n);
         // Swaps '0' for '1' and anything else for '0', so the digit is certain to change whatever
         // the proof is.
         p[10] = p[10] == '0' ? '1' : '0';
         return p;
       },
       refused},
      {"upper-case",
       [&](const std::string& n) {
         std::string p = right(n);
         // The digits keep their value in upper case, so this case holds only while proofs are
         // compared as text. The cast is needed because toupper is undefined for negative values.
         for (char& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return p;
       },
       refused},
      {"63 digits", [&](const std::string& n) { return right(n).substr(0, 63); }, refused},
      {"65 digits", [&](const std::string& n) { return right(n) + "0"; }, refused},
      {"empty", [](const std::string&) { return std::string(); }, refused},
      {"keyed with the hex-decoded token",
       [&](const std::string& n) { return proof_for(n, "list_contexts", "{}", decoded_key); },
       refused},
      {"over another tool", [&](const std::string& n) { return proof_for(n, "search", "{}"); },
       refused},
  };
  int i = 100;
  for (const Case& c : cases) {
    // A nonce for each case, so that no refusal can be about a replay. The counter is raised
    // first, so the first one is nonce(101).
    const std::string n = nonce(++i);
    // Written by hand because line() can only put in the right proof.
    const std::string text = R"({"v":1,"client":")" + client_ + R"(","nonce":")" + n +
                             R"(","tool":"list_contexts","args":"{}","proof":")" + c.proof(n) +
                             "\"}";
    Reply r = handle_local_api_request(state_, text);
    EXPECT_EQ(code_of(r), c.expected) << c.name;
    // Refusals at this point carry no proof: the sender has not shown that it knows the token.
    EXPECT_EQ(r.proof.empty(), !r.ok) << c.name;
  }
}

// Only a keychain that holds nothing is a client to register again; one that cannot be read says
// so.
TEST_F(ProtocolTest, RemovedClientsAndMissingTokensAreNotRegistered) {
  // A success first, so that the refusals below are due to what changes in between and not to the
  // setup.
  Reply no_token_yet = handle_local_api_request(state_, line(nonce(1)));
  ASSERT_TRUE(no_token_yet.ok);
  ASSERT_TRUE(keys_->remove("mcp-client:" + client_).ok());
  Reply no_token = handle_local_api_request(state_, line(nonce(2)));
  EXPECT_EQ(code_of(no_token),
            "not_registered: this client's token is not on this computer: register it again");
  EXPECT_EQ(no_token.proof, "");
  // The entry is still missing here, yet the answer changes: a failed read must not tell the user
  // to register again.
  keys_->fail_get = "the keychain is locked: unlock it and try again";
  Reply locked = handle_local_api_request(state_, line(nonce(3)));
  EXPECT_EQ(code_of(locked),
            "key_store: this client's token could not be read: the keychain is locked: unlock it "
            "and try again");
  EXPECT_EQ(locked.proof, "");
  // The key store works again and holds the token, so the last refusal can come only from the
  // removed client. remove_ai_client works on the vault alone and leaves the token in place.
  keys_->fail_get.reset();
  ASSERT_TRUE(keys_->set("mcp-client:" + client_, kToken).ok());
  ASSERT_TRUE(services::mcp::remove_ai_client(*store_, client_).ok());
  Reply removed = handle_local_api_request(state_, line(nonce(4)));
  EXPECT_EQ(code_of(removed),
            "not_registered: this client is not registered with Quillmere, or it was removed");
  EXPECT_EQ(removed.proof, "");
}

TEST_F(ProtocolTest, ParseRules) {
  const std::string n = nonce(7);
  // One nonce and one proof serve all the cases, which is why each case needs a state of its own.
  const std::string p = proof_for(n, "list_contexts", "{}");
  // Everything but the version, so that a case can put any value for it in front and more members
  // behind.
  const std::string fields = R"("client":")" + client_ + R"(","nonce":")" + n +
                             R"(","tool":"list_contexts","args":"{}","proof":")" + p + "\"";
  // The same five values by position. Cutting at the last comma drops the proof and leaves an
  // array of five, and adding 7 makes one of seven; both are refused, as the array must have
  // exactly six.
  const std::string array_tail =
      "\"" + client_ + "\",\"" + n + "\",\"list_contexts\",\"{}\",\"" + p + "\"";
  const std::string not_request = "bad_request: not a request";
  // An unknown member such as id is ignored, but a repeated one is refused even with the same
  // value. The version must be a whole number that fits in 32 unsigned bits: 1.0, "1", -1 and
  // 4294967296 make the line no request at all, while 2 and 4294967295 are well formed and get the
  // answer about another version.
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"{\"v\":1," + fields + ",\"id\":5}", "ok"},
      {"{\"v\":1," + fields + ",\"nonce\":\"" + n + "\"}", not_request},
      {"[1," + array_tail + "]", "ok"},
      {"[1," + array_tail.substr(0, array_tail.rfind(',')) + "]", not_request},
      {"[1," + array_tail + ",7]", not_request},
      {"{\"v\":1.0," + fields + "}", not_request},
      {"{\"v\":\"1\"," + fields + "}", not_request},
      {"{\"v\":-1," + fields + "}", not_request},
      {"{\"v\":4294967296," + fields + "}", not_request},
      {"{\"v\":2," + fields + "}", "bad_request: another version of qm-mcp asked"},
      {"{\"v\":4294967295," + fields + "}", "bad_request: another version of qm-mcp asked"},
      {"{\"v\":1," + fields + "} x", not_request},
      {"{\"v\":1," + fields + "}{}", not_request},
      {" \t\r\n{\"v\":1," + fields + "}\t \xc2\xa0\n", "ok"},  // trailing U+00A0 trimmed
      {"\xc2\xa0{\"v\":1," + fields + "}", not_request},       // leading only as JSON allows
      {"{\"v\":1,\"client\":\"" + client_ + "\"}", not_request},
      {"", not_request},
      {"\"a request\"", not_request},
  };
  int i = 0;
  for (const Case& c : cases) {
    // Each accepted case needs its own nonce; the refusals before the proof need none.
    LocalApiState fresh = same_vault();
    // The case is named by its index, counted from 0, because the texts are long and much alike.
    EXPECT_EQ(code_of(handle_local_api_request(fresh, c.text)), c.expected) << "case " << i;
    ++i;
  }
}

TEST_F(ProtocolTest, NoncesAreThirtyTwoHexDigitsOfEitherCase) {
  // line() signs whatever nonce it is given, so the proof is right in the short and long cases too
  // and only the nonce's form can be at fault.
  struct Case {
    std::string nonce, expected;
  } cases[] = {
      {std::string(31, 'a'), "bad_request: a request needs a fresh nonce"},
      {std::string(33, 'a'), "bad_request: a request needs a fresh nonce"},
      {std::string(31, 'a') + "g", "bad_request: a request needs a fresh nonce"},
      {std::string(32, 'A'), "ok"},
      {"0123456789abcdefABCDEF0123456789", "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_of(handle_local_api_request(state_, line(c.nonce))), c.expected) << c.nonce;
  }
}

TEST_F(ProtocolTest, ARequestIsAnsweredOnceAndTheRefusalIsSigned) {
  const std::string n = nonce(9);
  Reply first = handle_local_api_request(state_, line(n));
  ASSERT_TRUE(first.ok) << first.body;
  EXPECT_EQ(first.body, R"({"client":")" + client_ + R"(","args":{}})");
  EXPECT_TRUE(signed_by_token(first, n));
  // The proof covers the body as written in the line, before its escaping.
  EXPECT_EQ(reply_line(first), R"({"v":1,"ok":true,"body":"{\"client\":\")" + client_ +
                                   R"(\",\"args\":{}}","proof":")" + first.proof + "\"}\n");

  // The same bytes again, with a proof that is still right. This refusal is signed, unlike those
  // for a bad token, because the sender has proved itself.
  Reply again = handle_local_api_request(state_, line(n));
  EXPECT_EQ(code_of(again), "replayed: this request was already answered");
  EXPECT_FALSE(again.ok);
  EXPECT_TRUE(signed_by_token(again, n));
  EXPECT_EQ(calls_, 1);

  // Arguments that are not an object still use the nonce up.
  for (const std::string args : {"[]", "null", "{", "5"}) {
    // Length plus first character gives each case its own nonce: "[]" makes 1000 + 2 + 91 = 1093,
    // "null" 1114, "{" 1124 and "5" 1054. An equal pair would be answered as a replay.
    const std::string m = nonce(1000 + static_cast<int>(args.size()) + args[0]);
    Reply bad = handle_local_api_request(state_, line(m, "search", args));
    EXPECT_EQ(code_of(bad), "invalid: the arguments must be a JSON object") << args;
    EXPECT_TRUE(signed_by_token(bad, m));
    EXPECT_EQ(code_of(handle_local_api_request(state_, line(m, "search", args))),
              "replayed: this request was already answered");
  }
  // Still the one run from the first request: bad arguments are stopped before the tool.
  EXPECT_EQ(calls_, 1);

  // A failing tool: its code and display text, signed.
  const std::string f = nonce(77);
  Reply failed = handle_local_api_request(state_, line(f, "fails"));
  // The first "invalid" is the code, and "invalid input" is the start of the error's display text.
  EXPECT_EQ(code_of(failed), "invalid: invalid input: unknown tool: fails");
  EXPECT_TRUE(signed_by_token(failed, f));
}

TEST_F(ProtocolTest, ALineAnsweredBeforeARestartIsRefusedAfterIt) {
  const auto journal = dir_.path() / "mcp-nonces";
  const std::string captured = line(nonce(5));
  {
    // The block ends the first state before the second opens the same journal, so the file is all
    // that links the two.
    LocalApiState before = same_vault(std::make_unique<ReplayMemory>(journal));
    ASSERT_TRUE(handle_local_api_request(before, captured).ok);
  }
  LocalApiState after = same_vault(std::make_unique<ReplayMemory>(journal));
  EXPECT_EQ(code_of(handle_local_api_request(after, captured)),
            "replayed: this request was already answered");
  // Both states count into the same calls_, so 1 means that the second never ran the tool.
  EXPECT_EQ(calls_, 1);
}

TEST_F(ProtocolTest, ConcurrentCopiesOfOneLineAreServedOnce) {
  const std::string text = line(nonce(42));
  std::atomic<int> ok{0}, replayed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Looking a nonce up and recording it must be one step. If they were apart, two threads
      // could both find it new and both run the tool.
      Reply r = handle_local_api_request(state_, text);
      (r.ok ? ok : replayed)++;
    });
  }
  // The threads use locals by reference, so they must end before the counts are read and before
  // those locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 1);
  // Eight threads less the one served. The counter takes in any refusal, since only the ok flag
  // decides.
  EXPECT_EQ(replayed, 7);
  EXPECT_EQ(calls_, 1);
}

TEST(ReplayMemoryTest, EachClientHasItsOwnBoundedMemory) {
  // No journal, and room for four nonces per client, so that a few calls are enough to reach the
  // bound.
  ReplayMemory memory(std::nullopt, 4);
  EXPECT_TRUE(memory.admit("a", "n0"));
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(memory.admit("b", "m" + std::to_string(i)));
  EXPECT_FALSE(memory.admit("a", "n0"));  // b's traffic pushed nothing of a's out
  EXPECT_TRUE(memory.admit("b", "n0"));   // the same nonce from another client is its own
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(memory.admit("a", "n" + std::to_string(i)));
  EXPECT_TRUE(memory.admit("a", "n0"));  // four newer ones later, the oldest is forgotten
  // Admitting n0 again pushed out n1 at most, so n4 is still among the four held.
  EXPECT_FALSE(memory.admit("a", "n4"));
}

TEST(ReplayMemoryTest, TheJournalKeepsAnsweredNoncesAcrossRestarts) {
  test::TempDir dir;
  const auto journal = dir.path() / "mcp-nonces";
  {
    ReplayMemory memory(journal, 4);
    // Ten times the bound: only n36 to n39 should be left for this client.
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(memory.admit("a", "n" + std::to_string(i)));
    EXPECT_TRUE(memory.admit("b", "x"));
  }
  {
    // Appends a record without its closing quote, bracket or newline. Opening the journal must get
    // past it and keep the whole records before it.
    std::ofstream(journal, std::ios::app) << "[\"a\",\"cut sho";  // a crash mid-line
  }
  ReplayMemory restarted(journal, 4);
  // The refusals are checked before n35 is admitted, because a new nonce would push out n36, the
  // oldest one held.
  EXPECT_FALSE(restarted.admit("a", "n39"));
  EXPECT_FALSE(restarted.admit("a", "n36"));
  EXPECT_FALSE(restarted.admit("b", "x"));
  EXPECT_TRUE(restarted.admit("a", "n35"));  // beyond the four kept
  // The broken record left nothing behind, so its nonce counts as new.
  EXPECT_TRUE(restarted.admit("a", "cut sho"));
  // Rewritten on start: only what is held, not the whole history.
  std::ifstream in(journal);
  int lines = 0;
  for (std::string l; std::getline(in, l);) ++lines;
  // At most four for a, one for b and the two admitted since the restart, against 41 records
  // written before it. An upper bound is enough, whether or not the latest records are in the file
  // yet.
  EXPECT_LE(lines, 4 + 1 + 2);
}

}  // namespace
}  // namespace qm::local_api
