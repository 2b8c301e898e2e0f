// A network namespace that a test makes for itself, joined to the test's own namespace by a veth
// pair, so that a client in it reaches the server under test from an address that is not
// loopback, and reaches nothing else.
//
// Making one needs the right to administer networks (root, or CAP_NET_ADMIN and CAP_SYS_ADMIN)
// and the ip command (iproute2); tests skip when Make says why it cannot.
//
// Not synchronised; one owner. Names and addresses carry the test program's process id, so that
// test programs running side by side do not collide.

#ifndef KELVANE_TESTS_E2E_NETWORK_NAMESPACE_H_
#define KELVANE_TESTS_E2E_NETWORK_NAMESPACE_H_

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/program.h"

namespace kelvane::testing {

class NetworkNamespace {
  struct Passkey {};

 public:
  // Makes the namespace and the veth pair, with the addresses 10.<a>.<b>.1/30 on the test's side
  // and 10.<a>.<b>.2/30 inside, both links up. Null, with the reason in *why_not, when that
  // cannot be done here.
  static std::unique_ptr<NetworkNamespace> Make(std::string* why_not);

  NetworkNamespace(Passkey, std::string name, std::string link, std::string outside,
                   std::string inside);
  // Deletes the namespace, and with it the veth pair.
  ~NetworkNamespace();

  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  // The address of the test's side, where a server listening on every address is reached.
  const std::string& outside_address() const { return outside_; }
  // The address the client inside has, as the server sees it.
  const std::string& inside_address() const { return inside_; }

  // Runs `binary` with `args` inside the namespace, in `cwd`, as RunProgram does. `environment`
  // entries ("NAME=value") are added to the program's environment.
  ProgramRun Run(const std::string& binary, const std::vector<std::string>& args,
                 const std::filesystem::path& cwd, const std::vector<std::string>& environment = {},
                 std::optional<std::string> input = {});

 private:
  const std::string name_;
  const std::string link_;
  const std::string outside_;
  const std::string inside_;
};

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_E2E_NETWORK_NAMESPACE_H_
