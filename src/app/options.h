// The command line (the server's -server, -port, -listen, -users, -insecure-allow-remote,
// -tls-cert, -tls-key and limits; client mode's -connect, -tls, -tls-ca, -user; -dump, -dialect,
// -hash-password, -log-level, -seq, the durability's -sync and -journal-max-bytes, -version), read
// with the conventions of Go's flag package
// (-name, --name, -name=value, and -name value for options that are not boolean; parsing stops at
// the first argument that is not an option, or after "--").
//
// Pure functions without shared state; safe from any thread.

#ifndef KELVANE_APP_OPTIONS_H_
#define KELVANE_APP_OPTIONS_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dump/dialect.h"
#include "log/record.h"
#include "log/setup.h"
#include "server/pending_bytes.h"
#include "server/request_framer.h"
#include "storage/durability_options.h"

namespace kelvane::app {

struct Options {
  bool server = false;
  std::int64_t port = 4444;
  // The longest request value the server takes (at least 1).
  std::int64_t max_request_bytes =
      static_cast<std::int64_t>(server::RequestFramer::kDefaultMaxValueBytes);
  // The address (IPv4, IPv6 or host name) the server listens on; empty for every address.
  std::string listen;
  // The users file; empty for a server without logins.
  std::string users_file;
  // Without a users file: serve clients on other machines too.
  bool insecure_allow_remote = false;
  // The certificate chain and key the server presents (both or neither); TLS only when set.
  std::string tls_cert;
  std::string tls_key;
  // The most connections served at once (at least 1).
  std::int64_t max_connections = 1000;
  // Seconds a request may take to arrive whole (at least 1).
  std::int64_t request_timeout = 30;
  // The most bytes held for unfinished requests across all connections (at least 1).
  std::int64_t max_pending_bytes = static_cast<std::int64_t>(server::PendingBytes::kDefaultLimit);
  // Client mode: connect with TLS, trusting the certificates of `tls_ca` (empty: the system's).
  bool tls = false;
  std::string tls_ca;
  // Client mode: sign in as this user; empty for no login.
  std::string user;
  // Read a password and print its hash instead of starting a front end.
  bool hash_password = false;
  // -dump: the database to write as a SQL script instead of starting a front end.
  std::optional<std::string> dump;
  dump::Dialect dialect = dump::Dialect::kPostgres;
  // "host:port" of a running server to run the shell against; empty for the local shell.
  std::string connect;
  // The lowest level of log records written to the console and sent to the log server.
  log::Level log_level = log::Level::kDebug;
  // The Seq log server's base address; empty sends nothing.
  std::string seq_url = log::kSeqUrl;
  // Print the version and exit.
  bool version = false;
  // How durable changes are, and the journal size past which a checkpoint runs (at least 1).
  storage::SyncMode sync = storage::SyncMode::kFull;
  std::int64_t journal_max_bytes = static_cast<std::int64_t>(storage::kDefaultJournalMaxBytes);
};

// The program ends before it starts: a request for help (status 0) or a bad command line
// (status 2). `message` goes to the error stream as it is.
struct EarlyExit {
  int status = 0;
  std::string message;
};

// Parses `args` (the arguments after the program name). `program` names the program in the
// usage listing. Arguments after the options are ignored.
std::expected<Options, EarlyExit> ParseOptions(std::string_view program,
                                               std::span<const std::string_view> args);

// The usage listing, every option in name order, ending with a line feed:
//   Usage of <program>:
//     -connect string
//       	Run the shell against a running server at host:port
//     -dialect string
//       	SQL dialect of -dump: postgres or sqlite (default "postgres")
//     ...
//     -port int
//       	Port to listen on (default 4444)
//     ...
std::string Usage(std::string_view program);

// `text` as a boolean: 1 t T TRUE true True, or 0 f F FALSE false False; nothing else.
std::optional<bool> ParseBool(std::string_view text);

enum class IntError { kSyntax, kRange };

// `text` as a signed 64-bit integer: an optional sign, then decimal digits, or a base prefix
// 0x (hex), 0o or a bare leading 0 (octal), 0b (binary); "_" may separate digits. Overflow is
// kRange, anything else malformed kSyntax.
std::expected<std::int64_t, IntError> ParseInt(std::string_view text);

}  // namespace kelvane::app

#endif  // KELVANE_APP_OPTIONS_H_
