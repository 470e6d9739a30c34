#include <gtest/gtest.h>

#include "ai/connection.h"

namespace qm::ai {
namespace {

TEST(CheckConnectionDestination, AddressesAndTheirReach) {
  struct Case {
    const char* address;
    const char* normalised;  // or the error message
    const char* endpoint;    // nullptr for an error
    AiReach reach = AiReach::Remote;
  };
  const Case cases[] = {
      {"http://192.168.1.20:1234/v1/", "http://192.168.1.20:1234/v1", "http://192.168.1.20:1234",
       AiReach::LocalNetwork},
      {"https://192.168.1.20:1234/v1/", "https://192.168.1.20:1234/v1", "https://192.168.1.20:1234",
       AiReach::LocalNetwork},
      {"https://api.example.com:443/", "https://api.example.com", "https://api.example.com",
       AiReach::Remote},
      {"https://printer.lan/v1", "https://printer.lan/v1", "https://printer.lan", AiReach::Remote},
      {"http://LOCALHOST:1234/v1", "http://localhost:1234/v1", "http://localhost:1234",
       AiReach::ThisComputer},
      {"http://[::1]:8080", "http://[::1]:8080", "http://[::1]:8080", AiReach::ThisComputer},
      {"http://[::ffff:10.0.0.5]/", "http://[::ffff:a00:5]", "http://[::ffff:a00:5]",
       AiReach::LocalNetwork},
      {"http://[fe80::1]/", "http://[fe80::1]", "http://[fe80::1]", AiReach::LocalNetwork},
      {"http://[fd00::5]/", "http://[fd00::5]", "http://[fd00::5]", AiReach::LocalNetwork},
      {"http://127.8.9.10:5/", "http://127.8.9.10:5", "http://127.8.9.10:5", AiReach::ThisComputer},
      {"http://172.31.0.1", "http://172.31.0.1", "http://172.31.0.1", AiReach::LocalNetwork},
      {"http://169.254.3.3", "http://169.254.3.3", "http://169.254.3.3", AiReach::LocalNetwork},
      {"https://172.32.0.1", "https://172.32.0.1", "https://172.32.0.1", AiReach::Remote},
      {"http://printer.lan/v1",
       "a remote address must use https: plain http is only for this computer or your local "
       "network",
       nullptr},
      {"http://172.32.0.1",
       "a remote address must use https: plain http is only for this computer or your local "
       "network",
       nullptr},
      {"http://0.0.0.0/", "0.0.0.0 is not an address something can be sent to", nullptr},
      {"http://224.0.0.1/", "224.0.0.1 is not an address something can be sent to", nullptr},
      {"http://255.255.255.255/", "255.255.255.255 is not an address something can be sent to",
       nullptr},
      {"http://[::]/", "[::] is not an address something can be sent to", nullptr},
      {"http://[ff02::1]/", "[ff02::1] is not an address something can be sent to", nullptr},
      {"http://user@localhost/", "an address has no user name, password, '?' or '#' part", nullptr},
      {"http://localhost/?q", "an address has no user name, password, '?' or '#' part", nullptr},
      {"http://localhost/#x", "an address has no user name, password, '?' or '#' part", nullptr},
      {"http://localhost:0/", "port 0 is not a port", nullptr},
      {"ftp://localhost/", "an address starts with https:// or http://", nullptr},
      {"localhost:1234", "an address starts with https:// or http://", nullptr},
      {"not an address", "that is not a web address", nullptr},
      {"http://[::1", "that is not a web address", nullptr},
  };
  for (const Case& c : cases) {
    auto d = check_connection_destination(" c1 ", "lm_studio", c.address);
    if (!c.endpoint) {
      ASSERT_FALSE(d.ok()) << c.address;
      EXPECT_EQ(d.error().kind, CoreErrorKind::Invalid);
      EXPECT_EQ(d.error().text, c.normalised) << c.address;
      continue;
    }
    ASSERT_TRUE(d.ok()) << c.address << ": " << d.error().text;
    EXPECT_EQ(d->connection_id, "c1");
    EXPECT_EQ(d->address, c.normalised) << c.address;
    EXPECT_EQ(d->endpoint, c.endpoint) << c.address;
    EXPECT_EQ(d->endpoint_reach, c.reach) << c.address;
    EXPECT_FALSE(d->runs_elsewhere);
  }
}

TEST(CheckConnectionDestination, IdsAreCheckedFirst) {
  struct Case {
    std::string id, provider, message;
  };
  const Case cases[] = {
      {"", "openai", "a connection id is 1 to 100 characters, on one line"},
      {std::string(101, 'x'), "openai", "a connection id is 1 to 100 characters, on one line"},
      {"a\nb", "openai", "a connection id is 1 to 100 characters, on one line"},
      {"c", std::string(51, 'p'), "a provider name is 1 to 50 characters, on one line"},
      {"c", "open/ai", "a provider name has no '/'"},
  };
  for (const Case& c : cases) {
    auto d = check_connection_destination(c.id, c.provider, "not a url");
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().text, c.message);
  }
}

Connection connection(std::string kind, std::string address, std::string confirmed = {}) {
  Connection c;
  c.id = "conn-1";
  c.kind = std::move(kind);
  c.name = "Desk";
  c.address = std::move(address);
  c.confirmed_address = std::move(confirmed);
  return c;
}

TEST(ConnectionDestination, ProvidersOverridesAndConfirmation) {
  const std::optional<std::string> none;
  const std::optional<std::string> test_url = "http://127.0.0.1:4010";

  auto hosted = connection_destination(connection("openai", "https://ignored.example"), none);
  ASSERT_TRUE(hosted.ok());
  EXPECT_EQ(hosted->address, "https://api.openai.com");
  auto stand_in = connection_destination(connection("anthropic", ""), test_url);
  ASSERT_TRUE(stand_in.ok());
  EXPECT_EQ(stand_in->address, "http://127.0.0.1:4010");
  EXPECT_EQ(stand_in->endpoint_reach, AiReach::ThisComputer);
  // The override stands in only for addresses the user cannot edit.
  auto local = connection_destination(connection("lm_studio", "http://localhost:9/v1"), test_url);
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->address, "http://localhost:9/v1");

  auto unknown = connection_destination(connection("mistral", "https://x.example"), none);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().code, "ai_provider_unsupported");
  EXPECT_EQ(unknown.error().message, "this version cannot send to the provider 'mistral'");

  auto empty = connection_destination(connection("lm_studio", ""), none);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().code, "ai_connection_invalid");
  EXPECT_EQ(empty.error().message,
            "enter the server's address for the connection \u201cDesk\u201d in Settings");

  const std::string lan = "http://192.168.1.20:1234/v1";
  auto unconfirmed = resolve_connection_destination(connection("lm_studio", lan), none);
  ASSERT_FALSE(unconfirmed.ok());
  EXPECT_EQ(unconfirmed.error().code, "ai_connection_needs_confirmation");
  EXPECT_EQ(unconfirmed.error().message,
            "http://192.168.1.20:1234 is another device on your network and the connection is not "
            "encrypted: your notes, and any key, could be read on the way. Confirm that to use "
            "it.");
  EXPECT_TRUE(resolve_connection_destination(connection("lm_studio", lan, lan), none).ok());
  EXPECT_TRUE(
      resolve_connection_destination(connection("lm_studio", "https://192.168.1.20:1234/v1"), none)
          .ok());
}

TEST(ApplyConnectionAddress, ConfirmationFollowsTheAddress) {
  const std::string lan = "http://192.168.1.20:1234/v1";
  Connection c = connection("lm_studio", "");
  auto refused = apply_connection_address(c, lan + "/", false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "ai_connection_needs_confirmation");
  EXPECT_EQ(c.address, "");

  ASSERT_TRUE(apply_connection_address(c, lan + "/", true).ok());
  EXPECT_EQ(c.address, lan);
  EXPECT_EQ(c.confirmed_address, lan);
  // The same address again needs no new confirmation; another one on the network does.
  ASSERT_TRUE(apply_connection_address(c, lan, false).ok());
  EXPECT_FALSE(apply_connection_address(c, "http://192.168.1.21:1234/v1", false).ok());
  // Anything that is not plain http on the network clears the confirmation.
  ASSERT_TRUE(apply_connection_address(c, "http://localhost:1234/v1", false).ok());
  EXPECT_EQ(c.confirmed_address, "");

  auto bad = apply_connection_address(c, "http://printer.lan/", false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, "invalid");
  EXPECT_EQ(bad.error().message,
            "invalid input: a remote address must use https: plain http is only for this computer "
            "or your local network");

  Connection hosted = connection("anthropic", "x", "y");
  ASSERT_TRUE(apply_connection_address(hosted, "https://typed.example", false).ok());
  EXPECT_EQ(hosted.address, "");
  EXPECT_EQ(hosted.confirmed_address, "");
  Connection unknown = connection("mistral", "x", "y");
  ASSERT_TRUE(apply_connection_address(unknown, "https://typed.example", false).ok());
  EXPECT_EQ(unknown.address, "");
}

}  // namespace
}  // namespace qm::ai
