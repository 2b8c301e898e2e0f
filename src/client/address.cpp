/*
 * Converts between an address and its text form; brackets exist only in the text. Parsing splits
 * at the last colon, so "[::1]:4444" gives host "::1" and port 4444.
 */
#include "client/address.h"

#include <fmt/format.h>

namespace kelvane::client {

std::string Address::ToString() const {
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

Expected<Address> ParseAddress(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return Fail("want host:port");
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  if (host.front() == '[' || host.back() == ']') {
    // The minimum of 3 refuses "[]", whose host would be empty.
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') {
      return Fail("want host:port");
    }
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    // An IPv6 address without brackets cannot be told apart from its port.
    return Fail("want host:port, an IPv6 host in brackets");
  }
  unsigned port = 0;
  for (const char c : port_text) {
    // Testing port before it grows keeps it at or below 655359, so it cannot overflow.
    if (c < '0' || c > '9' || port > 65535) return Fail("port must be a number from 1 to 65535");
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  // Catches what the loop lets through: "65536" passes its last digit check and is refused here.
  if (port_text.empty() || port == 0 || port > 65535) {
    return Fail("port must be a number from 1 to 65535");
  }
  return Address{std::string(host), static_cast<std::uint16_t>(port)};
}

}  // namespace kelvane::client
