/*
 * Runs one client session: connects, signs in when a user is set, then gives the connection to a
 * backend that the shell works through. The greeting is written only after sign-in succeeds, so an
 * earlier failure prints just its error and returns 1.
 */
#include "client/client.h"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "client/connection.h"
#include "client/password_prompt.h"
#include "client/remote_backend.h"
#include "wire/reply.h"
#include "wire/request.h"

namespace kelvane::client {

namespace {

int Failed(const Error& error) {
  std::fputs(fmt::format("Error: {}\n", error.message()).c_str(), stderr);
  return 1;
}

// Signs in as `user`; returns the server's welcome ("Signed in as ...").
Expected<std::string> SignIn(Connection& connection, const std::string& user, int stop_fd) {
  auto password = ClientPassword(user, stop_fd);
  if (!password) return Fail(password.error());
  wire::Secret request = wire::EncodeLogin(user, password->view());
  // The password is cleared once encoded, and the request before the result is checked, so a
  // failed round trip clears both too.
  password->Clear();
  auto line = connection.RoundTrip(request.view());
  request.Clear();
  if (!line) return Fail(line.error());
  auto reply = wire::DecodeReply(*line);
  if (!reply) return Fail(std::move(reply.error()).Wrap("unreadable reply from the server: "));
  // A readable reply can still be a refusal; an empty error means success.
  if (!reply->error.empty()) return Fail(std::move(reply->error));
  return std::move(reply->message);
}

}  // namespace

int Run(const Address& address, const Security& security, const shell::ShellIo& io) {
  auto connection = Connection::Open(
      address, io.stop_fd, ConnectOptions{.tls = security.tls, .ca_file = security.ca_file});
  if (!connection) return Failed(connection.error());
  std::string greeting = fmt::format("Connected to {}\n", address.ToString());
  if (!security.user.empty()) {
    auto welcome = SignIn(**connection, security.user, io.stop_fd);
    if (!welcome) return Failed(welcome.error());
    greeting += *welcome + "\n";
  }
  std::fwrite(greeting.data(), 1, greeting.size(), io.output);
  // The pointer is handed over as an rvalue, so connection must not be used below.
  RemoteBackend backend(*std::move(connection));
  return shell::Run(backend, io) ? 0 : 1;
}

}  // namespace kelvane::client
