// The option listing that the program's usage text gives after its "Usage of <program>:" line,
// written out once for every test that checks the usage text.

#ifndef KELVANE_TESTS_TESTING_OPTIONS_LISTING_H_
#define KELVANE_TESTS_TESTING_OPTIONS_LISTING_H_

namespace kelvane::testing {

inline constexpr const char* kOptionsListing =
    "  -connect string\n"
    "    \tRun the shell against a running server at host:port instead of the local files\n"
    "  -dialect string\n"
    "    \tSQL dialect of -dump: postgres or sqlite (default \"postgres\")\n"
    "  -dump string\n"
    "    \tWrite the database of this name as a SQL script to standard output and exit\n"
    "  -journal-max-bytes int\n"
    "    \tJournal size, in bytes, past which a checkpoint saves the database (default 67108864)\n"
    "  -log-level string\n"
    "    \tLowest level of log records to write: debug, info, warn or error (default \"debug\")\n"
    "  -max-request-bytes int\n"
    "    \tLargest request the server takes, in bytes (default 16777216)\n"
    "  -port int\n"
    "    \tPort to listen on (default 4444)\n"
    "  -seq string\n"
    "    \tSeq log server to send log records to; \"\" sends none (default "
    "\"http://localhost:5341\")\n"
    "  -server\n"
    "    \tRun in server mode\n"
    "  -sync string\n"
    "    \tDurability of changes: full (on disk before each answer), normal (written before each "
    "answer, on disk within a second) or off (saved at exit only) (default \"full\")\n"
    "  -version\n"
    "    \tPrint the version and exit\n";

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_TESTING_OPTIONS_LISTING_H_
