// The address of a running query server as the command line gives it: "host:port", with an
// IPv6 host in brackets ("[::1]:4444").
//
// Pure functions; safe from any thread.

#ifndef KELVANE_CLIENT_ADDRESS_H_
#define KELVANE_CLIENT_ADDRESS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvane::client {

struct Address {
  std::string host;  // without brackets
  std::uint16_t port = 0;

  // "host:port", the host in brackets when it holds a colon.
  std::string ToString() const;

  friend bool operator==(const Address&, const Address&) = default;
};

// Parses "host:port": a non-empty host and a decimal port from 1 to 65535. Fails with
// "want host:port" or "port must be a number from 1 to 65535".
Expected<Address> ParseAddress(std::string_view text);

}  // namespace kelvane::client

#endif  // KELVANE_CLIENT_ADDRESS_H_
