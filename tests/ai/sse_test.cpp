/*
 * Checks that SseSplitter yields the same events however a body is cut into feed calls, and that
 * it refuses lines and events past their size limits. A splitter carries unfinished characters,
 * lines and events from one feed to the next, so each run needs a fresh one, while its event
 * vector is appended to across calls. The render helper flattens that vector into one string for
 * comparison with kExpected.
 */
#include <gtest/gtest.h>

#include "ai/event_stream.h"

namespace qm::ai {
namespace {

std::string render(const std::vector<SseEvent>& events) {
  std::string out;
  for (const auto& e : events) out += "[" + e.name + "|" + e.data + "]";
  return out;
}

// One body with every line ending, a byte-order mark, multi-byte characters, comments, ignored
// fields, multi-line data, an event without data and spacing around the colon.
const std::string kBody =
    "\xEF\xBB\xBF\xEF\xBB\xBF"
    "event: first\r\n"
    "data: h\xC3\xA9llo \xF0\x9F\x98\x80\r\n"
    "\r\n"
    ": a comment\n"
    "id: 7\n"
    "retry: 10\n"
    "event: two\n"
    "data:a\n"
    "data:  b\n"
    "data\n"
    "\n"
    "event: dropped\r"
    "\r"
    "data: \xEF\xBB\xBFkept\r\n"
    "data: bad \xFF byte\r\n"
    "\r\n"
    "data: partial";

// In the second event only one space after the colon goes, so "data:  b" gives " b", and the bare
// "data" line adds an empty last line. The event without data vanishes along with its name, so the
// third has none. The unterminated "data: partial" never comes out.
const std::string kExpected =
    "[first|h\xC3\xA9llo \xF0\x9F\x98\x80][two|a\n b\n][|\xEF\xBB\xBFkept\nbad \xEF\xBF\xBD byte]";

TEST(SseSplitter, SameEventsWhereverTheBodyIsSplit) {
  {
    SseSplitter whole;
    std::vector<SseEvent> events;
    ASSERT_TRUE(whole.feed(kBody, events));
    EXPECT_EQ(render(events), kExpected);
  }
  for (size_t a = 0; a <= kBody.size(); ++a) {
    // Starting b at a also covers an empty middle piece.
    for (size_t b = a; b <= kBody.size(); b += 3) {
      SseSplitter s;
      std::vector<SseEvent> events;
      ASSERT_TRUE(s.feed(std::string_view(kBody).substr(0, a), events));
      ASSERT_TRUE(s.feed(std::string_view(kBody).substr(a, b - a), events));
      ASSERT_TRUE(s.feed(std::string_view(kBody).substr(b), events));
      ASSERT_EQ(render(events), kExpected) << a << "/" << b;
    }
  }
  SseSplitter bytewise;
  std::vector<SseEvent> events;
  for (char c : kBody) ASSERT_TRUE(bytewise.feed(std::string_view(&c, 1), events));
  EXPECT_EQ(render(events), kExpected);
}

TEST(SseSplitter, LineAndDataLimits) {
  // The prefix "data:" is 5 bytes, so the line is exactly kMaxSseLine long.
  std::string line = "data:" + std::string(kMaxSseLine - 5, 'x');
  {
    SseSplitter s;
    std::vector<SseEvent> events;
    ASSERT_TRUE(s.feed(line + "\n\n", events));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data.size(), kMaxSseLine - 5);
  }
  {
    SseSplitter s;
    std::vector<SseEvent> events;
    ASSERT_TRUE(s.feed(line, events));
    // The line is refused as soon as it passes the limit, without waiting for its line ending.
    EXPECT_FALSE(s.feed("y", events));
  }
  {
    // Four data lines of nearly 1 MiB fit one event; a fifth passes its limit.
    SseSplitter s;
    std::vector<SseEvent> events;
    std::string big = "data:" + std::string(kMaxSseLine - 5, 'x') + "\n";
    ASSERT_TRUE(s.feed(big + big + big + big, events));
    EXPECT_FALSE(s.feed(big, events));
  }
}

}  // namespace
}  // namespace qm::ai
