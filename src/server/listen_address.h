// The addresses a server listens on (-listen) and the test for clients on this machine.
//
// Pure functions; safe from any thread (host names are resolved through the system resolver).

#ifndef KELVANE_SERVER_LISTEN_ADDRESS_H_
#define KELVANE_SERVER_LISTEN_ADDRESS_H_

#include <asio.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelvane::server {

// The addresses that `host` names: an IPv4 or IPv6 address as it is (an IPv6 one may stand in
// brackets), or every address a host name resolves to, without repeats. Fails with "<host>:
// <reason>" when the name does not resolve.
Expected<std::vector<asio::ip::address>> ResolveListenHost(const std::string& host);

// Whether `address` belongs to this machine's loopback (127.0.0.0/8, ::1, or 127.x.y.z mapped
// into IPv6).
bool IsLoopback(const asio::ip::address& address);

// The address as messages show it; an IPv4 address mapped into IPv6 in its IPv4 form.
std::string AddressText(const asio::ip::address& address);

}  // namespace kelvane::server

#endif  // KELVANE_SERVER_LISTEN_ADDRESS_H_
