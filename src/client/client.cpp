#include "client/client.h"

#include <fmt/format.h>

#include "client/connection.h"
#include "client/remote_backend.h"

namespace kelvane::client {

int Run(const Address& address, const shell::ShellIo& io) {
  auto connection = Connection::Open(address, io.stop_fd);
  if (!connection) {
    std::fputs(fmt::format("Error: {}\n", connection.error().message()).c_str(), stderr);
    return 1;
  }
  const std::string greeting = fmt::format("Connected to {}\n", address.ToString());
  std::fwrite(greeting.data(), 1, greeting.size(), io.output);
  RemoteBackend backend(*std::move(connection));
  return shell::Run(backend, io) ? 0 : 1;
}

}  // namespace kelvane::client
