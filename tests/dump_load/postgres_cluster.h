// A throwaway PostgreSQL 15 cluster for tests: initdb in a temporary directory, a server on a
// free loopback port (trust authentication, no Unix socket), stopped and removed with the object.
//
// The server binaries come from Debian's postgresql-15 (`pg_config --bindir`, else
// /usr/lib/postgresql/15/bin). PostgreSQL refuses to run as root, so under root initdb, pg_ctl
// and the server run as the `postgres` account (or `nobody`) through runuser, and the cluster's
// directory belongs to that account.
//
// Not synchronised: one thread drives a cluster. Connections made through it are independent.

#ifndef KELVANE_TESTS_DUMP_LOAD_POSTGRES_CLUSTER_H_
#define KELVANE_TESTS_DUMP_LOAD_POSTGRES_CLUSTER_H_

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "testing/temp_dir.h"

namespace kelvane::testing {

// A libpq connection, finished with the object.
struct PgConnDeleter {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using PgConnection = std::unique_ptr<PGconn, PgConnDeleter>;

// A libpq result, cleared with the object.
struct PgResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;

class PostgresCluster {
 public:
  // Creates and starts a cluster. Fails with the output of the step that failed.
  static Expected<std::unique_ptr<PostgresCluster>> Start();

  // Stops the server at once and removes the cluster's directory.
  ~PostgresCluster();

  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  int port() const { return port_; }

  // Creates database `name` (UTF-8) and returns its name for the calls below.
  Status CreateDatabase(const std::string& name);

  // Runs `psql -v ON_ERROR_STOP=1 -f script_path` on `database`, as a user would load a dump.
  // Fails with psql's output when psql fails.
  Status RunScript(const std::string& database, const std::string& script_path);

  // A connection to `database`, or the connection's error.
  Expected<PgConnection> Connect(const std::string& database);

  struct Passkey {};
  PostgresCluster(Passkey, std::string bin_dir, std::vector<std::string> run_as,
                  std::unique_ptr<TempDir> root);

 private:
  // `program` of the server's binary folder run with `args`, as the cluster's owner.
  Status RunServerProgram(const std::string& program, const std::vector<std::string>& args);

  const std::string bin_dir_;
  // The runuser prefix when running as root, else empty.
  const std::vector<std::string> run_as_;
  std::unique_ptr<TempDir> root_;
  std::string data_dir_;
  int port_ = 0;
  bool running_ = false;
};

// The one cluster of this test program, started on first use and stopped when the program ends.
// Fails the calling test when no cluster can be started.
PostgresCluster* SharedCluster();

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_DUMP_LOAD_POSTGRES_CLUSTER_H_
