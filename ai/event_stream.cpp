#include "ai/event_stream.h"

#include <cstring>

#include "base/utf8.h"

namespace qm::ai {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The first CR or LF at or after `from`, or the end. Two memchr passes: a byte-by-byte scan
// against a set of two is many times slower on long lines.
size_t line_end(std::string_view s, size_t from) {
  const char* begin = s.data() + from;
  size_t n = s.size() - from;
  const void* lf = std::memchr(begin, '\n', n);
  size_t upto = lf ? static_cast<size_t>(static_cast<const char*>(lf) - begin) : n;
  const void* cr = std::memchr(begin, '\r', upto);
  if (cr) upto = static_cast<size_t>(static_cast<const char*>(cr) - begin);
  return from + upto;
}

}  // namespace

void SseSplitter::end_line(std::string_view view, std::vector<SseEvent>& out, bool& ok) {
  // Most lines are valid already; only a damaged one is copied to be repaired.
  std::string repaired;
  if (!simdjson::validate_utf8(view.data(), view.size())) {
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
      end_line(line_, out, ok);
      line_.clear();
      ++i;
      continue;
    }
    last_cr_ = false;
    // The run up to the next line end goes in whole.
    size_t end = line_end(chunk, i);
    if (line_.size() + (end - i) > kMaxSseLine) return false;
    if (line_.empty() && end < chunk.size()) {
      // A line that begins and ends in this chunk is read where it is, without a copy.
      last_cr_ = chunk[end] == '\r';
      end_line(chunk.substr(i, end - i), out, ok);
      i = end + 1;
      continue;
    }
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
