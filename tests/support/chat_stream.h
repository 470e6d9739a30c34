#pragma once
// The pieces of a streamed chat-completions reply, as the stand-in provider server sends them.
#include <nlohmann/json.hpp>
#include <string>

namespace qm::test {

inline std::string sse(const std::string& data) {
  return "data: " + data + "\n\n";
}
// One piece of reply text, naming the model that answers when `model` is given.
inline std::string chat_text(const std::string& text, const std::string& model = "") {
  nlohmann::json chunk{{"choices", {{{"delta", {{"content", text}}}}}}};
  if (!model.empty()) chunk["model"] = model;
  return sse(chunk.dump());
}
inline std::string chat_stop() {
  return sse(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})") + sse("[DONE]");
}

}  // namespace qm::test
