/*
 * Feeds tables of texts to ParseAddress, one of accepted forms and one of refused forms. Accepted
 * texts are checked by host, port and the text ToString makes of them; refused ones by their exact
 * error message.
 */
#include "client/address.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane::client {
namespace {

TEST(ParseAddressTest, HostAndPort) {
  const struct {
    const char* text;
    const char* host;
    int port;
    // May differ from the input: port 05432 is shown as 5432. Brackets are stripped from an IPv6
    // host and put back here.
    const char* shown;
  } cases[] = {
      {"localhost:4444", "localhost", 4444, "localhost:4444"},
      {"127.0.0.1:1", "127.0.0.1", 1, "127.0.0.1:1"},
      {"[::1]:65535", "::1", 65535, "[::1]:65535"},
      {"db.example.org:05432", "db.example.org", 5432, "db.example.org:5432"},
  };
  for (const auto& c : cases) {
    const auto address = ParseAddress(c.text);
    ASSERT_TRUE(address.has_value()) << c.text << ": " << address.error().message();
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->ToString(), c.shown);
  }
}

TEST(ParseAddressTest, RefusedForms) {
  const struct {
    const char* text;
    // Compared in full. A port too large for a 64-bit integer gets the same message as 0 or 65536,
    // so overflow must not wrap into the valid range.
    const char* error;
  } cases[] = {
      {"localhost", "want host:port"},
      {":4444", "want host:port"},
      {"[]:4444", "want host:port"},
      {"[::1:4444", "want host:port"},
      {"::1:4444", "want host:port, an IPv6 host in brackets"},
      {"localhost:", "port must be a number from 1 to 65535"},
      {"localhost:0", "port must be a number from 1 to 65535"},
      {"localhost:65536", "port must be a number from 1 to 65535"},
      {"localhost:99999999999999999999", "port must be a number from 1 to 65535"},
      {"localhost:-1", "port must be a number from 1 to 65535"},
      {"localhost:44a", "port must be a number from 1 to 65535"},
  };
  for (const auto& c : cases) {
    const auto address = ParseAddress(c.text);
    ASSERT_FALSE(address.has_value()) << c.text;
    EXPECT_EQ(address.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace kelvane::client
