#include "ai/event_stream.h"

#include "base/utf8.h"

namespace qm::ai {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

void SseSplitter::end_line(std::vector<SseEvent>& out, bool& ok) {
  // Most lines are valid already; only a damaged one is copied to be repaired. The caller
  // clears the line afterwards.
  std::string repaired;
  std::string_view view(line_);
  if (!utf8_valid(view)) {
    repaired = valid_utf8(view);
    view = repaired;
  }
  if (!first_line_seen_) {
    first_line_seen_ = true;
    while (view.substr(0, kBom.size()) == kBom) view.remove_prefix(kBom.size());
  }
  if (view.empty()) {
    if (data_seen_) {
      data_.pop_back();  // the line feed after the last data line
      out.push_back({name_, std::move(data_)});
    }
    name_.clear();
    data_.clear();
    data_seen_ = false;
    return;
  }
  size_t colon = view.find(':');
  std::string_view field = view.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = view.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "event") {
    name_ = std::string(value);
  } else if (field == "data") {
    if (data_.size() + value.size() > kMaxSseData) {
      ok = false;
      return;
    }
    data_.append(value);
    data_.push_back('\n');
    data_seen_ = true;
  }
}

bool SseSplitter::feed(std::string_view chunk, std::vector<SseEvent>& out) {
  bool ok = true;
  size_t i = 0;
  while (i < chunk.size() && ok) {
    char c = chunk[i];
    if (c == '\n' && last_cr_) {
      // CR LF is one line end.
      last_cr_ = false;
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') {
      last_cr_ = c == '\r';
      end_line(out, ok);
      line_.clear();
      ++i;
      continue;
    }
    last_cr_ = false;
    // The run up to the next line end goes in whole.
    size_t end = chunk.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = chunk.size();
    if (line_.size() + (end - i) > kMaxSseLine) return false;
    line_.append(chunk.substr(i, end - i));
    i = end;
  }
  return ok;
}

EventStreamReader::EventStreamReader(std::unique_ptr<HttpExchange> exchange, std::string name,
                                     std::string endpoint)
    : exchange_(std::move(exchange)), name_(std::move(name)), endpoint_(std::move(endpoint)) {}

PollState EventStreamReader::next(Clock::time_point until, ReplyItem& item) {
  for (;;) {
    if (!queue_.empty()) {
      item = std::move(queue_.front());
      queue_.pop_front();
      return PollState::Ready;
    }
    if (finished_ || body_over_) return PollState::Ended;
    switch (exchange_->read(until, chunk_)) {
      case HttpExchange::Read::Waiting:
        return PollState::Waiting;
      case HttpExchange::Read::Failed:
        push(transport_error(*exchange_, endpoint_));
        finish();
        continue;
      case HttpExchange::Read::End:
        body_over_ = true;
        on_body_end();
        continue;
      case HttpExchange::Read::Data:
        break;
    }
    size_t queued = queue_.size();
    events_.clear();
    if (!splitter_.feed(chunk_, events_)) {
      push(new_ai_error(AiErrorKind::ProviderError, name_ + " sent something far too long"));
      finish();
      continue;
    }
    for (const SseEvent& e : events_) {
      if (finished_) break;
      if (e.data == "[DONE]") {
        on_done();
        continue;
      }
      sj::Element parsed;
      if (parser_.parse(e.data).get(parsed)) {
        push(new_ai_error(AiErrorKind::ProviderError,
                          name_ + " sent something that could not be read"));
        finish();
        break;
      }
      handle(e.name, parsed);
    }
    if (queue_.size() == queued) push(ReplyEvent::activity());
  }
}

}  // namespace qm::ai
