// qm-mcp: a Model Context Protocol server over standard input and output that turns each tool
// call of the AI client that launched it into one signed request on Quillmere's local socket.
// Messages are JSON-RPC 2.0, one per line; what qm-mcp writes to standard output is only
// protocol messages, its own reports go to standard error. Tool calls run side by side, each on
// a thread of its own with its own socket connection, so that a slow one holds up nothing else;
// the answer of a call the client cancelled is dropped.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>

#include "json/json.h"
#include "socket_call.h"
#include "tools.h"

namespace qm::mcp {
namespace {

// Newest first; an unknown version asked for is answered with the newest.
constexpr const char* kVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

class Server {
 public:
  Server() {
    auto client = env("QM_MCP_CLIENT");
    auto pipe = env("QM_MCP_PIPE");
    auto token = env("QM_MCP_TOKEN");
    for (auto [name, value] : {std::pair{"QM_MCP_CLIENT", &client}, std::pair{"QM_MCP_PIPE", &pipe},
                               std::pair{"QM_MCP_TOKEN", &token}}) {
      if (!*value) missing_ += (missing_.empty() ? "" : ", ") + std::string(name);
    }
    if (missing_.empty()) settings_ = ClientSettings{*client, *pipe, *token};
    if (!missing_.empty()) {
      std::fprintf(stderr, "qm-mcp: not configured, %s not set\n", missing_.c_str());
    }
  }

  void handle(const std::string& line) {
    auto parsed = json::parse_strict(line);
    if (!parsed.ok()) return send_error(nullptr, kParseError, "Parse error");
    const json::Value& msg = parsed.value();
    if (!msg.is_object() || msg.value("jsonrpc", json::Value()) != "2.0") {
      return send_error(nullptr, kInvalidRequest, "Invalid Request");
    }
    const bool has_id = msg.contains("id");
    if (!msg.contains("method")) return;  // a response to something we never ask: dropped
    if (!msg["method"].is_string() ||
        (has_id && !msg["id"].is_string() && !msg["id"].is_number_integer())) {
      return send_error(has_id ? msg["id"] : json::Value(), kInvalidRequest, "Invalid Request");
    }
    if (!has_id) {  // notifications need no answer; a cancellation drops one
      if (msg["method"] == "notifications/cancelled") cancelled(msg.value("params", json::Value()));
      return;
    }
    const json::Value& id = msg["id"];
    const std::string method = msg["method"].get<std::string>();
    const json::Value params = msg.value("params", json::Value::object());
    if (!params.is_object()) return send_error(id, kInvalidParams, "params must be an object");

    if (method == "initialize") return initialize(id, params);
    if (method == "ping") return send_result(id, json::Value::object());
    if (method == "tools/list") return list_tools(id);
    if (method == "tools/call") return call_tool(id, params);
    send_error(id, kMethodNotFound, "Method not found: " + method);
  }

 private:
  // Calls answer from their own threads: one message is written whole before the next.
  void send(const json::Value& message) {
    std::string line = json::dump(message);
    line.push_back('\n');
    std::lock_guard lock(output_mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

  void send_result(const json::Value& id, json::Value result) {
    send(json::Value{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
  }

  void send_error(const json::Value& id, int code, const std::string& message) {
    send(json::Value{{"jsonrpc", "2.0"},
                     {"id", id},
                     {"error", json::Value{{"code", code}, {"message", message}}}});
  }

  void initialize(const json::Value& id, const json::Value& params) {
    std::string version = kVersions[0];
    auto asked = params.find("protocolVersion");
    if (asked != params.end() && asked->is_string()) {
      for (const char* v : kVersions) {
        if (*asked == v) version = v;
      }
    }
    send_result(
        id, json::Value{
                {"protocolVersion", version},
                {"capabilities", {{"tools", {{"listChanged", false}}}}},
                {"serverInfo", {{"name", "qm-mcp"}, {"title", "Quillmere"}, {"version", "1.0.0"}}},
                {"instructions",
                 "Quillmere is the user's working memory. Read the contexts they share "
                 "with list_contexts and read_context; propose notes only when asked. "
                 "Proposals wait for the user's review."},
            });
  }

  void list_tools(const json::Value& id) {
    json::Value tools = json::Value::array();
    for (const ToolInfo& t : tool_list()) {
      auto schema = json::parse_strict(t.input_schema);
      tools.push_back(json::Value{
          {"name", t.name},
          {"title", t.title},
          {"description", t.description},
          {"inputSchema", schema.ok() ? schema.value() : json::Value::object()},
          {"annotations", t.read_only
                              ? json::Value{{"readOnlyHint", true}}
                              : json::Value{{"readOnlyHint", false}, {"destructiveHint", false}}}});
    }
    send_result(id, json::Value{{"tools", std::move(tools)}});
  }

  static json::Value tool_text(const std::string& text, bool is_error) {
    return json::Value{
        {"content", json::Value::array({json::Value{{"type", "text"}, {"text", text}}})},
        {"isError", is_error}};
  }

  void call_tool(const json::Value& id, const json::Value& params) {
    auto name = params.find("name");
    if (name == params.end() || !name->is_string()) {
      return send_error(id, kInvalidParams, "tools/call needs the tool's name");
    }
    const std::string tool = name->get<std::string>();
    if (!is_listed_tool(tool)) return send_error(id, kInvalidParams, "Unknown tool: " + tool);
    json::Value args = params.value("arguments", json::Value::object());
    if (args.is_null()) args = json::Value::object();
    if (!args.is_object()) return send_error(id, kInvalidParams, "arguments must be an object");
    if (!settings_) {
      return send_result(id, tool_text("qm-mcp is not configured: " + missing_ +
                                           " not set. Copy the client configuration from "
                                           "Quillmere's settings.",
                                       true));
    }
    auto cancel = std::make_shared<CallCancel>();
    const std::string key = json::dump(id);
    std::lock_guard lock(calls_mutex_);
    auto call = calls_.emplace(key, cancel);
    ++running_;
    std::thread([this, id, tool, args = json::dump(args), cancel, call] {
      CallOutcome outcome;
      socket_slots_.acquire();
      if (!cancel->cancelled()) outcome = call_quillmere(*settings_, tool, args, cancel.get());
      socket_slots_.release();
      json::Value result = tool_text(outcome.text, !outcome.ok);
      if (outcome.ok) {
        auto structured = json::parse_strict(outcome.text);
        if (structured.ok() && structured->is_object()) {
          result["structuredContent"] = structured.value();
        }
      }
      // Under the calls' lock, so that a cancellation either comes first and drops the answer
      // or finds the call gone.
      std::lock_guard lock(calls_mutex_);
      calls_.erase(call);
      if (!cancel->cancelled()) send_result(id, std::move(result));
      --running_;
      calls_done_.notify_all();
    }).detach();
  }

  void cancelled(const json::Value& params) {
    if (!params.is_object() || !params.contains("requestId")) return;
    const std::string key = json::dump(params["requestId"]);
    std::lock_guard lock(calls_mutex_);
    auto [from, to] = calls_.equal_range(key);
    for (auto it = from; it != to; ++it) it->second->cancel();
  }

 public:
  // Standard input ended: calls about to finish still answer, for a client that closed its end
  // after its last request; what is still under way after most of a second is given up, since
  // qm-mcp must be gone within one.
  void finish() {
    std::unique_lock lock(calls_mutex_);
    if (calls_done_.wait_for(lock, std::chrono::milliseconds(800),
                             [this] { return running_ == 0; })) {
      return;
    }
    for (auto& [key, cancel] : calls_) cancel->cancel();
    calls_done_.wait_for(lock, std::chrono::milliseconds(100), [this] { return running_ == 0; });
  }

 private:
  std::mutex output_mutex_;
  std::mutex calls_mutex_;
  std::condition_variable calls_done_;
  std::multimap<std::string, std::shared_ptr<CallCancel>> calls_;
  int running_ = 0;
  // A handful of socket connections at a time; Quillmere holds a bounded number for everyone.
  std::counting_semaphore<> socket_slots_{8};

  std::optional<ClientSettings> settings_;
  std::string missing_;
};

}  // namespace
}  // namespace qm::mcp

int main() {
  std::ios::sync_with_stdio(false);
  qm::mcp::Server server;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    server.handle(line);
  }
  server.finish();
  std::fflush(stdout);
  // Threads of calls given up may still be winding down; nothing of theirs is needed now.
  std::_Exit(0);
}
