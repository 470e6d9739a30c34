/*
 * Runs parse_url over a table of inputs and compares the status, the serialized URL and the origin
 * with fixed expectations. Schemes other than http and https are checked separately, because they
 * get a status of their own instead of a failure.
 */
#include "ai/url.h"

#include <gtest/gtest.h>

namespace qm::ai {
namespace {

// Expected serializations follow the URL Standard's parser.
TEST(ParseUrl, SerializesAsTheStandardDoes) {
  struct Case {
    const char* in;
    const char* href;  // "" when parsing fails
    const char* origin;
  };
  const Case cases[] = {
      {"https://Example.COM:443/", "https://example.com/", "https://example.com"},
      {"  http://localhost:1234/v1/\n", "http://localhost:1234/v1/", "http://localhost:1234"},
      {"http://h/a/./b/../c", "http://h/a/c", "http://h"},
      {"http://h/a/%2e%2E/b/.", "http://h/b/", "http://h"},
      {"http:\\\\h\\x\\y", "http://h/x/y", "http://h"},
      {"http:h", "http://h/", "http://h"},
      {"http://h/a b\"<>", "http://h/a%20b%22%3C%3E", "http://h"},
      {"http://h/\xc3\xa9", "http://h/%C3%A9", "http://h"},
      {"http://h:80", "http://h/", "http://h"},
      {"https://h:80", "https://h:80/", "https://h:80"},
      {"http://h:", "http://h/", "http://h"},
      {"http://BÜCHER.example/", "http://xn--bcher-kva.example/", "http://xn--bcher-kva.example"},
      {"http://ex%41mple.com/", "http://example.com/", "http://example.com"},
      {"http://0x7f.1/", "http://127.0.0.1/", "http://127.0.0.1"},
      {"http://2130706433/", "http://127.0.0.1/", "http://127.0.0.1"},
      {"http://0300.0250.0.1/", "http://192.168.0.1/", "http://192.168.0.1"},
      {"http://192.168.0.1./", "http://192.168.0.1/", "http://192.168.0.1"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/", "http://[::1]:8080"},
      {"http://[::ffff:10.0.0.5]/", "http://[::ffff:a00:5]/", "http://[::ffff:a00:5]"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", "http://[1:0:0:2::3]"},
      {"http://[FE80::1%25]/", "", ""},
      {"http://u:p@h/", "http://u:p@h/", "http://h"},
      {"http://h/?", "http://h/?", "http://h"},
      {"http://h/#f g", "http://h/#f%20g", "http://h"},
      {"http://1.2.3.4.5/", "", ""},
      {"http://256.0.0.1/", "", ""},
      {"http://1.2.3.09/", "", ""},
      {"http://foo.09/", "", ""},
      {"http://h:65536/", "", ""},
      {"http://h:8x/", "", ""},
      {"http://a b/", "", ""},
      {"http://a<b/", "", ""},
      {"http://@/", "", ""},
      {"http:///", "", ""},
      {"http://[::1/", "", ""},
      {"http://[1::2::3]/", "", ""},
      {"http://xn--a.com/", "", ""},
      {"no scheme", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    ParsedUrl p = parse_url(c.in);
    // A failed parse has no href or origin to compare; the serialization is printed only to help
    // explain an unexpected success.
    if (*c.href == '\0') {
      EXPECT_EQ(p.status, UrlParse::Failure) << c.in << " -> " << p.url.serialize();
      continue;
    }
    // A wrong status ends the whole table here, while the comparisons below let later cases run.
    ASSERT_EQ(p.status, UrlParse::Ok) << c.in;
    EXPECT_EQ(p.url.serialize(), c.href) << c.in;
    EXPECT_EQ(p.url.origin(), c.origin) << c.in;
  }
}

TEST(ParseUrl, OtherSchemesAreNamedNotParsed) {
  // In "localhost:1234" the text before the colon reads as the scheme. HTTPX shows that the whole
  // scheme must match, not just its start.
  for (const char* in : {"ftp://h/", "localhost:1234", "mailto:a@b", "HTTPX://h"}) {
    EXPECT_EQ(parse_url(in).status, UrlParse::OtherScheme) << in;
  }
}

}  // namespace
}  // namespace qm::ai
