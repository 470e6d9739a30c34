// qm-mcp: a Model Context Protocol server over standard input and output that turns each tool
// call of the AI client that launched it into one signed request on Quillmere's local socket.
// Messages are JSON-RPC 2.0, one per line; what qm-mcp writes to standard output is only
// protocol messages, its own reports go to standard error.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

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

void send(const json::Value& message) {
  std::string line = json::dump(message);
  line.push_back('\n');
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
    if (!has_id) return;  // notifications: initialized, cancelled, … need no answer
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
      tools.push_back(
          json::Value{{"name", t.name},
                      {"title", t.title},
                      {"description", t.description},
                      {"inputSchema", schema.ok() ? schema.value() : json::Value::object()}});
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
    CallOutcome outcome = call_quillmere(*settings_, tool, json::dump(args));
    if (!outcome.ok) return send_result(id, tool_text(outcome.text, true));
    json::Value result = tool_text(outcome.text, false);
    auto structured = json::parse_strict(outcome.text);
    if (structured.ok() && structured->is_object())
      result["structuredContent"] = structured.value();
    send_result(id, std::move(result));
  }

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
  return 0;
}
