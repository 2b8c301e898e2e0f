// A throwaway PostgreSQL 15 cluster: initdb in a temporary directory, a server on a free loopback
// port (trust authentication, no Unix socket) with the settings its user chooses, stopped and
// removed with the object. The dump-load tests load dumps into one; the benchmark measures
// against one.
//
// The server binaries come from Debian's postgresql-15 (`pg_config --bindir`, else
// /usr/lib/postgresql/15/bin). PostgreSQL refuses to run as root, so under root initdb, pg_ctl
// and the server run as the `postgres` account (or `nobody`) through runuser, and the cluster's
// directory belongs to that account.
//
// Not synchronised: one thread drives a cluster. Connections made through it are independent
// and may be used from other threads, one connection per thread.

#ifndef KELVANE_TESTS_POSTGRES_POSTGRES_CLUSTER_H_
#define KELVANE_TESTS_POSTGRES_POSTGRES_CLUSTER_H_

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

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

struct ClusterSettings {
  // Server settings as "name=value" (no spaces), given to the server as `-c name=value` after
  // the cluster's own (the loopback listen address, no Unix socket). Empty: PostgreSQL's
  // defaults, among them fsync=on and synchronous_commit=on.
  std::vector<std::string> server_settings;
  // Where the cluster's temporary directory is made; empty: the system's temporary directory.
  // The account the server runs as must be able to reach it.
  std::string parent_dir;
};

class PostgresCluster {
 public:
  // Creates and starts a cluster. Fails with the output of the step that failed.
  static Expected<std::unique_ptr<PostgresCluster>> Start(const ClusterSettings& settings);

  // Stops the server at once and removes the cluster's directory.
  ~PostgresCluster();

  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  int port() const { return port_; }
  // The directory that holds the cluster (its data directory and log below it).
  const std::string& root() const { return root_; }

  // Creates database `name` (UTF-8) and returns its name for the calls below.
  Status CreateDatabase(const std::string& name);

  // Runs `psql -v ON_ERROR_STOP=1 -f script_path` on `database`, as a user would load a dump.
  // Fails with psql's output when psql fails.
  Status RunScript(const std::string& database, const std::string& script_path);

  // The libpq connection string for `database` on this cluster.
  std::string ConnectionInfo(const std::string& database) const;

  // A connection to `database`, or the connection's error.
  Expected<PgConnection> Connect(const std::string& database) const;

  struct Passkey {};
  PostgresCluster(Passkey, std::string bin_dir, std::vector<std::string> run_as, std::string root);

 private:
  // `program` of the server's binary folder run with `args`, as the cluster's owner.
  Status RunServerProgram(const std::string& program, const std::vector<std::string>& args);

  const std::string bin_dir_;
  // The runuser prefix when running as root, else empty.
  const std::vector<std::string> run_as_;
  const std::string root_;
  std::string data_dir_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_POSTGRES_POSTGRES_CLUSTER_H_
