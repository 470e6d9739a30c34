// The export's file names and title text on any bytes: a slug is a plain, non-empty file name of
// valid UTF-8 within its bytes and sixty characters, a prefix ends between characters, and a
// title's plain form holds no control character and differs from it only where one was, and a
// name's link target is plain ASCII that decodes back to it.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "fuzz_checks.h"
#include "services/export/export_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qm;
  if (size == 0) return 0;
  // The first byte chooses the slug's byte limit, the rest is the title.
  const size_t max_bytes = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string slug = services::file_slug(text, max_bytes);
  fuzz::require(!slug.empty(), "an empty slug", text);
  fuzz::require(slug == "untitled" || slug.size() <= max_bytes, "a slug past its bytes", slug);
  fuzz::require(slug.find_first_of(std::string("/\\.\0", 4)) == std::string::npos,
                "a slug that is not a plain file name", slug);
  fuzz::require_utf8(slug, "a slug of invalid UTF-8");
  size_t chars = 0;
  for (size_t i = 0; i < slug.size(); i += utf8_step(slug, i).length) ++chars;
  fuzz::require(chars <= 60, "a slug of more than sixty characters", slug);

  const std::string whole = valid_utf8(text);
  const std::string_view prefix = services::utf8_prefix(whole, max_bytes);
  fuzz::require(prefix.size() <= max_bytes || prefix.size() == whole.size(),
                "a prefix past its bytes", prefix);
  fuzz::require(whole.starts_with(prefix), "a prefix that is not one", prefix);
  fuzz::require_utf8(prefix, "a prefix cut inside a character");

  const std::string plain = services::plain_text(whole);
  fuzz::require_utf8(plain, "a plain text of invalid UTF-8");
  for (size_t i = 0; i < plain.size(); ++i) {
    const auto b = static_cast<unsigned char>(plain[i]);
    fuzz::require(b >= 0x20 && b != 0x7f, "a control byte left in a plain text", plain);
    fuzz::require(
        !(b == 0xc2 && i + 1 < plain.size() && static_cast<unsigned char>(plain[i + 1]) >= 0x80 &&
          static_cast<unsigned char>(plain[i + 1]) <= 0x9f),
        "a C1 control left in a plain text", plain);
  }
  fuzz::require(plain.size() <= whole.size(), "a plain text longer than its title", plain);

  // A link target holds nothing that ends a Markdown link or starts a reference, and decodes
  // back to the very name.
  const std::string target = services::link_target(text);
  fuzz::require(target.find_first_of(" ()<>&#?[]\\") == std::string::npos,
                "a link target with a character that breaks the link", target);
  std::string decoded;
  for (size_t i = 0; i < target.size(); ++i) {
    const auto b = static_cast<unsigned char>(target[i]);
    fuzz::require(b > 0x20 && b < 0x7f, "a link target with a byte outside printable ASCII",
                  target);
    if (target[i] != '%') {
      decoded.push_back(target[i]);
      continue;
    }
    fuzz::require(i + 2 < target.size() &&
                      std::isxdigit(static_cast<unsigned char>(target[i + 1])) != 0 &&
                      std::isxdigit(static_cast<unsigned char>(target[i + 2])) != 0,
                  "a link target with a cut escape", target);
    decoded.push_back(static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16)));
    i += 2;
  }
  fuzz::require(decoded == text, "a link target that does not decode to its name", target);
  return 0;
}
