// RemoteBackend: the shell's backend over a connection to a running query server. Each statement
// goes as one request; the reply comes back as the Result the server sent. The protocol carries
// statements only, so the catalogue commands are not available.
//
// Not thread-safe: the shell's thread uses it.

#ifndef KELVANE_CLIENT_REMOTE_BACKEND_H_
#define KELVANE_CLIENT_REMOTE_BACKEND_H_

#include <memory>

#include "client/connection.h"
#include "shell/backend.h"

namespace kelvane::client {

class RemoteBackend final : public shell::Backend {
 public:
  explicit RemoteBackend(std::unique_ptr<Connection> connection);

  // The server's result; an error reply fails with the reply's Error text, a broken connection
  // with the connection's failure (and the backend is no longer alive).
  Expected<query::Result> Execute(std::string_view statement,
                                  std::span<const value::Value> params) override;
  // Ctrl-C ends the wait for a reply; the shell is back at its prompt at once, and the reply is
  // dropped when it comes.
  void WatchInterrupts(int interrupt_fd) override { connection_->WatchInterrupts(interrupt_fd); }
  bool alive() const override { return !connection_->broken(); }
  bool has_catalogue() const override { return false; }
  // These fail with "not available over a connection".
  Expected<std::vector<std::string>> ListDatabases() const override;
  Expected<std::vector<std::string>> ListTables() const override;
  // Always null.
  std::shared_ptr<const storage::Database> SelectedDatabase() const override { return nullptr; }

 private:
  const std::unique_ptr<Connection> connection_;
};

}  // namespace kelvane::client

#endif  // KELVANE_CLIENT_REMOTE_BACKEND_H_
