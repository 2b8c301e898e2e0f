// The option listing that the program's usage text gives after its "Usage of <program>:" line,
// written out once for every test that checks the usage text.

#ifndef KELVANE_TESTS_TESTING_OPTIONS_LISTING_H_
#define KELVANE_TESTS_TESTING_OPTIONS_LISTING_H_

namespace kelvane::testing {

// Holds the expected text as one string, which the compiler joins from adjacent literals, so a
// test can compare it byte for byte. An option takes two output lines: two spaces with its name
// and value type, then four spaces, a tab and the description. Switches such as -server have no
// type word. Options stand in byte order of their names, so "seq" comes before "server". A literal
// without "\n" at its end continues on the next source line, as in -max-pending-bytes, and adds no
// line break to the output. The last line ends in "\n" too, which a comparison of the whole text
// must include.
inline constexpr const char* kOptionsListing =
    "  -connect string\n"
    "    \tRun the shell against a running server at host:port instead of the local files\n"
    "  -dialect string\n"
    "    \tSQL dialect of -dump: postgres or sqlite (default \"postgres\")\n"
    "  -dump string\n"
    "    \tWrite the database of this name as a SQL script to standard output and exit\n"
    "  -hash-password\n"
    "    \tRead a password from standard input, print its hash for a users file and exit\n"
    "  -insecure-allow-remote\n"
    "    \tServe clients on other machines without a login (a server without -users)\n"
    "  -journal-max-bytes int\n"
    "    \tJournal size, in bytes, past which a checkpoint saves the database (default 67108864)\n"
    "  -listen string\n"
    "    \tAddress (IPv4, IPv6 or host name) the server listens on; every address when not given\n"
    "  -log-level string\n"
    "    \tLowest level of log records to write: debug, info, warn or error (default \"debug\")\n"
    "  -max-connections int\n"
    "    \tMost connections the server serves at once (default 1000)\n"
    "  -max-pending-bytes int\n"
    "    \tMost bytes the server holds for unfinished requests, all connections together "
    "(default 268435456)\n"
    "  -max-request-bytes int\n"
    "    \tLargest request the server takes, in bytes (default 16777216)\n"
    "  -port int\n"
    "    \tPort to listen on (default 4444)\n"
    "  -request-timeout int\n"
    "    \tSeconds a request may take to arrive whole once it has begun (default 30)\n"
    "  -seq string\n"
    "    \tSeq log server to send log records to; \"\" sends none (default "
    "\"http://localhost:5341\")\n"
    "  -server\n"
    "    \tRun in server mode\n"
    "  -sync string\n"
    "    \tDurability of changes: full (on disk before each answer), normal (written before each "
    "answer, on disk within a second) or off (saved at exit only) (default \"full\")\n"
    "  -tls\n"
    "    \tConnect with TLS (with -connect)\n"
    "  -tls-ca string\n"
    "    \tCA certificate file (PEM) that the server's certificate must chain to (with "
    "-connect; implies -tls)\n"
    "  -tls-cert string\n"
    "    \tCertificate chain file (PEM) of the server; it then takes TLS connections only\n"
    "  -tls-key string\n"
    "    \tPrivate key file (PEM) of -tls-cert\n"
    "  -user string\n"
    "    \tSign in as this user (with -connect); the password comes from KELVANE_PASSWORD or "
    "a prompt\n"
    "  -users string\n"
    "    \tUsers file of name:role:hash lines; every client of the server must then sign in\n"
    "  -version\n"
    "    \tPrint the version and exit\n";

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_TESTING_OPTIONS_LISTING_H_
