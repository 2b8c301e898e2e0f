/*
 * Pins down how a command line becomes an Options value, or an exit status with the text to print.
 * Table rows go through Parse, which fixes the program name, and an assertion first settles
 * whether the result holds options or an error before either is read. Refusals are mostly compared
 * with their whole text, so a change of wording breaks the tests as surely as a change of rule.
 * The closing tests call Usage, ParseBool and ParseInt directly. The tests share only the constant
 * kUsage and can run in any order.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "testing/options_listing.h"

namespace kelvane::app {
namespace {

// The name in the first line has to be the one Parse passes, since refused command lines are
// compared with this text to the last character.
const std::string kUsage = std::string("Usage of ./kelvane:\n") + testing::kOptionsListing;

// Takes the arguments without the program name. The views point at string literals, so they stay
// valid in the result's checks as well as during the call.
std::expected<Options, EarlyExit> Parse(std::vector<std::string_view> args) {
  return ParseOptions("./kelvane", args);
}

// Covers the two ways to give a value (`-port 5000`, `-port=5000`), one dash or two, and the end
// of parsing at the first argument that is not an option.
TEST(ParseOptionsTest, AcceptedCommandLines) {
  // A repeated option keeps its last value: `-server -server=0` ends as false, and port 1 then 2
  // as 2. Numbers follow their prefix, so 0x1F90 is 4096 + 3840 + 144 = 8080 and both 0o17 and 017
  // are 8 + 7 = 15. Port -1 is accepted, as no range applies at this stage. After `extra`,
  // `-bogus` is never looked at and so is not refused.
  const struct {
    std::vector<std::string_view> args;
    bool server;
    std::int64_t port;
  } cases[] = {
      {{}, false, 4444},
      {{"-server"}, true, 4444},
      {{"--server"}, true, 4444},
      {{"-server=true"}, true, 4444},
      {{"-server=false"}, false, 4444},
      {{"-server", "-server=0"}, false, 4444},
      {{"-server=T"}, true, 4444},
      {{"-port", "5000"}, false, 5000},
      {{"-port=5000"}, false, 5000},
      {{"--port", "5000"}, false, 5000},
      {{"--port=5000", "-server"}, true, 5000},
      {{"-port", "0x1F90"}, false, 8080},
      {{"-port", "0o17"}, false, 15},
      {{"-port", "017"}, false, 15},
      {{"-port", "0b101"}, false, 5},
      {{"-port", "5_000"}, false, 5000},
      {{"-port", "-1"}, false, -1},
      {{"-port", "+80"}, false, 80},
      {{"-port", "1", "-port", "2"}, false, 2},
      // A bool takes no separate value: "false" is the first non-option and ends parsing.
      {{"-server", "false", "-port", "1"}, true, 4444},
      {{"shell", "-server"}, false, 4444},
      {{"-", "-server"}, false, 4444},
      {{"--", "-server"}, false, 4444},
      {{"-port", "5000", "extra", "-bogus"}, false, 5000},
  };
  for (const auto& c : cases) {
    const auto parsed = Parse(c.args);
    // The whole command line labels a failure, because rows can share their first argument and the
    // first row has none.
    std::string joined;
    for (const auto arg : c.args) joined += std::string(arg) + " ";
    // An ASSERT leaves the test at once, which keeps the lines below from reading options out of
    // an error. The streamed text is evaluated only on failure, so error() is not called on a
    // result that holds options.
    ASSERT_TRUE(parsed) << joined << parsed.error().message;
    EXPECT_EQ(parsed->server, c.server) << joined;
    EXPECT_EQ(parsed->port, c.port) << joined;
  }
}

// The dump name is optional so that `-dump=`, which gives an empty name, stays distinct from no
// -dump at all. The order of the two options does not matter, and only the first `=` of an
// argument splits it: a separate `a=b` arrives whole.
TEST(ParseOptionsTest, DumpAndDialect) {
  const struct {
    std::vector<std::string_view> args;
    std::optional<std::string> dump;
    dump::Dialect dialect;
  } cases[] = {
      {{}, std::nullopt, dump::Dialect::kPostgres},
      {{"-dump", "main"}, "main", dump::Dialect::kPostgres},
      {{"-dump=main", "-dialect=sqlite"}, "main", dump::Dialect::kSqlite},
      {{"--dialect", "sqlite", "-dump", "x"}, "x", dump::Dialect::kSqlite},
      {{"-dialect", "sqlite", "-dialect", "postgres", "-dump", "a=b"},
       "a=b",
       dump::Dialect::kPostgres},
      // A string takes the next argument whatever it looks like.
      {{"-dump", "-server"}, "-server", dump::Dialect::kPostgres},
      {{"-dump="}, "", dump::Dialect::kPostgres},
  };
  for (const auto& c : cases) {
    const auto parsed = Parse(c.args);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->dump, c.dump);
    EXPECT_EQ(parsed->dialect, c.dialect);
    // Matters for the row `-dump -server`: the second argument must be used up as the name and not
    // also switch the server on.
    EXPECT_FALSE(parsed->server);
  }
}

// Asking for help exits with status 0 and prints the usage alone; a mistake exits with 2 and puts
// one line in front of it. Help is also honoured after valid options, as in `-port 1 -h`.
TEST(ParseOptionsTest, RefusedCommandLinesPrintTheErrorAndTheUsage) {
  // Messages name the option with one dash and without its value, whatever was typed: `--bogus=1`
  // is reported as `-bogus`. Names and dialects are case-sensitive. `09` is a parse error because
  // the leading zero makes it octal, while twenty nines are well formed but too large, which has a
  // message of its own.
  const struct {
    std::vector<std::string_view> args;
    int status;
    std::string message;
  } cases[] = {
      {{"-h"}, 0, ""},
      {{"-help"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-port", "1", "-h"}, 0, ""},
      {{"-x"}, 2, "flag provided but not defined: -x\n"},
      {{"--bogus=1"}, 2, "flag provided but not defined: -bogus\n"},
      {{"-Server"}, 2, "flag provided but not defined: -Server\n"},
      {{"-port", "abc"}, 2, "invalid value \"abc\" for flag -port: parse error\n"},
      {{"-port="}, 2, "invalid value \"\" for flag -port: parse error\n"},
      {{"-port", "5_"}, 2, "invalid value \"5_\" for flag -port: parse error\n"},
      {{"-port", "0x"}, 2, "invalid value \"0x\" for flag -port: parse error\n"},
      {{"-port", "09"}, 2, "invalid value \"09\" for flag -port: parse error\n"},
      {{"-port", "99999999999999999999"},
       2,
       "invalid value \"99999999999999999999\" for flag -port: value out of range\n"},
      {{"-port"}, 2, "flag needs an argument: -port\n"},
      // The next argument is the value even when it looks like an option.
      {{"-port", "-server"}, 2, "invalid value \"-server\" for flag -port: parse error\n"},
      {{"-server", "-port"}, 2, "flag needs an argument: -port\n"},
      {{"-server=yes"}, 2, "invalid boolean value \"yes\" for -server: parse error\n"},
      {{"-server="}, 2, "invalid boolean value \"\" for -server: parse error\n"},
      {{"---server"}, 2, "bad flag syntax: ---server\n"},
      {{"-=1"}, 2, "bad flag syntax: -=1\n"},
      {{"-dump"}, 2, "flag needs an argument: -dump\n"},
      {{"-dump", "main", "-dialect", "mysql"},
       2,
       "invalid value \"mysql\" for flag -dialect: must be postgres or sqlite\n"},
      {{"-dialect=SQLite"},
       2,
       "invalid value \"SQLite\" for flag -dialect: must be postgres or sqlite\n"},
  };
  for (const auto& c : cases) {
    const auto parsed = Parse(c.args);
    ASSERT_FALSE(parsed) << c.message;
    EXPECT_EQ(parsed.error().status, c.status) << c.message;
    // Comparing for equality rather than searching for a part also proves that the usage follows
    // the error line directly and is printed once.
    EXPECT_EQ(parsed.error().message, c.message + kUsage);
  }
}

// The limit is an integer read by the same rules as the port, with a lower bound on top. The
// default, 16 * 1024 * 1024, is 16777216.
TEST(ParseOptionsTest, MaxRequestBytesTakesACountOfAtLeastOne) {
  const struct {
    std::vector<std::string_view> args;
    std::int64_t max_request_bytes;
  } accepted[] = {
      {{}, 16 * 1024 * 1024},
      {{"-server"}, 16 * 1024 * 1024},
      {{"-max-request-bytes", "1"}, 1},
      {{"--max-request-bytes=1_048_576", "-server"}, 1048576},
      {{"-max-request-bytes", "0x100", "-port", "5000"}, 256},
  };
  for (const auto& c : accepted) {
    const auto parsed = Parse(c.args);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->max_request_bytes, c.max_request_bytes);
  }
  // Zero and -5 are valid integers that fail the bound, so they get the "at least 1" message;
  // `16MiB` fails earlier, as no unit suffix is understood.
  const struct {
    std::vector<std::string_view> args;
    std::string message;
  } refused[] = {
      {{"-max-request-bytes", "0"},
       "invalid value \"0\" for flag -max-request-bytes: must be at least 1\n"},
      {{"-max-request-bytes=-5"},
       "invalid value \"-5\" for flag -max-request-bytes: must be at least 1\n"},
      {{"-max-request-bytes", "16MiB"},
       "invalid value \"16MiB\" for flag -max-request-bytes: parse error\n"},
      {{"-max-request-bytes"}, "flag needs an argument: -max-request-bytes\n"},
  };
  for (const auto& c : refused) {
    const auto parsed = Parse(c.args);
    ASSERT_FALSE(parsed) << c.message;
    EXPECT_EQ(parsed.error().status, 2) << c.message;
    EXPECT_EQ(parsed.error().message, c.message + kUsage);
  }
}

// Covers the options for logging, for connecting as a client and for printing the version, first
// with nothing given and then one or two at a time.
TEST(ParseOptionsTest, LoggingClientAndVersionOptions) {
  const auto defaults = Parse({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->log_level, log::Level::kDebug);
  EXPECT_EQ(defaults->seq_url, "http://localhost:5341");
  EXPECT_EQ(defaults->connect, "");
  EXPECT_FALSE(defaults->version);

  // An explicit empty `-seq` replaces the default URL instead of falling back to it. Level names
  // ignore case, unlike dialects, and the URL and the address are kept as typed, including the
  // trailing slash and the brackets.
  const struct {
    std::vector<std::string_view> args;
    log::Level level;
    std::string seq_url;
    std::string connect;
    bool version;
  } cases[] = {
      {{"-log-level", "warn"}, log::Level::kWarn, "http://localhost:5341", "", false},
      {{"-log-level=ERROR"}, log::Level::kError, "http://localhost:5341", "", false},
      {{"--log-level", "Info"}, log::Level::kInfo, "http://localhost:5341", "", false},
      {{"-seq", ""}, log::Level::kDebug, "", "", false},
      {{"-seq="}, log::Level::kDebug, "", "", false},
      {{"-seq", "http://logs:5341/"}, log::Level::kDebug, "http://logs:5341/", "", false},
      {{"-connect", "localhost:4444"},
       log::Level::kDebug,
       "http://localhost:5341",
       "localhost:4444",
       false},
      {{"-connect=[::1]:5000", "-log-level", "debug"},
       log::Level::kDebug,
       "http://localhost:5341",
       "[::1]:5000",
       false},
      {{"-version"}, log::Level::kDebug, "http://localhost:5341", "", true},
      {{"-version=false"}, log::Level::kDebug, "http://localhost:5341", "", false},
      // -version does not stand in for -server.
      {{"-version", "-port", "1"}, log::Level::kDebug, "http://localhost:5341", "", true},
  };
  for (const auto& c : cases) {
    const auto parsed = Parse(c.args);
    // The first argument serves as the label here, so a row added to this table needs at least
    // one.
    ASSERT_TRUE(parsed) << c.args[0] << ": " << parsed.error().message;
    EXPECT_EQ(parsed->log_level, c.level) << c.args[0];
    EXPECT_EQ(parsed->seq_url, c.seq_url) << c.args[0];
    EXPECT_EQ(parsed->connect, c.connect) << c.args[0];
    EXPECT_EQ(parsed->version, c.version) << c.args[0];
    EXPECT_FALSE(parsed->server) << c.args[0];
  }

  // An address needs a colon and a port from 1 to 65535, so `h:0` is just below the range.
  // `-connect h:1 -server` is refused although both options are valid alone, and its message
  // therefore blames no single value.
  const struct {
    std::vector<std::string_view> args;
    std::string message;
  } refused[] = {
      {{"-log-level", "trace"},
       "invalid value \"trace\" for flag -log-level: want debug, info, warn or error\n"},
      {{"-log-level"}, "flag needs an argument: -log-level\n"},
      {{"-seq"}, "flag needs an argument: -seq\n"},
      {{"-connect", "localhost"},
       "invalid value \"localhost\" for flag -connect: want host:port\n"},
      {{"-connect", "h:0"},
       "invalid value \"h:0\" for flag -connect: port must be a number from 1 to 65535\n"},
      {{"-connect", "h:1", "-server"}, "-connect runs a shell and cannot be used with -server\n"},
      {{"-version=maybe"}, "invalid boolean value \"maybe\" for -version: parse error\n"},
  };
  for (const auto& c : refused) {
    const auto parsed = Parse(c.args);
    ASSERT_FALSE(parsed) << c.message;
    EXPECT_EQ(parsed.error().status, 2) << c.message;
    EXPECT_EQ(parsed.error().message, c.message + kUsage);
  }
}

// Checks the server's options in three steps: the defaults, one command line that sets nearly all
// of them, and the values or combinations that are refused.
TEST(ParseOptionsTest, ServerAccessAndLimits) {
  const auto defaults = Parse({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->listen, "");
  EXPECT_EQ(defaults->users_file, "");
  EXPECT_FALSE(defaults->insecure_allow_remote);
  EXPECT_EQ(defaults->tls_cert, "");
  EXPECT_EQ(defaults->tls_key, "");
  EXPECT_EQ(defaults->max_connections, 1000);
  EXPECT_EQ(defaults->request_timeout, 30);
  EXPECT_EQ(defaults->max_pending_bytes, 256 * 1024 * 1024);
  EXPECT_FALSE(defaults->hash_password);

  // The boolean -insecure-allow-remote stands between options with values to show that it does not
  // swallow `-tls-cert`. The listen address is a bare `::1`, since it carries no port to be told
  // apart from, and 0x1000 is 4096.
  const auto parsed =
      Parse({"-server", "-listen", "::1", "-users=/etc/kelvane/users", "-insecure-allow-remote",
             "-tls-cert", "c.pem", "-tls-key", "k.pem", "-max-connections", "10",
             "-request-timeout", "5", "-max-pending-bytes", "0x1000"});
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_TRUE(parsed->server);
  EXPECT_EQ(parsed->listen, "::1");
  EXPECT_EQ(parsed->users_file, "/etc/kelvane/users");
  EXPECT_TRUE(parsed->insecure_allow_remote);
  EXPECT_EQ(parsed->tls_cert, "c.pem");
  EXPECT_EQ(parsed->tls_key, "k.pem");
  EXPECT_EQ(parsed->max_connections, 10);
  EXPECT_EQ(parsed->request_timeout, 5);
  EXPECT_EQ(parsed->max_pending_bytes, 4096);

  // Accepted by itself, without any server or client option beside it.
  const auto hashing = Parse({"-hash-password"});
  ASSERT_TRUE(hashing);
  EXPECT_TRUE(hashing->hash_password);

  // 86401 is one past the upper bound of the timeout. An explicit empty -listen is an error even
  // though the field's default is empty, so an empty field means the option was not given. The
  // certificate and key are required as a pair with or without -server.
  const struct {
    std::vector<std::string_view> args;
    std::string message;
  } refused[] = {
      {{"-max-connections", "0"},
       "invalid value \"0\" for flag -max-connections: must be at least 1\n"},
      {{"-request-timeout", "-1"},
       "invalid value \"-1\" for flag -request-timeout: must be at least 1\n"},
      {{"-request-timeout", "86401"},
       "invalid value \"86401\" for flag -request-timeout: must be at most 86400\n"},
      {{"-max-pending-bytes", "0"},
       "invalid value \"0\" for flag -max-pending-bytes: must be at least 1\n"},
      {{"-listen", ""}, "invalid value \"\" for flag -listen: want an address or a host name\n"},
      {{"-tls-cert", "c.pem"}, "-tls-cert and -tls-key go together\n"},
      {{"-tls-key", "k.pem", "-server"}, "-tls-cert and -tls-key go together\n"},
      {{"-insecure-allow-remote=maybe"},
       "invalid boolean value \"maybe\" for -insecure-allow-remote: parse error\n"},
  };
  for (const auto& c : refused) {
    const auto result = Parse(c.args);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().status, 2) << c.message;
    EXPECT_EQ(result.error().message, c.message + kUsage);
  }
}

// Giving `-tls-ca` turns TLS on without `-tls`, which is why the third row expects true.
TEST(ParseOptionsTest, ClientSecurity) {
  const struct {
    std::vector<std::string_view> args;
    bool tls;
    std::string tls_ca;
    std::string user;
  } cases[] = {
      {{"-connect", "h:1"}, false, "", ""},
      {{"-connect", "h:1", "-tls"}, true, "", ""},
      {{"-connect", "h:1", "-tls-ca", "ca.pem"}, true, "ca.pem", ""},
      {{"-connect", "h:1", "-tls=false", "-user", "ann"}, false, "", "ann"},
  };
  for (const auto& c : cases) {
    const auto parsed = Parse(c.args);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->tls, c.tls);
    EXPECT_EQ(parsed->tls_ca, c.tls_ca);
    EXPECT_EQ(parsed->user, c.user);
  }
  // The user field is empty when -user is absent, so an empty name given on purpose is refused
  // rather than mistaken for that.
  const auto nameless = Parse({"-connect", "h:1", "-user", ""});
  ASSERT_FALSE(nameless);
  EXPECT_EQ(nameless.error().message,
            "invalid value \"\" for flag -user: want a user name\n" + kUsage);
}

// The result holds either options or an error, so -server and port 80, both read before `-nope`,
// cannot be seen by the caller.
TEST(ParseOptionsTest, OptionsSetBeforeAnErrorDoNotMatter) {
  const auto parsed = Parse({"-server", "-port", "80", "-nope"});
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().status, 2);
}

TEST(UsageTest, NamesTheProgramAsInvoked) {
  EXPECT_EQ(Usage("./kelvane"), kUsage);
  // The first line is 22 characters long: 9 for "Usage of ", 11 for the path, then the colon and
  // the newline. The count has to change with the path.
  EXPECT_EQ(Usage("/usr/bin/kv").substr(0, 22), "Usage of /usr/bin/kv:\n");
}

TEST(ParseBoolTest, TheTwelveAcceptedSpellings) {
  for (const char* text : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_EQ(ParseBool(text), true) << text;
  }
  // The result is an optional, and an empty one equals neither true nor false, so this loop tells
  // a recognised false from a refused spelling.
  for (const char* text : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(ParseBool(text), false) << text;
  }
  // Case may be all lower, all upper or a leading capital, which leaves out `tRUE`; surrounding
  // space is not trimmed.
  for (const char* text : {"", "yes", "tRUE", "2", " true", "on"}) {
    EXPECT_EQ(ParseBool(text), std::nullopt) << text;
  }
}

TEST(ParseIntTest, BasesSignsUnderscoresAndLimits) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Most valid rows spell 42: 0x2A is 2 * 16 + 10, 052 is 5 * 8 + 2. An underscore may follow a
  // base prefix, even a bare leading 0, or separate digits, but may not lead, trail or double. The
  // negative limit reaches one further than the positive. 18446744073709551616 is 2^64, which
  // would wrap to 0 in unchecked 64-bit arithmetic. With `99999999999999999999x` the overflow is
  // reported, not the stray letter after it.
  const struct {
    const char* text;
    std::expected<std::int64_t, IntError> result;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"0x2A", 42},
      {"0X2a", 42},
      {"0o52", 42},
      {"0O52", 42},
      {"052", 42},
      {"0b101010", 42},
      {"-0x2a", -42},
      {"1_000_000", 1000000},
      {"0x_2A", 42},
      {"0_52", 42},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"0x7fffffffffffffff", kMax},
      {"9223372036854775808", std::unexpected(IntError::kRange)},
      {"-9223372036854775809", std::unexpected(IntError::kRange)},
      {"18446744073709551616", std::unexpected(IntError::kRange)},
      {"99999999999999999999x", std::unexpected(IntError::kRange)},
      {"", std::unexpected(IntError::kSyntax)},
      {"+", std::unexpected(IntError::kSyntax)},
      {"-", std::unexpected(IntError::kSyntax)},
      {"--1", std::unexpected(IntError::kSyntax)},
      {" 1", std::unexpected(IntError::kSyntax)},
      {"1 ", std::unexpected(IntError::kSyntax)},
      {"12a", std::unexpected(IntError::kSyntax)},
      {"0x", std::unexpected(IntError::kSyntax)},
      {"0b2", std::unexpected(IntError::kSyntax)},
      {"08", std::unexpected(IntError::kSyntax)},
      {"1__0", std::unexpected(IntError::kSyntax)},
      {"_1", std::unexpected(IntError::kSyntax)},
      {"1_", std::unexpected(IntError::kSyntax)},
      {"1.5", std::unexpected(IntError::kSyntax)},
  };
  // Equality of two expected values covers both sides: a number must match in value, and a failure
  // must also be of the right kind, kRange or kSyntax.
  for (const auto& c : cases) EXPECT_EQ(ParseInt(c.text), c.result) << c.text;
}

}  // namespace
}  // namespace kelvane::app
