/*
 * Runs a statement by encoding it as one request, waiting in RoundTrip for the reply line and
 * decoding that, with a failure at each stage returned as the call's error.
 */
#include "client/remote_backend.h"

#include <utility>

#include "wire/reply.h"
#include "wire/request.h"

namespace kelvane::client {

RemoteBackend::RemoteBackend(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

Expected<query::Result> RemoteBackend::Execute(std::string_view statement,
                                               std::span<const value::Value> params) {
  auto line = connection_->RoundTrip(wire::EncodeRequest(statement, params));
  if (!line) return Fail(line.error());
  auto result = wire::DecodeReply(*line);
  if (!result) return Fail(std::move(result.error()).Wrap("unreadable reply from the server: "));
  // A reply that decodes well can still carry the server's error; that becomes the call's failure,
  // and the rest of the result is dropped.
  if (!result->error.empty()) return Fail(std::move(result->error));
  return result;
}

Expected<std::vector<std::string>> RemoteBackend::ListDatabases() const {
  return Fail("not available over a connection");
}

Expected<std::vector<std::string>> RemoteBackend::ListTables() const {
  return Fail("not available over a connection");
}

}  // namespace kelvane::client
