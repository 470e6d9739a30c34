#pragma once
// One request line of the local socket: the record in object or array form, read strictly (a key
// given twice, trailing bytes and numbers that are not whole are refused), and the reply line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::local_api {

struct Request {
  uint32_t v = 0;
  std::string client;
  std::string nonce;
  std::string tool;
  std::string args;  // JSON text, read only after the nonce is used up
  std::string proof;
};

// The request in `line` (trailing Unicode white space, the newline included, removed first);
// none when it is not one: then the answer is "not a request".
std::optional<Request> parse_local_api_request(std::string_view line);

// 32 hexadecimal digits, either case.
bool nonce_well_formed(std::string_view nonce);

// The framing of one connection: bytes are taken until the first newline, the end of the
// stream, or one byte past the longest line; the line is then handed over only when it is not
// empty, not too long and valid UTF-8. What follows the newline is not part of it.
class LineReader {
 public:
  explicit LineReader(size_t max_line) : max_line_(max_line) {}
  // Takes the next bytes read; true once reading is over.
  bool feed(std::string_view chunk);
  // How many more bytes the connection may read.
  size_t room() const { return max_line_ + 1 - read_; }
  // The line to hand over (its newline kept), or none for the refusal.
  std::optional<std::string> take();

 private:
  size_t max_line_;
  size_t read_ = 0;
  bool done_ = false;
  std::string line_;
};

struct Reply {
  bool ok = false;
  std::string body;   // JSON text: the tool's result, or {"code","message"}
  std::string proof;  // empty for the refusals that cannot be signed
};

// {"v":1,"ok":…,"body":…,"proof":…} and one newline byte.
std::string reply_line(const Reply& r);
// {"code":…,"message":…}
std::string local_api_error_body(std::string_view code, std::string_view message);
// The unsigned refusal of a request that cannot be read.
Reply unsigned_refusal(std::string_view code, std::string_view message);

}  // namespace qm::local_api
