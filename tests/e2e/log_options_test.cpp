// -log-level and -seq of the real program, with a fake log server started by the test.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/program.h"
#include "e2e/transcript.h"
#include "log/setup.h"
#include "log/test_http_server.h"
#include "testing/temp_dir.h"

namespace kelvane {
namespace {

using testing::HttpRequest;
using testing::LogLines;
using testing::ProgramRun;
using testing::RunKelvane;
using testing::TempDir;
using testing::TestHttpServer;
using testing::WithoutLogLines;

// A session that logs a few dozen records: loading, index building, a join, saving.
constexpr const char* kSession =
    "USE main\n"
    "SELECT users.username, orders.total FROM users INNER JOIN orders ON users.id = "
    "orders.user_id\n"
    "exit\n";

std::size_t EventCount(const std::vector<HttpRequest>& requests) {
  std::size_t events = 0;
  for (const HttpRequest& request : requests) {
    events += static_cast<std::size_t>(std::ranges::count(request.body, '\n')) + 1;
  }
  return events;
}

// Every record written to the console reaches the log server, in far fewer POSTs than records.
TEST(LogOptionsTest, TheLogServerGetsEveryRecordInBatches) {
  TestHttpServer server;
  const TempDir dir;
  const ProgramRun run = RunKelvane({"-seq", server.BaseUrl()}, dir.path(), kSession);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::size_t records = LogLines(run.out).size();
  ASSERT_GT(records, 20u) << run.out;
  const std::vector<HttpRequest> requests = server.Requests();
  EXPECT_EQ(EventCount(requests), records);
  EXPECT_LT(requests.size(), records / 2);
  for (const HttpRequest& request : requests) {
    EXPECT_EQ(request.target, "/api/events/raw?clef");
  }
  EXPECT_EQ(run.err, "");
}

// A log server that takes the connection and drops it is tried a few times, not once per
// record; the records it never got are counted in one line on the error stream, and the console
// is as it would be without it.
TEST(LogOptionsTest, AnUnreachableLogServerIsTriedRarelyAndReportedOnce) {
  TestHttpServer server(TestHttpServer::Mode::kHangUp);
  const TempDir dir;
  const ProgramRun run = RunKelvane({"-seq", server.BaseUrl()}, dir.path(), kSession);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::size_t records = LogLines(run.out).size();
  ASSERT_GT(records, 20u) << run.out;
  EXPECT_GE(server.Requests().size(), 1u);
  EXPECT_LE(server.Requests().size(), 5u);
  EXPECT_EQ(run.err, log::DroppedEventsReport(server.BaseUrl(), records));

  const TempDir plain_dir;
  const ProgramRun plain = RunKelvane({"-seq", ""}, plain_dir.path(), kSession);
  EXPECT_EQ(WithoutLogLines(run.out), WithoutLogLines(plain.out));
  EXPECT_EQ(LogLines(plain.out).size(), records);
}

// With -seq "" no sink exists, so nothing is sent and nothing is reported, although nothing
// listens at the default address either.
TEST(LogOptionsTest, AnEmptySeqAddressTurnsTheLogServerOff) {
  const TempDir dir;
  const ProgramRun run = RunKelvane({"-seq", ""}, dir.path(), kSession);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_GT(LogLines(run.out).size(), 20u);
}

TEST(LogOptionsTest, TheLevelDecidesWhichRecordsAreWritten) {
  const struct {
    const char* level;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  } cases[] = {
      {"debug", {"level=DEBUG", "level=INFO"}, {}},
      {"info", {"level=INFO"}, {"level=DEBUG"}},
      // The join on orders.user_id warns that the column has no index.
      {"warn", {"level=WARN"}, {"level=DEBUG", "level=INFO"}},
      {"error", {}, {"level=DEBUG", "level=INFO", "level=WARN"}},
  };
  std::string shell_output;
  for (const auto& c : cases) {
    const TempDir dir;
    const ProgramRun run = RunKelvane({"-seq", "", "-log-level", c.level}, dir.path(), kSession);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::string logs;
    for (const std::string& line : LogLines(run.out)) logs += line + "\n";
    for (const std::string& text : c.shown) {
      EXPECT_NE(logs.find(text), std::string::npos) << c.level << ": " << text;
    }
    for (const std::string& text : c.hidden) {
      EXPECT_EQ(logs.find(text), std::string::npos) << c.level << ": " << text;
    }
    // The level quiets the log, never the shell.
    if (shell_output.empty()) shell_output = WithoutLogLines(run.out);
    EXPECT_EQ(WithoutLogLines(run.out), shell_output) << c.level;
  }
  // At error a session without failures prints nothing but the shell's own lines.
  const TempDir dir;
  const ProgramRun quiet = RunKelvane({"-seq", "", "-log-level", "error"}, dir.path(), kSession);
  EXPECT_EQ(quiet.out, shell_output);
}

}  // namespace
}  // namespace kelvane
