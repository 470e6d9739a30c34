#pragma once
// Server-sent events: the splitting of a body into events, and the frame every reply-stream
// reader shares (the providers fill in what an event means).
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ai/http_client.h"
#include "ai/json_view.h"
#include "ai/provider.h"

namespace qm::ai {

struct SseEvent {
  std::string name;
  std::string data;
};

inline constexpr size_t kMaxSseLine = 1048576;
inline constexpr size_t kMaxSseData = 4194303;

class SseSplitter {
 public:
  // Appends the complete events of the chunk to `out`; false once a line or an event's data
  // grew too long (the splitter is then of no further use).
  bool feed(std::string_view chunk, std::vector<SseEvent>& out);

 private:
  void end_line(std::string_view line, std::vector<SseEvent>& out, bool& ok);

  std::string line_;
  bool last_cr_ = false;
  bool first_line_seen_ = false;
  std::string name_;
  std::string data_;
  bool data_seen_ = false;
};

// The common reader: queue, finished flag, splitter, and the provider's handling of each event.
class EventStreamReader : public ReplyStream {
 public:
  EventStreamReader(std::unique_ptr<HttpExchange> exchange, std::string name, std::string endpoint);
  PollState next(Clock::time_point until, ReplyItem& item) override;
  void wake() override { exchange_->wake(); }

 protected:
  // One parsed event; queue items with push() and finish() after an end or an error.
  virtual void handle(const std::string& event_name, sj::Element data) = 0;
  // Data "[DONE]".
  virtual void on_done() {}
  // The body ended.
  virtual void on_body_end() {}

  void push(ReplyItem item) { queue_.push_back(std::move(item)); }
  void finish() { finished_ = true; }
  bool finished() const { return finished_; }
  const std::string& name() const { return name_; }

 private:
  std::unique_ptr<HttpExchange> exchange_;
  std::string name_;
  std::string endpoint_;
  SseSplitter splitter_;
  std::deque<ReplyItem> queue_;
  bool finished_ = false;
  bool body_over_ = false;
  std::string chunk_;
  std::vector<SseEvent> events_;
  simdjson::dom::parser parser_;
};

}  // namespace qm::ai
