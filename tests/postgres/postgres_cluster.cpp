/*
 * Sets up a private PostgreSQL server in a temporary directory and takes it down again. Start
 * finds the server programs, runs initdb and then starts the server through pg_ctl on a free
 * loopback port; databases, scripts and connections use that port as the user postgres.
 * RunServerProgram switches to an ordinary account when the process is root, while psql and the
 * libpq connections stay with the calling user. The destructor stops the server before it deletes
 * the directory.
 */
#include "postgres/postgres_cluster.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "postgres/command.h"

namespace kelvane::testing {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDebianBinDir = "/usr/lib/postgresql/15/bin";
constexpr const char* kRunuser = "/usr/sbin/runuser";
// Applies to each command on its own. It is longer than the 120 seconds pg_ctl is told to wait, so
// pg_ctl gives up first and can say why.
constexpr auto kStepLimit = std::chrono::seconds(180);

// pg_config ends its answer with a line feed, which would otherwise become part of the path.
std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A missing file gives an empty string, so a log that was never written adds nothing to an error
// message.
std::string ReadFileOrEmpty(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder of the server binaries: pg_config's answer when it holds initdb (the client
// package's pg_config may name a folder without the server), else Debian's folder.
std::string FindBinDir() {
  for (const char* pg_config : {"/usr/bin/pg_config", "/usr/lib/postgresql/15/bin/pg_config"}) {
    if (!fs::exists(pg_config)) continue;
    const CommandRun run = RunCommand(pg_config, {"--bindir"}, "/", kStepLimit);
    const std::string dir = Trim(run.output);
    if (run.ok() && fs::exists(fs::path(dir) / "initdb")) return dir;
  }
  return kDebianBinDir;
}

// A loopback port that nothing listens on right now.
Expected<int> FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The port is read back only if the bind succeeded. The socket is closed before the number is
  // used, so the port is free but not reserved, which is why Start makes several attempts.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  if (!ok) return Fail("no free port");
  return ntohs(address.sin_port);
}

// A new directory under `parent` (the system's temporary directory when empty).
Expected<std::string> MakeRoot(const std::string& parent) {
  std::error_code error;
  // Only the lookup of the temporary directory can set the error; a given parent that does not
  // exist shows up when mkdtemp fails.
  const fs::path base = parent.empty() ? fs::temp_directory_path(error) : fs::path(parent);
  if (error) return Failf("temporary directory: {}", error.message());
  std::string pattern = (base / "kelvane-pg-XXXXXX").string();
  // mkdtemp replaces the Xs in place, so afterwards the pattern is the new directory's name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Failf("mkdtemp {}: {}", pattern, std::strerror(errno));
  }
  return pattern;
}

}  // namespace

PostgresCluster::PostgresCluster(Passkey, std::string bin_dir, std::vector<std::string> run_as,
                                 std::string root)
    : bin_dir_(std::move(bin_dir)), run_as_(std::move(run_as)), root_(std::move(root)) {
  data_dir_ = (fs::path(root_) / "pg/data").string();
}

Expected<std::unique_ptr<PostgresCluster>> PostgresCluster::Start(const ClusterSettings& settings) {
  const std::string bin_dir = FindBinDir();
  if (!fs::exists(fs::path(bin_dir) / "initdb")) {
    return Failf("no initdb in {}: install postgresql-15 (scripts/install-deps.sh does)", bin_dir);
  }
  Expected<std::string> root = MakeRoot(settings.parent_dir);
  if (!root) return Fail(std::move(root.error()));
  // A failure before the cluster owns the directory removes it here.
  auto abandon = [&root](Error error) -> std::unexpected<Error> {
    std::error_code ignored;
    fs::remove_all(*root, ignored);
    return std::unexpected<Error>(std::move(error));
  };
  // A folder of its own below the root, so that it can be handed to the server's account while the
  // root stays with the caller.
  const fs::path owned = fs::path(*root) / "pg";
  std::error_code error;
  fs::create_directory(owned, error);
  if (error) return abandon(Error(fmt::format("mkdir {}: {}", owned.string(), error.message())));

  std::vector<std::string> run_as;
  if (::geteuid() == 0) {
    // The server refuses to run as root: it runs as an ordinary account that owns its folder.
    const passwd* account = ::getpwnam("postgres");
    if (account == nullptr) account = ::getpwnam("nobody");
    if (account == nullptr) return abandon(Error("no account to run PostgreSQL as"));
    // mkdtemp makes the root accessible to its owner alone; the other account has to pass through
    // it to reach its folder.
    if (::chmod(root->c_str(), 0755) != 0 ||
        ::chown(owned.c_str(), account->pw_uid, account->pw_gid) != 0) {
      return abandon(Error("cannot hand the cluster's folder to " + std::string(account->pw_name)));
    }
    // The "--" ends runuser's own options, so that what follows is the program and its arguments.
    run_as = {kRunuser, "-u", account->pw_name, "--"};
  }
  // From here on the cluster owns the directory and removes it when it goes.
  auto cluster =
      std::make_unique<PostgresCluster>(Passkey{}, bin_dir, std::move(run_as), std::move(*root));

  // The cluster is short-lived: no password is asked for, and nothing is forced to disk. The C
  // locale keeps the sort order the same on every machine. If this fails, the cluster's destructor
  // removes the directory.
  if (Status made = cluster->RunServerProgram(
          "initdb", {"-D", cluster->data_dir_, "-U", "postgres", "-A", "trust", "-E", "UTF8",
                     "--locale=C", "--no-sync", "--no-instructions"});
      !made) {
    return Fail(std::move(made.error()));
  }
  std::string options;
  // A setting such as work_mem=64MB becomes " -c work_mem=64MB". All of them end up in the single
  // -o string, which is split again at spaces.
  for (const std::string& setting : settings.server_settings) options += " -c " + setting;
  // Another program may take the free port before the server does: then try another.
  Status started = Fail("not started");
  // Any failure leads to another attempt with a new port, at most five in all, and the last error
  // is the one returned.
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    Expected<int> port = FreePort();
    if (!port) return Fail(std::move(port.error()));
    cluster->port_ = *port;
    started = cluster->RunServerProgram(
        "pg_ctl",
        {"-D", cluster->data_dir_, "-l", (owned / "log").string(), "-w", "-t", "120", "-o",
         fmt::format("-p {} -c listen_addresses=127.0.0.1 -c unix_socket_directories={}", *port,
                     options),
         "start"});
  }
  if (!started) return Fail(std::move(started.error()));
  // Set only after a successful start, so that the destructor does not try to stop a server that
  // never ran.
  cluster->running_ = true;
  return cluster;
}

PostgresCluster::~PostgresCluster() {
  // The immediate mode skips an orderly shutdown, which would only tidy data that is deleted next.
  if (running_) {
    (void)RunServerProgram("pg_ctl", {"-D", data_dir_, "-m", "immediate", "-w", "stop"});
  }
  std::error_code error;
  // The error_code form does not throw for file system errors, which matters in a destructor.
  fs::remove_all(root_, error);
}

Status PostgresCluster::RunServerProgram(const std::string& program,
                                         const std::vector<std::string>& args) {
  const std::string path = bin_dir_ + "/" + program;
  std::string binary = path;
  std::vector<std::string> full_args;
  // As root the account switch becomes the program to run: with the prefix runuser -u postgres --,
  // runuser is the binary, and the real path follows the "--" as an argument.
  if (!run_as_.empty()) {
    binary = run_as_.front();
    full_args.assign(run_as_.begin() + 1, run_as_.end());
    full_args.push_back(path);
  }
  full_args.insert(full_args.end(), args.begin(), args.end());
  const CommandRun run = RunCommand(binary, full_args, root_, kStepLimit);
  if (run.ok()) return Ok();
  std::string log;
  // The server writes its reasons to the log file, while pg_ctl's own output says little more than
  // that the start failed.
  if (program == "pg_ctl") log = ReadFileOrEmpty(fs::path(root_) / "pg/log");
  return Failf("{} failed (status {}{}):\n{}{}", program, run.exit_status,
               run.timed_out ? ", timed out" : "", run.output, log);
}

Status PostgresCluster::CreateDatabase(const std::string& name) {
  // Connects to the postgres database, which initdb creates, because a new database can only be
  // made from within an existing one.
  Expected<PgConnection> conn = Connect("postgres");
  if (!conn) return Fail(std::move(conn.error()));
  // Quoting keeps upper case and special characters in the name: my"db becomes "my""db". The
  // result is libpq's memory, copied into the statement before it is freed.
  char* quoted = PQescapeIdentifier(conn->get(), name.data(), name.size());
  const std::string statement = "CREATE DATABASE " + std::string(quoted);
  PQfreemem(quoted);
  const PgResult result(PQexec(conn->get(), statement.c_str()));
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
    return Failf("{}: {}", statement, PQresultErrorMessage(result.get()));
  }
  return Ok();
}

Status PostgresCluster::RunScript(const std::string& database, const std::string& script_path) {
  // -X ignores the user's psqlrc, and ON_ERROR_STOP ends the script at its first failing statement
  // with a nonzero status; otherwise psql would go on and report success. A relative script path
  // is looked up from the cluster's root, the working directory here.
  const CommandRun run =
      RunCommand(bin_dir_ + "/psql",
                 {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                  std::to_string(port_), "-U", "postgres", "-d", database, "-f", script_path},
                 root_, kStepLimit);
  if (run.ok()) return Ok();
  return Failf("psql failed (status {}):\n{}", run.exit_status, run.output);
}

std::string PostgresCluster::ConnectionInfo(const std::string& database) const {
  return fmt::format("host=127.0.0.1 port={} user=postgres dbname={} connect_timeout=60", port_,
                     database);
}

Expected<PgConnection> PostgresCluster::Connect(const std::string& database) const {
  PgConnection conn(PQconnectdb(ConnectionInfo(database).c_str()));
  // A failed attempt still yields a connection object, which holds the message, so the text is
  // formatted before conn goes out of scope.
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    return Failf("connect to {}: {}", database, PQerrorMessage(conn.get()));
  }
  return conn;
}

}  // namespace kelvane::testing
