// The command line: -server, -port, -max-request-bytes, -dump and -dialect, read with the
// conventions of Go's flag package (-name, --name, -name=value, and -name value for options that
// are not boolean; parsing stops at the first argument that is not an option, or after "--").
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

namespace kelvane::app {

struct Options {
  bool server = false;
  std::int64_t port = 4444;
  // The longest request value the server takes (at least 1).
  std::int64_t max_request_bytes = std::int64_t{16} << 20;
  // -dump: the database to write as a SQL script instead of starting a front end.
  std::optional<std::string> dump;
  dump::Dialect dialect = dump::Dialect::kPostgres;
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

// The usage listing, ending with a line feed:
//   Usage of <program>:
//     -dialect string
//       	SQL dialect of -dump: postgres or sqlite (default "postgres")
//     -dump string
//       	Write the database of this name as a SQL script to standard output and exit
//     -max-request-bytes int
//       	Largest request the server takes, in bytes (default 16777216)
//     -port int
//       	Port to listen on (default 4444)
//     -server
//       	Run in server mode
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
