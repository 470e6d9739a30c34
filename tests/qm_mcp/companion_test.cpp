// qm-mcp's own side of the protocols: version negotiation and malformed messages on standard
// input, and a reply from the socket whose proof does not hold is never passed on.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "json/json.h"
#include "local_api/server.h"
#include "local_api/signing.h"
#include "support/files.h"

namespace qm {
namespace {

constexpr const char* kToken = "abababababababababababababababababababababababababababababababab";

// Runs qm-mcp with `input` on standard input and the three variables set; its output lines.
std::vector<json::Value> run_companion(const std::string& input, const std::string& pipe) {
  // `in` carries the input to the child and `out` brings its output back.
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  // The child makes the pipe ends its standard input and output and then becomes qm-mcp.
  // `_exit(127)` is reached only if execl fails; it skips the test process's exit handlers, and
  // the status check below reports the failure.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::setenv("QM_MCP_CLIENT", "client-1", 1);
    ::setenv("QM_MCP_PIPE", pipe.c_str(), 1);
    ::setenv("QM_MCP_TOKEN", kToken, 1);
    ::execl(QM_MCP_BIN, QM_MCP_BIN, nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // Blocks while the pipe is full, so a request of about 1 MiB goes through only as the child
  // reads it. Closing in[1] afterwards is what tells qm-mcp that the input has ended.
  EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  std::string text;
  char buf[4096];
  // The loop ends when no process holds the write end any more, which is why the parent closed its
  // own copy above. The output is drained before waitpid, since a child blocked on a full pipe
  // would never exit.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Reaching the end of its input is a normal end for qm-mcp, whatever the messages were.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<json::Value> lines;
  size_t start = 0;
  // Only text closed by a newline becomes a line; an unfinished rest is not returned.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    auto v = json::parse_strict(text.substr(start, nl - start));
    EXPECT_TRUE(v.ok()) << text;
    if (v.ok()) lines.push_back(v.value());
  }
  return lines;
}

// The version goes into the JSON as it is, so it must not hold characters that need escaping.
std::string initialize(int id, const std::string& version) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"initialize","params":{"protocolVersion":")" + version +
         R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
         "\n";
}

TEST(CompanionTest, NegotiatesTheVersionAndAnswersMalformedMessages) {
  // Nine messages go in and eight replies come out: the notification has no id and gets no answer,
  // so from the ping on a reply's index is one less than its message's.
  const std::string input =
      initialize(1, "2024-11-05") + initialize(2, "1999-01-01") +
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":"p","method":"ping"})"
      "\n"
      "not json\n"
      R"([{"jsonrpc":"2.0","id":3,"method":"ping"}])"
      "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})"
      "\n"
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"drop","arguments":{}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":6,"method":"tools/list"})"
      "\n";
  // Nothing listens at this path, so qm-mcp has to make all eight replies itself.
  auto lines = run_companion(input, "/nonexistent/mcp.sock");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0]["result"]["protocolVersion"], "2024-11-05");
  // A version qm-mcp does not know is answered with one it does, not with an error.
  EXPECT_EQ(lines[1]["result"]["protocolVersion"], "2025-11-25");
  EXPECT_EQ(lines[1]["result"]["capabilities"]["tools"],
            json::parse_strict(R"({"listChanged":false})").value());
  EXPECT_EQ(json::dump(lines[2]), R"({"jsonrpc":"2.0","id":"p","result":{}})");
  // JSON-RPC's parse error. The id is null because none could be read from the line.
  EXPECT_EQ(lines[3]["error"]["code"], -32700);
  EXPECT_TRUE(lines[3]["id"].is_null());
  // A batch is refused as one invalid request, even though the ping inside it is well formed.
  EXPECT_EQ(lines[4]["error"]["code"], -32600);
  EXPECT_EQ(lines[5]["error"]["code"], -32601);
  // An unknown tool counts as bad parameters (-32602) of a known method, whereas "resources/list"
  // above is an unknown method (-32601).
  EXPECT_EQ(lines[6]["error"]["code"], -32602);
  EXPECT_EQ(lines[7]["result"]["tools"].size(), 8u);
}

TEST(CompanionTest, OnlyRepliesSignedWithTheTokenArePassedOn) {
  test::TempDir dir;
  const auto path = dir.path() / "mcp.sock";
  // A stand-in for the application: it answers every request with the proof that `proof` makes
  // from the request's nonce.
  std::string mode;
  // The handler holds `mode` by reference, so `mode` is declared first and outlives the server. It
  // is changed only between runs, when the previous qm-mcp has already exited.
  auto server = local_api::LocalApiServer::start(
      path, std::make_shared<local_api::LocalApiState>(), {}, [&mode](std::string_view line) {
        auto req = json::parse_strict(line).value();
        const std::string nonce = req["nonce"].get<std::string>();
        const std::string body = R"({"contexts":[]})";
        // A refusal without proof is still told to the model as a refusal, with its code and
        // message; a successful reply without proof is not passed on.
        if (mode == "unsigned refusal") {
          return local_api::Reply{false, R"({"code":"bad_token","message":"no"})", ""};
        }
        std::string token = mode == "other token" ? std::string(64, 'c') : kToken;
        // The proof covers the nonce, the success flag and the body, so a reply made for another
        // request or with another body would not match.
        std::string proof = local_api::sign(token, local_api::reply_signed_text(nonce, true, body));
        if (mode == "unsigned") proof.clear();
        return local_api::Reply{true, body, proof};
      });
  ASSERT_TRUE(server);
  const std::string call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_contexts"}})"
      "\n";
  struct Case {
    std::string mode;
    bool is_error;
    std::string text_starts;
  } cases[] = {
      {"right", false, R"({"contexts":[]})"},
      {"other token", true, "The answer was not signed by Quillmere"},
      {"unsigned", true, "The answer was not signed by Quillmere"},
      {"unsigned refusal", true, "Quillmere refused the call (bad_token): no."},
  };
  for (const Case& c : cases) {
    mode = c.mode;
    auto lines = run_companion(call, path.string());
    ASSERT_EQ(lines.size(), 1u) << c.mode;
    // Failures of the call arrive as a tool result with `isError` set, not as a JSON-RPC error, so
    // their text is in the content.
    const json::Value& result = lines[0]["result"];
    EXPECT_EQ(result["isError"], c.is_error) << c.mode;
    const std::string text = result["content"][0]["text"].get<std::string>();
    EXPECT_EQ(text.rfind(c.text_starts, 0), 0u) << c.mode << ": " << text;
  }
  // Without a running application the model is told so.
  auto lines = run_companion(call, (dir.path() / "gone.sock").string());
  EXPECT_EQ(lines[0]["result"]["content"][0]["text"].get<std::string>().rfind(
                "Quillmere could not be reached", 0),
            0u);
}

// The size qm-mcp checks is the one the socket bounds: a call whose request line comes to exactly
// 1,048,576 bytes reaches Quillmere whole, one byte more is refused by qm-mcp without being sent,
// with both sizes told. The text's quotation marks are escaped twice on the way.
TEST(CompanionTest, ACallIsSentExactlyWhenItsRequestLineFitsTheSocket) {
  test::TempDir dir;
  const auto path = dir.path() / "mcp.sock";
  // Stays 0 when no request line reached the handler.
  std::atomic<size_t> handed_over{0};
  auto server = local_api::LocalApiServer::start(
      path, std::make_shared<local_api::LocalApiState>(), {},
      [&handed_over](std::string_view line) {
        handed_over = line.size();
        auto req = json::parse_strict(line).value();
        const std::string body = R"({"proposal":"p"})";
        return local_api::Reply{
            true, body,
            local_api::sign(
                kToken, local_api::reply_signed_text(req["nonce"].get<std::string>(), true, body))};
      });
  ASSERT_TRUE(server);

  // A quotation mark takes 2 bytes in the compact arguments (`\"`) and 4 in the request line
  // (`\\\"`), so these hundred take 200 and 400 bytes.
  const std::string quotes(100, '"');
  auto args_of = [&](size_t letters) {
    return json::dump(json::Value{{"notes", json::Value::array({json::Value{
                                                {"text", quotes + std::string(letters, 'x')}}})}});
  };
  // The line as the protocol writes it, with a nonce and a proof of their fixed lengths.
  auto line_size = [](const std::string& args) {
    json::Writer w;
    w.begin_object()
        .field("v", 1)
        .field("client", "client-1")
        .field("nonce", std::string(32, '0'))
        .field("tool", "propose_notes")
        .field("args", args)
        .field("proof", std::string(64, '0'))
        .end_object();
    // The added 1 is the newline, which the size seen by the handler includes too.
    return w.take().size() + 1;
  };
  // An "x" is never escaped, so one more letter is one more byte in the arguments and in the line
  // alike. The room left beside an empty text is thus the number of letters that fit.
  const size_t fitting = 1'048'576 - line_size(args_of(0));
  ASSERT_EQ(line_size(args_of(fitting)), 1'048'576u);
  // The arguments go in as a JSON object, not as a string; qm-mcp does the second escaping.
  auto call = [&](size_t letters) {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"propose_notes",)"
           R"("arguments":)" +
           args_of(letters) + "}}\n";
  };

  auto fits = run_companion(call(fitting), path.string());
  ASSERT_EQ(fits.size(), 1u);
  EXPECT_EQ(fits[0]["result"]["isError"], false) << json::dump(fits[0]);
  EXPECT_EQ(handed_over, 1'048'576u);

  // The call before left the full size here, which would hide whether this one was sent.
  handed_over = 0;
  const std::string over_args = args_of(fitting + 1);
  auto over = run_companion(call(fitting + 1), path.string());
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(over[0]["result"]["isError"], true);
  // The line of 1,048,577 bytes is 385 longer: 200 for the hundred quotation marks, 6 for the
  // JSON's own quotation marks and 179 for the other fields and the newline.
  ASSERT_EQ(over_args.size(), 1'048'192u);
  EXPECT_EQ(over[0]["result"]["content"][0]["text"],
            "The request is too large for Quillmere: the arguments come to 1,048,192 bytes as "
            "compact JSON, and the request line that carries them, where they are escaped once "
            "more, to 1,048,577 bytes, 1 byte more than the 1,048,576 bytes one request line may "
            "carry. Send less in one call (for example fewer or shorter notes, in several "
            "proposals).");
  EXPECT_EQ(handed_over, 0u);
}

}  // namespace
}  // namespace qm
