// Start-up of the real program in an empty working directory: banner, log lines, the seeded
// database, and what a second start leaves alone.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/seed_tree.h"
#include "e2e/program.h"
#include "testing/options_listing.h"
#include "testing/temp_dir.h"

namespace kelvane {
namespace {

using testing::Lines;
using testing::ProgramRun;
using testing::ReadFileOrEmpty;
using testing::RunKelvane;
using testing::TempDir;
using testing::WriteFileOrDie;
namespace fs = std::filesystem;

constexpr const char* kBanner = "Starting Kelvane application...";
// Matches a timestamp with exactly three decimals and either Z or a numeric offset such as +02:00,
// so the tests pass in whatever time zone they run.
constexpr const char* kTime = R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))";

// The console line of a log record: time, level, the call site in `source_file`, then the rest.
std::regex LogLine(std::string_view level, std::string_view source_file, std::string_view rest) {
  // The arguments are pasted in as regex text, so callers must escape dots and other
  // metacharacters in them. The line number is matched as \d+, which lets the logging source
  // change without breaking the tests. The braces in kTime do no harm, because fmt parses the
  // format string and not its arguments.
  return std::regex(
      fmt::format(R"(^{} level={} source={}:\d+ {}$)", kTime, level, source_file, rest));
}

// The index of the first line that matches `pattern`, or -1. A record logged while the shell
// waits for input follows its prompt on the same line; the prompts do not count.
int FindLine(const std::vector<std::string>& lines, const std::regex& pattern) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A view lets the loop drop prompts by moving its start, without copying or changing the line.
    // For "> > time=..." it drops both prompts, and the match then begins at "time=".
    std::string_view line = lines[i];
    while (line.starts_with("> ")) line.remove_prefix(2);
    if (std::regex_match(line.begin(), line.end(), pattern)) return static_cast<int>(i);
  }
  return -1;
}

// Counts lines, not occurrences, and takes plain text, so dots need no escaping here. The text may
// stand anywhere in the line, which makes prompts in front of it harmless.
int CountLinesContaining(const std::vector<std::string>& lines, std::string_view text) {
  return static_cast<int>(std::ranges::count_if(
      lines, [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// These patterns name the source file of the logging call. Moving such a call to another file
// means changing the pattern as well.
const std::regex kSeeding =
    LogLine("INFO", R"(src/app/seeding\.cpp)", R"(msg="Seeding database\.\.\." database=main)");
const std::regex kReady = LogLine("INFO", R"(src/app/application\.cpp)",
                                  R"(msg="Application ready!" base_path=databases)");
const std::regex kShuttingDown = LogLine("INFO", R"(src/app/application\.cpp)",
                                         R"(msg="Shutting down - saving databases\.\.\.")");

// Three starts share one directory, each building on what the one before left there. The input is
// empty, so the shell meets the end of input at once and the program shuts down with status 0.
TEST(StartupTest, FirstStartSeedsMainAndASecondStartLeavesItAlone) {
  const TempDir dir;

  const ProgramRun first = RunKelvane({}, dir.path(), "");
  ASSERT_FALSE(first.timed_out);
  EXPECT_EQ(first.exit_status, 0) << first.err;
  const auto lines = Lines(first.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], kBanner);
  const int seeding = FindLine(lines, kSeeding);
  const int ready = FindLine(lines, kReady);
  const int shutting_down = FindLine(lines, kShuttingDown);
  EXPECT_GT(seeding, 0) << first.out;
  EXPECT_GT(ready, seeding) << first.out;
  EXPECT_GT(shutting_down, ready) << first.out;
  // No log server runs here, and that goes unnoticed.
  EXPECT_EQ(first.out.find("Seq server unavailable"), std::string::npos);

  // databases/main holds the compiled-in tree, byte for byte.
  std::map<std::string, std::string> on_disk;
  int directories = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "databases")) {
    if (entry.is_directory()) {
      ++directories;
    } else {
      // Paths are taken relative to databases, giving keys such as main/users/data.json that can
      // be compared with those of the seed files. Maps make the result independent of the order in
      // which the directory is walked.
      on_disk[fs::relative(entry.path(), dir / "databases").string()] =
          ReadFileOrEmpty(entry.path());
    }
  }
  std::map<std::string, std::string> seed;
  for (const app::SeedFile& file : app::SeedFiles()) {
    seed[std::string(file.path)] = std::string(file.content);
  }
  // The fixed numbers catch what comparing the maps cannot: a file missing from both sides, or an
  // extra empty directory. The count includes main but not databases itself, which the iterator
  // does not report.
  EXPECT_EQ(directories, 7);
  EXPECT_EQ(on_disk.size(), 13u);
  EXPECT_EQ(on_disk, seed);

  const fs::path users = dir / "databases/main/users/data.json";
  // An emptied table differs from the seed, so it would show if the second start wrote the seed
  // again or if its shutdown saved other rows.
  WriteFileOrDie(users, "[]");
  const ProgramRun second = RunKelvane({}, dir.path(), "");
  EXPECT_EQ(second.exit_status, 0) << second.err;
  const auto second_lines = Lines(second.out);
  EXPECT_EQ(second_lines.at(0), kBanner);
  EXPECT_EQ(CountLinesContaining(second_lines, "Seeding database..."), 0) << second.out;
  EXPECT_GT(FindLine(second_lines, kReady), 0) << second.out;
  EXPECT_EQ(ReadFileOrEmpty(users), "[]");

  // Once main is gone it is seeded again.
  fs::remove_all(dir / "databases/main");
  const ProgramRun third = RunKelvane({}, dir.path(), "");
  EXPECT_EQ(third.exit_status, 0) << third.err;
  EXPECT_GT(FindLine(Lines(third.out), kSeeding), 0) << third.out;
  // The file last held [] before main was removed, so equality with the seed shows that it was
  // really written anew.
  EXPECT_EQ(ReadFileOrEmpty(users), seed["main/users/data.json"]);
}

// The existence of the directory decides about seeding, not its contents. The shutdown must not
// put anything into it either.
TEST(StartupTest, AnEmptyMainDirectoryIsNotSeeded) {
  const TempDir dir;
  fs::create_directories(dir / "databases/main");
  const ProgramRun run = RunKelvane({}, dir.path(), "");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(CountLinesContaining(Lines(run.out), "Seeding database..."), 0) << run.out;
  EXPECT_TRUE(fs::is_empty(dir / "databases/main"));
}

TEST(StartupTest, ABaseDirectoryThatCannotBeMadeEndsWithStatusOne) {
  const TempDir dir;
  // A regular file takes the name of the base directory, so creating the directory fails even for
  // a user with full rights.
  WriteFileOrDie(dir / "databases", "in the way");
  const ProgramRun run = RunKelvane({}, dir.path(), "");
  EXPECT_EQ(run.exit_status, 1) << run.err;
  const auto lines = Lines(run.out);
  // Exactly two lines means that neither the ready record nor a prompt follows the error. It is an
  // ASSERT because the checks below index both lines.
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], kBanner);
  EXPECT_TRUE(std::regex_match(lines[1], LogLine("ERROR", R"(src/app/application\.cpp)",
                                                 R"(msg="failed to create databases directory" )"
                                                 R"(error="mkdir databases: not a directory")")))
      << lines[1];
}

TEST(StartupTest, CommandLineRequestsAndErrorsEndBeforeStartUp) {
  const std::string usage =
      "Usage of " + testing::KelvaneBinary() + ":\n" + testing::kOptionsListing;
  // Help ends with status 0, a bad command line with 2 and one line of explanation before the same
  // usage text. In the case with -server and -port, -server takes no value, so -port is read as a
  // flag of its own and lacks its argument.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"-h"}, 0, usage},
      {{"--help"}, 0, usage},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus\n" + usage},
      {{"-port", "abc"}, 2, "invalid value \"abc\" for flag -port: parse error\n" + usage},
      {{"-server", "-port"}, 2, "flag needs an argument: -port\n" + usage},
      {{"-log-level", "loud"},
       2,
       "invalid value \"loud\" for flag -log-level: want debug, info, warn or error\n" + usage},
  };
  for (const auto& c : cases) {
    // A new directory per case keeps the check for databases about that case alone.
    const TempDir dir;
    const ProgramRun run = RunKelvane(c.args, dir.path(), "");
    EXPECT_EQ(run.exit_status, c.status) << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.args[0];
    EXPECT_EQ(run.out, "") << c.args[0];
    EXPECT_FALSE(fs::exists(dir / "databases")) << c.args[0];
  }
}

TEST(StartupTest, VersionPrintsTheVersionAndStartsNothing) {
  const TempDir dir;
  const ProgramRun run = RunKelvane({"-version"}, dir.path(), "");
  EXPECT_EQ(run.exit_status, 0);
  // The whole output must be the program name, three numbers joined by dots and a line feed, so a
  // banner or log line on standard output would fail the match.
  EXPECT_TRUE(std::regex_match(run.out, std::regex(R"(kelvane \d+\.\d+\.\d+\n)"))) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(fs::exists(dir / "databases"));
}

}  // namespace
}  // namespace kelvane
