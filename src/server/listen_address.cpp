/*
 * Turns a listen host into addresses, trying it as a literal before asking the system resolver,
 * and classifies or prints addresses after reducing IPv4-mapped IPv6 ones to plain IPv4.
 */
#include "server/listen_address.h"

#include <algorithm>

#include "server/socket_error.h"

namespace kelvane::server {

namespace {

asio::ip::address Unmapped(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

}  // namespace

Expected<std::vector<asio::ip::address>> ResolveListenHost(const std::string& host) {
  std::string bare = host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
  }
  asio::error_code ec;
  const asio::ip::address literal = asio::ip::make_address(bare, ec);
  // A literal returns here, so it needs no name lookup.
  if (!ec) return std::vector<asio::ip::address>{literal};

  asio::io_context context;
  asio::ip::tcp::resolver resolver(context);
  const auto results = resolver.resolve(bare, "", asio::ip::resolver_base::passive, ec);
  if (ec) return Failf("{}: {}", host, SocketErrorText(ec));
  std::vector<asio::ip::address> addresses;
  for (const auto& entry : results) {
    const asio::ip::address address = entry.endpoint().address();
    // The linear search drops repeats while keeping the resolver's order.
    if (std::ranges::find(addresses, address) == addresses.end()) addresses.push_back(address);
  }
  if (addresses.empty()) return Failf("{}: no address", host);
  return addresses;
}

bool IsLoopback(const asio::ip::address& address) { return Unmapped(address).is_loopback(); }

std::string AddressText(const asio::ip::address& address) { return Unmapped(address).to_string(); }

}  // namespace kelvane::server
