/*
 * Turns the arguments into an Options value, or into an EarlyExit with the text to print and the
 * exit status. ParseOptions walks the arguments from the left and looks each name up in kFlags,
 * whose Kind decides how the value is read and which of SetString, SetBool and SetInt stores it.
 * The first error ends the parse, and the partly filled Options is dropped with it. Checks that
 * involve two options wait until the loop is done. Usage prints the same table, so a new option
 * needs a row in kFlags and a branch in the matching setter.
 */
#include "app/options.h"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "client/address.h"
#include "value/quote.h"

namespace kelvane::app {

namespace {

// Setting bit 0x20 turns an ASCII capital into its small letter. Other characters may change as
// well, but none of them becomes a letter, so comparing the result with letters is exact.
char Lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores must sit between digits, or between a base prefix and a digit.
bool UnderscoresWellPlaced(std::string_view text) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  std::size_t i = 0;
  bool hex = false;
  // The prefix counts as a digit, which lets an underscore follow it directly: "0x_1f" passes. A
  // bare leading 0 needs no case here, because it is a digit itself and "0_7" passes the ordinary
  // way.
  if (text.size() >= 2 && text[0] == '0' &&
      (Lower(text[1]) == 'b' || Lower(text[1]) == 'o' || Lower(text[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(text[1]) == 'x';
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // Refuses a leading underscore and a doubled one: in "1__2" the second finds '_' in saw, not
      // '0'.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing underscore, as in "12_", is still waiting for its digit here.
  return saw != '_';
}

// The magnitude of an unsigned number with an optional base prefix.
std::expected<std::uint64_t, IntError> ParseMagnitude(std::string_view text) {
  if (text.empty()) return std::unexpected(IntError::kSyntax);
  // Kept with its prefix for the underscore check at the end, while `text` loses the prefix below.
  const std::string_view whole = text;
  unsigned base = 10;
  if (text[0] == '0') {
    // At least one character must follow the prefix. A bare "0x" therefore falls through to the
    // octal branch, where 'x' is too large a digit and gives kSyntax.
    if (text.size() >= 3 && Lower(text[1]) == 'b') {
      base = 2, text.remove_prefix(2);
    } else if (text.size() >= 3 && Lower(text[1]) == 'o') {
      base = 8, text.remove_prefix(2);
    } else if (text.size() >= 3 && Lower(text[1]) == 'x') {
      base = 16, text.remove_prefix(2);
    } else {
      // A lone "0" leaves `text` empty, so the loop does not run and the result is 0. "010" gives
      // 8, and "08" is kSyntax because 8 is no octal digit.
      base = 8, text.remove_prefix(1);
    }
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The smallest n for which n * base no longer fits in 64 bits. In base 10 it is
  // 1844674407370955162, whose tenfold passes the maximum of 18446744073709551615.
  const std::uint64_t cutoff = kMax / base + 1;
  std::uint64_t n = 0;
  bool underscores = false;
  for (const char c : text) {
    unsigned digit = 0;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      // Letters count from 10 up whatever the base is; the comparison with `base` below refuses
      // those that do not belong, such as 'a' in a decimal number or 'g' in a hexadecimal one.
      digit = static_cast<unsigned>(Lower(c) - 'a') + 10;
    } else {
      return std::unexpected(IntError::kSyntax);
    }
    if (digit >= base) return std::unexpected(IntError::kSyntax);
    // Overflow is reported as soon as it happens, before any later bad character.
    if (n >= cutoff) return std::unexpected(IntError::kRange);
    n *= base;
    const std::uint64_t next = n + digit;
    // The product fits, but adding the digit may still wrap around, which shows as a smaller sum.
    // For 18446744073709551616 the last step adds 6 to 18446744073709551610 and gets 0.
    if (next < n) return std::unexpected(IntError::kRange);
    n = next;
  }
  // Placement is judged last, so a number that overflows gives kRange even when its underscores
  // are misplaced.
  if (underscores && !UnderscoresWellPlaced(whole)) return std::unexpected(IntError::kSyntax);
  return n;
}

// Decides how ParseOptions finds the value: a kBool option takes one only after "=", the others
// also take the next argument. It also picks the setter and the type word in the usage listing.
enum class Kind { kBool, kInt, kString };

// One row of the option table. The name has no dashes, and the setters compare against it, so a
// renamed row must be renamed there too.
struct Flag {
  std::string_view name;
  Kind kind;
  std::string_view usage;
  // The default as the usage listing shows it; empty when it is the type's zero value.
  std::string_view default_text = {};
};

// Sorted by name, the order of the usage listing.
constexpr std::array kFlags = {
    Flag{"connect", Kind::kString,
         "Run the shell against a running server at host:port instead of the local files"},
    Flag{"dialect", Kind::kString, "SQL dialect of -dump: postgres or sqlite", "\"postgres\""},
    Flag{"dump", Kind::kString,
         "Write the database of this name as a SQL script to standard output and exit"},
    Flag{"hash-password", Kind::kBool,
         "Read a password from standard input, print its hash for a users file and exit"},
    Flag{"insecure-allow-remote", Kind::kBool,
         "Serve clients on other machines without a login (a server without -users)"},
    Flag{"journal-max-bytes", Kind::kInt,
         "Journal size, in bytes, past which a checkpoint saves the database", "67108864"},
    Flag{"listen", Kind::kString,
         "Address (IPv4, IPv6 or host name) the server listens on; every address when not given"},
    Flag{"log-level", Kind::kString,
         "Lowest level of log records to write: debug, info, warn or error", "\"debug\""},
    Flag{"max-connections", Kind::kInt, "Most connections the server serves at once", "1000"},
    Flag{"max-pending-bytes", Kind::kInt,
         "Most bytes the server holds for unfinished requests, all connections together",
         "268435456"},
    Flag{"max-request-bytes", Kind::kInt, "Largest request the server takes, in bytes", "16777216"},
    Flag{"port", Kind::kInt, "Port to listen on", "4444"},
    Flag{"request-timeout", Kind::kInt,
         "Seconds a request may take to arrive whole once it has begun", "30"},
    Flag{"seq", Kind::kString, "Seq log server to send log records to; \"\" sends none",
         "\"http://localhost:5341\""},
    Flag{"server", Kind::kBool, "Run in server mode"},
    Flag{"sync", Kind::kString,
         "Durability of changes: full (on disk before each answer), normal (written before each "
         "answer, on disk within a second) or off (saved at exit only)",
         "\"full\""},
    Flag{"tls", Kind::kBool, "Connect with TLS (with -connect)"},
    Flag{"tls-ca", Kind::kString,
         "CA certificate file (PEM) that the server's certificate must chain to (with -connect; "
         "implies -tls)"},
    Flag{"tls-cert", Kind::kString,
         "Certificate chain file (PEM) of the server; it then takes TLS connections only"},
    Flag{"tls-key", Kind::kString, "Private key file (PEM) of -tls-cert"},
    Flag{"user", Kind::kString,
         "Sign in as this user (with -connect); the password comes from KELVANE_PASSWORD or a "
         "prompt"},
    Flag{"users", Kind::kString,
         "Users file of name:role:hash lines; every client of the server must then sign in"},
    Flag{"version", Kind::kBool, "Print the version and exit"},
};

// The usage text spells out the defaults; these are the values it names.
static_assert(server::RequestFramer::kDefaultMaxValueBytes == 16777216);
static_assert(server::PendingBytes::kDefaultLimit == 268435456);
// (clang cannot construct g++ 12's std::string in a constant expression, so only g++, which
// builds the program, checks the five below; clang reads this file for the lock analysis alone.)
#if !defined(__clang__)
static_assert(Options{}.port == 4444);
static_assert(Options{}.max_connections == 1000);
static_assert(Options{}.request_timeout == 30);
static_assert(Options{}.journal_max_bytes == 67108864);
static_assert(Options{}.sync == storage::SyncMode::kFull);
#endif

// Matches the whole name, case included; abbreviations are not found. The pointer leads into the
// constant table and stays valid for the whole run. Returns nullptr for an unknown name.
const Flag* FindFlag(std::string_view name) {
  for (const Flag& flag : kFlags) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

// Stores the value of a string option; fails with the reason a value is refused.
Status SetString(const Flag& flag, std::string_view value, Options* options) {
  if (flag.name == "connect") {
    // Parsed here only to refuse a bad address while the command line is being read; the option
    // keeps the text as given.
    if (auto address = client::ParseAddress(value); !address) return Fail(address.error());
    options->connect = std::string(value);
  } else if (flag.name == "log-level") {
    const std::optional<log::Level> level = log::ParseLevel(value);
    if (!level) return Fail("want debug, info, warn or error");
    options->log_level = *level;
  } else if (flag.name == "dump") {
    options->dump = std::string(value);
  } else if (flag.name == "dialect") {
    const std::optional<dump::Dialect> dialect = dump::ParseDialect(value);
    if (!dialect) return Fail("must be postgres or sqlite");
    options->dialect = *dialect;
  } else if (flag.name == "seq") {
    // An empty value is accepted here, unlike for -listen and -user, because it is the way to turn
    // the log server off.
    options->seq_url = std::string(value);
  } else if (flag.name == "sync") {
    const std::optional<storage::SyncMode> mode = storage::ParseSyncMode(value);
    if (!mode) return Fail("must be full, normal or off");
    options->sync = *mode;
  } else if (flag.name == "listen") {
    if (value.empty()) return Fail("want an address or a host name");
    options->listen = std::string(value);
  } else if (flag.name == "users") {
    options->users_file = std::string(value);
  } else if (flag.name == "tls-cert") {
    options->tls_cert = std::string(value);
  } else if (flag.name == "tls-key") {
    options->tls_key = std::string(value);
  } else if (flag.name == "tls-ca") {
    options->tls_ca = std::string(value);
  } else if (flag.name == "user") {
    if (value.empty()) return Fail("want a user name");
    options->user = std::string(value);
  }
  // A name without a branch above also ends here and reports success, so a kString row added to
  // kFlags without its branch would be accepted and have no effect.
  return Ok();
}

// Cannot fail, since ParseOptions has already read the value as a boolean. It assigns the value
// instead of just setting true, so "-server=false" after "-server" switches it off again.
void SetBool(const Flag& flag, bool value, Options* options) {
  if (flag.name == "server") {
    options->server = value;
  } else if (flag.name == "version") {
    options->version = value;
  } else if (flag.name == "hash-password") {
    options->hash_password = value;
  } else if (flag.name == "insecure-allow-remote") {
    options->insecure_allow_remote = value;
  } else if (flag.name == "tls") {
    options->tls = value;
  }
}

// Stores the value of an integer option; fails with the reason a value is refused.
Status SetInt(const Flag& flag, std::int64_t value, Options* options) {
  if (flag.name == "port") {
    options->port = value;
    return Ok();
  }
  // Every other integer is a count or a number of seconds.
  if (value < 1) return Fail("must be at least 1");
  if (flag.name == "max-request-bytes") {
    options->max_request_bytes = value;
  } else if (flag.name == "journal-max-bytes") {
    options->journal_max_bytes = value;
  } else if (flag.name == "max-connections") {
    options->max_connections = value;
  } else if (flag.name == "max-pending-bytes") {
    options->max_pending_bytes = value;
  } else if (flag.name == "request-timeout") {
    // Beyond a day the deadline means nothing, and the milliseconds must not overflow.
    if (value > 86'400) return Fail("must be at most 86400");
    options->request_timeout = value;
  }
  return Ok();
}

// Puts the reason first and the full usage listing after it, with the status 2 that sets a bad
// command line apart from a request for help.
EarlyExit BadCommandLine(std::string_view program, std::string message) {
  return EarlyExit{2, message + "\n" + Usage(program)};
}

}  // namespace

std::optional<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return std::nullopt;
}

std::expected<std::int64_t, IntError> ParseInt(std::string_view text) {
  if (text.empty()) return std::unexpected(IntError::kSyntax);
  bool negative = false;
  // Takes one sign at most: in "+-5" the '-' reaches ParseMagnitude, which refuses it as no digit.
  // A sign alone leaves an empty text, also kSyntax.
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const auto magnitude = ParseMagnitude(text);
  // A range error is left for the check below, which joins it with magnitudes that fit 64 unsigned
  // bits but not the signed type.
  if (!magnitude && magnitude.error() != IntError::kRange)
    return std::unexpected(magnitude.error());
  // The negative side reaches one further than the positive: 9223372036854775808 is out of range,
  // while -9223372036854775808 is the smallest value accepted.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if (!magnitude || (!negative && *magnitude >= kLimit) || (negative && *magnitude > kLimit)) {
    return std::unexpected(IntError::kRange);
  }
  // Negating in unsigned arithmetic keeps -2^63 exact.
  return negative ? static_cast<std::int64_t>(~*magnitude + 1)
                  : static_cast<std::int64_t>(*magnitude);
}

std::string Usage(std::string_view program) {
  std::string text = fmt::format("Usage of {}:\n", program);
  for (const Flag& flag : kFlags) {
    text += fmt::format("  -{}", flag.name);
    if (flag.kind == Kind::kInt) text += " int";
    if (flag.kind == Kind::kString) text += " string";
    // The tab after four spaces lines the descriptions up under the names, in the layout of Go's
    // flag package.
    text += fmt::format("\n    \t{}", flag.usage);
    if (!flag.default_text.empty()) text += fmt::format(" (default {})", flag.default_text);
    text += '\n';
  }
  return text;
}

std::expected<Options, EarlyExit> ParseOptions(std::string_view program,
                                               std::span<const std::string_view> args) {
  Options options;
  // Has no step of its own, because the body advances i by one for the option and by one more when
  // its value is the next argument.
  for (std::size_t i = 0; i < args.size();) {
    const std::string_view arg = args[i];
    // A lone "-" is no option and ends the options, as does the first argument without a leading
    // dash.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options
    }
    std::string_view name = arg.substr(dashes);
    // Catches "---port", "-=4444" and "--=4444", which have no usable name after the dashes.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return std::unexpected(BadCommandLine(program, fmt::format("bad flag syntax: {}", arg)));
    }
    // From here on i points at the argument after the option, the one that may hold its value.
    ++i;
    std::optional<std::string_view> value;
    // Splits at the first "=", so "-seq=a=b" has the value "a=b". "-seq=" yields an empty value,
    // which is not the same as no value and does not take the next argument.
    if (const auto equals = name.find('=', 1); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const Flag* flag = FindFlag(name);
    if (flag == nullptr) {
      // Tested after the lookup because neither name has a row in kFlags. The listing then comes
      // with status 0 and no error line.
      if (name == "help" || name == "h") return std::unexpected(EarlyExit{0, Usage(program)});
      return std::unexpected(
          BadCommandLine(program, fmt::format("flag provided but not defined: -{}", name)));
    }
    if (flag->kind == Kind::kBool) {
      // Without "=" the value is true and the next argument is left alone: "-server false" turns
      // server mode on, and "false" then ends the options.
      const std::optional<bool> flag_value = value ? ParseBool(*value) : true;
      if (!flag_value) {
        return std::unexpected(
            BadCommandLine(program, fmt::format("invalid boolean value {} for -{}: parse error",
                                                value::Quote(*value), name)));
      }
      SetBool(*flag, *flag_value, &options);
      continue;
    }
    // The next argument is taken whatever it looks like, even with a leading dash: "-dump -server"
    // names a database "-server" and does not turn on server mode.
    if (!value && i < args.size()) value = args[i++];
    if (!value) {
      return std::unexpected(
          BadCommandLine(program, fmt::format("flag needs an argument: -{}", name)));
    }
    if (flag->kind == Kind::kString) {
      if (Status set = SetString(*flag, *value, &options); !set) {
        return std::unexpected(BadCommandLine(
            program, fmt::format("invalid value {} for flag -{}: {}", value::Quote(*value), name,
                                 set.error().message())));
      }
      continue;
    }
    // The number rules of ParseInt hold for values too, so "-port 0x115c" and "-port 4_444" both
    // mean 4444, while a leading 0 makes the value octal.
    const auto number = ParseInt(*value);
    if (!number) {
      return std::unexpected(BadCommandLine(
          program,
          fmt::format("invalid value {} for flag -{}: {}", value::Quote(*value), name,
                      number.error() == IntError::kRange ? "value out of range" : "parse error")));
    }
    if (Status set = SetInt(*flag, *number, &options); !set) {
      return std::unexpected(
          BadCommandLine(program, fmt::format("invalid value {} for flag -{}: {}",
                                              value::Quote(*value), name, set.error().message())));
    }
  }
  // Checked after the loop, so the order of the options does not matter and the last value given
  // for each one counts.
  if (options.server && !options.connect.empty()) {
    return std::unexpected(
        BadCommandLine(program, "-connect runs a shell and cannot be used with -server"));
  }
  // An empty value counts as not given, so exactly one of the two being empty is the error.
  if (options.tls_cert.empty() != options.tls_key.empty()) {
    return std::unexpected(BadCommandLine(program, "-tls-cert and -tls-key go together"));
  }
  // Runs last and therefore wins over an explicit "-tls=false".
  if (!options.tls_ca.empty()) options.tls = true;
  return options;
}

}  // namespace kelvane::app
