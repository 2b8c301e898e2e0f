// The real program against hostile statements, files and clients: NUL bytes and invalid UTF-8 in
// statements, names too long for the file system, data files that are no regular files or do not
// fit in memory, oversized requests, clients that never read, and descriptor exhaustion.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/generator.h"
#include "e2e/program.h"
#include "e2e/tcp_client.h"
#include "e2e/transcript.h"
#include "testing/temp_dir.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using std::string_literals::operator""s;
using testing::ChildProcess;
using testing::CountLogs;
using testing::FreePort;
using testing::LogLines;
using testing::ProgramRun;
using testing::RunKelvane;
using testing::RunProgram;
using testing::TcpClient;
using testing::TempDir;
using testing::WithoutLogLines;
using testing::WriteFileOrDie;

// Drives the program through its shell and its TCP port with input meant to break it, and checks
// that the damage stays with the statement, load or client that caused it. A typical test provokes
// a failure, then runs an ordinary statement and looks at what was saved. StartLimited makes
// memory or descriptors scarce for the child process alone. The shell tests compare output after
// log records are taken out, while the server tests use a fixture whose Start they call
// themselves.
constexpr const char* kStart =
    "Starting Kelvane application...\n"
    "Welcome to Ravlin\n"
    "Type 'exit' or '\\q' to quit.\n";

// The program under test run by the shell with resource limits first set by `ulimit` options
// (such as "-n 64" or "-v 1048576").
std::unique_ptr<ChildProcess> StartLimited(const std::string& ulimit,
                                           const std::vector<std::string>& args,
                                           const fs::path& cwd) {
  // With `sh -c`, the first argument after the script becomes $0 and the rest "$@", so the
  // program's arguments are passed on without being parsed again. exec puts the program in the
  // shell's place, so signals and the exit status are the program's own. The && keeps it from
  // running without its limit.
  std::vector<std::string> shell_args = {"-c", "ulimit " + ulimit + " && exec \"$0\" \"$@\"",
                                         testing::KelvaneBinary()};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  return ChildProcess::Start("/bin/sh", shell_args, cwd);
}

// The shell run in `dir` under a 1 GiB address-space limit on `input`, to its end.
ProgramRun RunShellInOneGigabyte(const TempDir& dir, const std::string& input) {
  // ulimit -v counts in KiB: 1048576 * 1024 bytes is 1 GiB.
  auto shell = StartLimited("-v 1048576", {}, dir.path());
  if (shell == nullptr) {
    // ASSERT_ macros return void and cannot be used in a function with a result, so the failure is
    // recorded and an empty run returned.
    ADD_FAILURE() << "the shell did not start";
    return {};
  }
  shell->Write(input);
  shell->CloseInput();
  return shell->Wait(std::chrono::minutes(2));
}

// A database directory `name` under dir/databases with one table `t` (an INT primary key).
void WriteOneTableDatabase(const TempDir& dir, const std::string& name) {
  // The database's meta.json lists no tables; t is found by its directory. No data.json is
  // written, which leaves the callers to put their own odd one there.
  WriteFileOrDie(dir / ("databases/" + name + "/meta.json"),
                 "{\n  \"name\": \"" + name + "\",\n  \"version\": 1\n}");
  WriteFileOrDie(dir / ("databases/" + name + "/t/meta.json"),
                 R"({"name": "t", "columns": [{"name": "id", "type": "INT", "primary_key": true,
                     "unique": true, "not_null": true}]})");
}

// If the text were cut at the NUL, the DELETE would lose its WHERE and empty the table. The final
// SELECT shows that users 1 and 2 are still there and that neither has age 99. The s suffix makes
// a std::string of the full length, where a plain literal would end at its first NUL.
TEST(HostileInputTest, ANulByteInAShellStatementRunsNothing) {
  const TempDir dir;
  const ProgramRun run = RunKelvane({}, dir.path(),
                                    "USE main\n"
                                    "DELETE FROM users\0 WHERE id = 1\n"
                                    "UPDATE users SET age = 99 WHERE username = 'user2\0'\n"
                                    "SELECT id FROM users WHERE id <= 2 AND age < 99\n"
                                    "exit\n"s);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // "DELETE FROM users" has 17 characters, so the NUL is at column 18. In the UPDATE it lies
  // inside the string literal and is reported at its own place, column 50, not at the opening
  // quote.
  EXPECT_EQ(WithoutLogLines(run.out), std::string(kStart) +
                                          "> Switched to database 'main'\n"
                                          "> Error: lexer error: illegal token at line 1, col 18: "
                                          "\0\n"
                                          "> Error: lexer error: illegal token at line 1, col 50: "
                                          "\0\n"
                                          "> Returned 2 rows\nid (INT)\n---\n1\n2\n"
                                          "> "s);
}

// Neither \xFF nor \xFE can occur in UTF-8, and each is replaced by U+FFFD, the bytes EF BF BD.
// The two different inputs thus become the same name, and the unique constraint has to see that at
// the insert, not after a reload.
TEST(HostileInputTest, InvalidUtf8FromTheShellCollidesAtOnceAndTheDatabaseLoadsAgain) {
  const TempDir dir;
  const ProgramRun first =
      RunKelvane({}, dir.path(),
                 "USE main\n"
                 "INSERT INTO users (username, email, is_active) VALUES ('x\xFF', "
                 "'a@example.org', true)\n"
                 "INSERT INTO users (username, email, is_active) VALUES ('x\xFE', "
                 "'b@example.org', true)\n"
                 "exit\n");
  ASSERT_FALSE(first.timed_out);
  EXPECT_EQ(WithoutLogLines(first.out),
            std::string(kStart) +
                "> Switched to database 'main'\n"
                "> INSERT 1\n"
                "> Error: execution error: constraint violation in users.username - (unique) - "
                "value=x\xEF\xBF\xBD - duplicate value\n"
                "> ");

  // A new process reads the names back from disk. The sample users have ids 1 to 20, so id > 20
  // leaves just the accepted row.
  const ProgramRun second =
      RunKelvane({}, dir.path(), "USE main\nSELECT username FROM users WHERE id > 20\n");
  ASSERT_FALSE(second.timed_out);
  EXPECT_EQ(WithoutLogLines(second.out), std::string(kStart) +
                                             "> Switched to database 'main'\n"
                                             "> Returned 1 rows\nusername (TEXT)\n---\n"
                                             "x\xEF\xBF\xBD\n"
                                             "> ");
}

TEST(HostileInputTest, ANameTooLongForTheFileSystemIsReportedAsSuch) {
  const TempDir dir;
  // Common Linux file systems allow 255 bytes in a name, so 300 is refused by mkdir and open
  // alike.
  const std::string name(300, 'n');
  const ProgramRun run =
      RunKelvane({}, dir.path(), "CREATE DATABASE " + name + "\nUSE " + name + "\n");
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(WithoutLogLines(run.out),
            std::string(kStart) + "> Error: failed to create database directory: mkdir databases/" +
                name + ": file name too long\n" + "> Error: failed to load database '" + name +
                "': failed to read database meta: open databases/" + name +
                "/meta.json: file name too long\n" + "> ");
}

TEST(HostileInputTest, FilesThatAreNoRegularFilesFailTheirUseAndNothingElse) {
  const TempDir dir;
  WriteOneTableDatabase(dir, "fifo");
  // Opening a FIFO for reading normally blocks until a writer appears, and here none does. A load
  // that did not look at the file type first would hang.
  ASSERT_EQ(::mkfifo((dir / "databases/fifo/t/data.json").c_str(), 0644), 0);
  fs::create_directories(dir / "databases/zero");
  // The link leads to a device that gives zeros without end, so reading to the end of the file
  // would not finish. The type that counts is that of the link's target.
  fs::create_symlink("/dev/zero", dir / "databases/zero/meta.json");

  const ProgramRun run = RunKelvane({}, dir.path(),
                                    "USE fifo\n"
                                    "USE zero\n"
                                    "USE main\n"
                                    "SELECT id FROM users WHERE id = 1\n"
                                    "exit\n");
  ASSERT_FALSE(run.timed_out) << run.out;
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(WithoutLogLines(run.out),
            std::string(kStart) +
                "> Error: failed to load database 'fifo': failed to load table t: "
                "databases/fifo/t/data.json: not a regular file\n"
                "> Error: failed to load database 'zero': failed to read database meta: "
                "databases/zero/meta.json: not a regular file\n"
                "> Switched to database 'main'\n"
                "> Returned 1 rows\nid (INT)\n---\n1\n"
                "> ");
}

TEST(HostileInputTest, ALoadThatRunsOutOfMemoryFailsOnlyThatUse) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  const TempDir dir;
  // A data file that claims a terabyte and occupies nothing on disk.
  WriteOneTableDatabase(dir, "huge");
  // resize_file needs an existing file. It then stretches this one to 2^40 bytes as a hole.
  WriteFileOrDie(dir / "databases/huge/t/data.json", "");
  fs::resize_file(dir / "databases/huge/t/data.json", std::uintmax_t{1} << 40);
  // Eight million rows of one member beside a table without columns: the 64 MB file reads and
  // parses within the limit, but the rows built from it do not fit.
  WriteFileOrDie(dir / "databases/wide/meta.json", "{\"name\": \"wide\", \"version\": 1}");
  WriteFileOrDie(dir / "databases/wide/t/meta.json", R"({"name": "t", "columns": []})");
  {
    // One row is 8 bytes, so 8,000,000 of them make 64 MB. The last comma is overwritten by the
    // closing bracket, and the block frees the text before the program runs.
    std::string rows = "[";
    for (int i = 0; i < 8'000'000; ++i) rows += "{\"a\":0},";
    rows.back() = ']';
    WriteFileOrDie(dir / "databases/wide/t/data.json", rows);
  }

  // The insert comes first so that an unsaved change is in memory while both loads fail.
  const ProgramRun run = RunShellInOneGigabyte(
      dir,
      "USE main\n"
      "INSERT INTO users (username, email, is_active) VALUES ('kept', 'k@example.org', true)\n"
      "USE huge\n"
      "USE wide\n"
      "SELECT id FROM users WHERE username = 'kept'\n"
      "exit\n");
  ASSERT_FALSE(run.timed_out) << run.out;
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const std::string shown = WithoutLogLines(run.out);
  // This load fails while reading the file, so the message names the file. The one for 'wide'
  // fails later, while rows are built, and names the database directory.
  EXPECT_NE(shown.find("> Error: failed to load database 'huge': failed to load table t: read "
                       "databases/huge/t/data.json: cannot allocate memory\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(
      shown.find("> Error: failed to load database 'wide': load databases/wide: cannot allocate "
                 "memory\n"),
      std::string::npos)
      << shown;
  // Starting the match at the end of the error line shows that the SELECT ran right after the
  // failed load. It still finds row 21, so a failed USE leaves main selected.
  EXPECT_NE(shown.find("memory\n> Returned 1 rows\nid (INT)\n---\n21\n> "), std::string::npos)
      << shown;
  // The change made before the failed loads was saved at exit.
  EXPECT_NE(testing::ReadFileOrEmpty(dir / "databases/main/users/data.json").find("kept"),
            std::string::npos);
}

TEST(HostileInputTest, AStatementThatRunsOutOfMemoryFailsAloneAndTheSessionGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  const TempDir dir;
  // Eight copies of orders joined on status: eleven "completed" orders make 11^8 rows, far more
  // than a gigabyte of address space holds.
  std::string join = "SELECT a.id FROM orders a";
  // Seven aliases besides a make eight copies, and 11^8 is 214,358,881 rows.
  for (const char* alias : {"b", "c", "d", "e", "f", "g", "h"}) {
    join += fmt::format(" JOIN orders {0} ON {0}.status = a.status", alias);
  }
  const ProgramRun run = RunShellInOneGigabyte(
      dir,
      "USE main\n"
      "INSERT INTO users (username, email, is_active) VALUES ('kept', 'k@example.org', "
      "true)\n" +
          join +
          "\n"
          "SELECT id FROM users WHERE username = 'kept'\n"
          "exit\n");
  ASSERT_FALSE(run.timed_out) << run.out;
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const std::string shown = WithoutLogLines(run.out);
  // The three results are matched as one piece, which proves their order and that the failed join
  // printed no rows.
  EXPECT_NE(shown.find("> INSERT 1\n> Error: execution error: out of memory\n> Returned 1 rows\n"
                       "id (INT)\n---\n21\n> "),
            std::string::npos)
      << shown;
  EXPECT_NE(testing::ReadFileOrEmpty(dir / "databases/main/users/data.json").find("kept"),
            std::string::npos);
}

// A server started in a fresh directory on a free port.
class HostileClientTest : public ::testing::Test {
 protected:
  // Called by the tests instead of SetUp, since they differ in options and limits and one must
  // write a database first. It returns once the server has logged its port, so clients can connect
  // at once.
  void Start(const std::vector<std::string>& extra_args = {}, const std::string& ulimit = "") {
    port_ = FreePort();
    ASSERT_GT(port_, 0);
    std::vector<std::string> args = {"-server", "-port", std::to_string(port_)};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    server_ = ulimit.empty() ? ChildProcess::Start(testing::KelvaneBinary(), args, dir_.path())
                             : StartLimited(ulimit, args, dir_.path());
    ASSERT_NE(server_, nullptr);
    ASSERT_TRUE(server_->WaitForOutput(fmt::format("msg=\"Running on port\" port={}\n", port_)))
        << server_->out();
  }

  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> server_;
};

TEST_F(HostileClientTest, ANulByteInARequestRunsNothing) {
  Start();
  TcpClient client(port_);
  ASSERT_TRUE(client.Ask(R"({"query":"USE main"})").has_value());
  EXPECT_EQ(client.Ask(R"({"query":"DELETE FROM users\u0000 WHERE id = 1"})"),
            "{\"Columns\":null,\"Metadata\":null,\"Rows\":null,\"Message\":\"\",\"RowsAffected\":0,"
            "\"Error\":\"lexer error: illegal token at line 1, col 18: \\u0000\"}\n");
  const auto count = client.Ask(R"({"query":"SELECT id FROM users"})");
  ASSERT_TRUE(count.has_value());
  EXPECT_NE(count->find("\"Message\":\"Returned 20 rows\""), std::string::npos) << *count;
}

TEST_F(HostileClientTest, ARequestOverTheConfiguredBoundIsRefusedOnce) {
  Start({"-max-request-bytes", "64"});
  // This request is 20 bytes long, well within the 64.
  TcpClient fits(port_);
  const auto served = fits.Ask(R"({"query":"USE main"})");
  ASSERT_TRUE(served.has_value());
  EXPECT_NE(served->find("Switched to database 'main'"), std::string::npos);

  // The string is left unclosed, so the size alone must end the request. The result of Send is
  // ignored because the server may stop reading midway.
  TcpClient flood(port_);
  (void)flood.Send(R"({"query":")" + std::string(100'000, 'x'));
  // Reading to the end of the connection shows that one error is sent and nothing after it.
  EXPECT_EQ(flood.ReadToEnd(),
            "{\"Columns\":null,\"Metadata\":null,\"Rows\":null,\"Message\":\"\",\"RowsAffected\":0,"
            "\"Error\":\"Invalid request format: request exceeds the limit of 64 bytes\"}\n");
  ASSERT_TRUE(server_->WaitForOutput("error=\"request exceeds the limit of 64 bytes\""))
      << server_->out();
}

TEST_F(HostileClientTest, SigtermSavesPromptlyWhileAClientDoesNotReadItsReply) {
  // The rows make a reply too large for the socket buffers, so the server's send blocks when the
  // client does not read.
  const auto generated = bench::GenerateDatabase((dir_ / "databases/big").string(), "big",
                                                 {.users = 100'000, .orders_per_user = 0});
  ASSERT_TRUE(generated.has_value()) << generated.error().message();
  Start();
  TcpClient writer(port_);
  ASSERT_TRUE(writer.Ask(R"({"query":"USE main"})").has_value());
  // The delimiter x is needed because the SQL contains )" itself, which would end a plain raw
  // string. The insert gives main a change that shutdown must save.
  ASSERT_TRUE(writer
                  .Ask(R"x({"query":"INSERT INTO users (username, email, is_active) VALUES )x"
                       R"x(('late', 'late@example.org', true)"})x")
                  .has_value());
  TcpClient stalled(port_, 4096);
  ASSERT_TRUE(stalled.Send(R"({"query":"USE big"}{"query":"SELECT * FROM users"})"));
  // The signal must arrive while the reply is under way, so the test first waits for unread bytes.
  ASSERT_TRUE(stalled.WaitUntilUnread(1024));

  // Well under the 30 s that a reply may take: only ending the blocked send lets it finish.
  server_->Signal(SIGTERM);
  const ProgramRun run = server_->Wait(std::chrono::seconds(20));
  ASSERT_FALSE(run.timed_out) << run.out;
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // A reply cut off by shutdown is not logged as an encoding error.
  EXPECT_EQ(CountLogs(run.out, "msg=\"encode error\""), 0) << run.out;
  EXPECT_NE(testing::ReadFileOrEmpty(dir_ / "databases/main/users/data.json")
                .find("\"username\": \"late\""),
            std::string::npos);
}

TEST_F(HostileClientTest, DescriptorExhaustionIsLoggedOncePerEpisodeAndPassesOver) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' type checks need descriptors of their own, and report false "
                  "errors when none are left";
#endif
  constexpr std::string_view kFailure = "msg=\"Failed to accept connection\"";
  Start({}, "-n 64");
  // More clients than the server has descriptors for; the rest wait in the listen queue.
  std::vector<std::unique_ptr<TcpClient>> clients;
  // Clients are kept in the vector so that their connections stay open; clearing it frees the
  // server's descriptors.
  const auto flood = [&] {
    for (int i = 0; i < 100; ++i) clients.push_back(std::make_unique<TcpClient>(port_));
  };
  flood();
  ASSERT_TRUE(server_->WaitForOutput(kFailure)) << server_->out();
  // The loop keeps failing while the queue stays full; a second of that must not add records.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  (void)server_->WaitForOutput("never printed", std::chrono::milliseconds(10));
  EXPECT_EQ(CountLogs(server_->out(), kFailure), 1) << server_->out();
  EXPECT_NE(server_->out().find("accept4: too many open files\""), std::string::npos)
      << server_->out();

  // Once descriptors are free again, waiting clients are served.
  clients.clear();
  // This client's accept is also the success that ends the first episode, which the second flood
  // relies on.
  TcpClient late(port_);
  const auto reply = late.Ask(R"({"query":"USE main"})");
  ASSERT_TRUE(reply.has_value()) << server_->out();
  EXPECT_NE(reply->find("Switched to database 'main'"), std::string::npos);

  // A success ended the episode: a new exhaustion is logged again.
  flood();
  // Polls for up to 300 * 100 ms, or 30 s, and stops at the second record. More than two are
  // accepted, since a success between failures starts another episode.
  for (int i = 0; i < 300 && CountLogs(server_->out(), kFailure) < 2; ++i) {
    (void)server_->WaitForOutput("never printed", std::chrono::milliseconds(100));
  }
  EXPECT_GE(CountLogs(server_->out(), kFailure), 2) << server_->out();
}

}  // namespace
}  // namespace kelvane
