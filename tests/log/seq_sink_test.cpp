#include "log/seq_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "log/console_handler.h"
#include "log/multi_handler.h"
#include "log/setup.h"
#include "log/test_http_server.h"

namespace kelvane::log {
namespace {

using kelvane::testing::HttpRequest;
using kelvane::testing::TestHttpServer;
using kelvane::testing::UnusedLoopbackPort;
using std::chrono::milliseconds;

std::chrono::system_clock::time_point At(std::chrono::nanoseconds since_midnight) {
  const std::chrono::sys_days day{std::chrono::year(2026) / 12 / 15};
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(day + since_midnight);
}

Record MakeRecord(std::string message, std::vector<Attr> attrs = {}, Level level = Level::kInfo) {
  Record record;
  record.time = At(std::chrono::hours(12) + std::chrono::minutes(5) + std::chrono::seconds(56) +
                   std::chrono::nanoseconds(123'456'789));
  record.level = level;
  record.message = std::move(message);
  record.source = std::source_location::current();
  record.attrs = std::move(attrs);
  return record;
}

std::string SourceOf(const Record& record) {
  return fmt::format("{}:{}", record.source.file_name(), record.source.line());
}

TEST(FormatClefEventTest, MembersInOrderWithJsonTypes) {
  const Record record =
      MakeRecord("table loaded", {{"table", "users"},
                                  {"rows", 20},
                                  {"unique_constraint", true},
                                  {"delta", -7},
                                  {"error", kelvane::Error("open x: no such file or directory")}});
  EXPECT_EQ(FormatClefEvent(record, true),
            R"({"@t":"2026-12-15T12:05:56.1234567Z","@mt":"table loaded","@l":"Information",)"
            R"("table":"users","rows":20,"unique_constraint":true,"delta":-7,)"
            R"("error":"open x: no such file or directory","source":")" +
                SourceOf(record) + R"("})");
  EXPECT_EQ(FormatClefEvent(MakeRecord("ready"), false),
            R"({"@t":"2026-12-15T12:05:56.1234567Z","@mt":"ready","@l":"Information"})");
}

TEST(FormatClefEventTest, EscapesTextAndKeepsReservedNamesApart) {
  const Record record =
      MakeRecord("say \"hi\"\\ {x}", {{"@t", "x"}, {"path", "a\nb{}"}}, Level::kError);
  EXPECT_EQ(FormatClefEvent(record, false),
            R"({"@t":"2026-12-15T12:05:56.1234567Z","@mt":"say \"hi\"\\ {{x}}","@l":"Error",)"
            R"("@@t":"x","path":"a\nb{}"})");
}

TEST(FormatClefEventTest, LevelNames) {
  const struct {
    Level level;
    const char* name;
  } cases[] = {{Level::kDebug, "Debug"},
               {Level::kInfo, "Information"},
               {Level::kWarn, "Warning"},
               {Level::kError, "Error"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ClefLevelName(c.level), c.name);
    EXPECT_NE(FormatClefEvent(MakeRecord("m", {}, c.level), false)
                  .find(fmt::format(R"("@l":"{}")", c.name)),
              std::string::npos);
  }
}

TEST(SeqSinkTest, PostsEachRecordAsOneClefEvent) {
  TestHttpServer server;
  auto sink = SeqSink::Create(server.BaseUrl() + "/", {.batch_size = 1});
  ASSERT_NE(sink, nullptr);
  const std::vector<Record> records = {
      MakeRecord("first", {{"n", 1}}, Level::kDebug),
      MakeRecord("second", {{"n", 2}}, Level::kWarn),
      MakeRecord("third", {{"n", 3}}, Level::kError),
  };
  for (const Record& record : records) ASSERT_TRUE(sink->Handle(record));

  const std::vector<HttpRequest> requests = server.WaitForRequests(records.size());
  ASSERT_EQ(requests.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, "/api/events/raw?clef");
    EXPECT_EQ(requests[i].content_type, "application/vnd.serilog.clef");
    EXPECT_EQ(requests[i].body, FormatClefEvent(records[i], true));
  }
  sink->Close();
}

TEST(SeqSinkTest, CloseSendsWhatIsStillQueued) {
  TestHttpServer server;
  // Neither the batch size nor the interval would send these before Close.
  auto sink = SeqSink::Create(server.BaseUrl(),
                              {.batch_size = 100, .flush_interval = std::chrono::hours(1)});
  ASSERT_NE(sink, nullptr);
  const std::vector<Record> records = {MakeRecord("a"), MakeRecord("b"), MakeRecord("c")};
  for (const Record& record : records) ASSERT_TRUE(sink->Handle(record));
  EXPECT_TRUE(server.Requests().empty());

  sink->Close();
  const std::vector<HttpRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, FormatClefEvent(records[0], true) + "\n" +
                                  FormatClefEvent(records[1], true) + "\n" +
                                  FormatClefEvent(records[2], true));

  // Once closed, records are dropped and a second Close has nothing to do.
  EXPECT_TRUE(sink->Handle(MakeRecord("late")));
  sink->Close();
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(SeqSinkTest, FlushIntervalSendsAnIncompleteBatch) {
  TestHttpServer server;
  auto sink =
      SeqSink::Create(server.BaseUrl(), {.batch_size = 100, .flush_interval = milliseconds(50)});
  ASSERT_NE(sink, nullptr);
  ASSERT_TRUE(sink->Handle(MakeRecord("lonely")));
  const std::vector<HttpRequest> requests = server.WaitForRequests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, FormatClefEvent(MakeRecord("lonely"), true));
}

TEST(SeqSinkTest, EnabledFromTheMinimumLevelUp) {
  auto sink = SeqSink::Create("http://127.0.0.1:1", {.min_level = Level::kWarn});
  ASSERT_NE(sink, nullptr);
  EXPECT_FALSE(sink->Enabled(Level::kDebug));
  EXPECT_FALSE(sink->Enabled(Level::kInfo));
  EXPECT_TRUE(sink->Enabled(Level::kWarn));
  EXPECT_TRUE(sink->Enabled(Level::kError));
}

// Records for a server that is not there are dropped without blocking or failing the caller,
// well beyond the size of the queue.
TEST(SeqSinkTest, AbsentServerCostsTheCallerNothing) {
  auto sink = SeqSink::Create(fmt::format("http://127.0.0.1:{}", UnusedLoopbackPort()),
                              {.queue_capacity = 16});
  ASSERT_NE(sink, nullptr);
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(sink->Handle(MakeRecord("into the void", {{"i", i}})));
  sink->Close();
}

// A server that takes the connection but never answers holds up neither the log calls (beyond
// a full queue) nor Close.
TEST(SeqSinkTest, SilentServerDoesNotHoldUpLoggingOrClose) {
  TestHttpServer server(TestHttpServer::Mode::kSilent);
  auto sink = SeqSink::Create(server.BaseUrl(), {.queue_capacity = 2,
                                                 .request_timeout = milliseconds(100),
                                                 .close_timeout = milliseconds(300)});
  ASSERT_NE(sink, nullptr);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(sink->Handle(MakeRecord("unanswered", {{"i", i}})));
  sink->Close();
  EXPECT_FALSE(server.Requests().empty());
}

TEST(SetupLoggerTest, ConsoleFirstThenTheSink) {
  const LoggerSetup setup = SetupLogger();
  ASSERT_NE(setup.logger, nullptr);
  ASSERT_TRUE(setup.close);
  const auto multi = std::dynamic_pointer_cast<MultiHandler>(setup.logger->handler());
  ASSERT_NE(multi, nullptr);
  ASSERT_EQ(multi->handlers().size(), 2u);
  EXPECT_NE(std::dynamic_pointer_cast<ConsoleHandler>(multi->handlers()[0]), nullptr);
  const auto sink = std::dynamic_pointer_cast<SeqSink>(multi->handlers()[1]);
  ASSERT_NE(sink, nullptr);
  EXPECT_TRUE(multi->Enabled(Level::kDebug));
  EXPECT_TRUE(sink->Enabled(Level::kDebug));
  setup.close();
  setup.close();
}

}  // namespace
}  // namespace kelvane::log
