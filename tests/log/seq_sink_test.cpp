/*
 * Tests how log records become CLEF events, how SeqSink queues and posts them over HTTP, and how
 * SetupLogger joins the console and the sink. Most sink tests run against a TestHttpServer in the
 * same process: records go in through Handle, the sink posts them in batches, and the test
 * compares the recorded bodies with FormatClefEvent's output for the same records. The options
 * steer the timing: an hour-long interval or pause rules out a step the test does not want, a few
 * milliseconds bring it on soon. Final counts are read after Close, which sends or drops what is
 * still queued.
 */
#include "log/seq_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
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

// The day is fixed, in UTC, so that expected timestamps can be written as literals. The cast is
// explicit because the system clock may tick more coarsely than nanoseconds, and such a narrowing
// does not convert by itself.
std::chrono::system_clock::time_point At(std::chrono::nanoseconds since_midnight) {
  const std::chrono::sys_days day{std::chrono::year(2026) / 12 / 15};
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(day + since_midnight);
}

// Gives each record the same time, so two calls with equal arguments make records that format
// alike. The nanoseconds 123'456'789 show that the event's seven decimals are cut, not rounded:
// the tests expect .1234567, where rounding would give .1234568.
Record MakeRecord(std::string message, std::vector<Attr> attrs = {}, Level level = Level::kInfo) {
  Record record;
  record.time = At(std::chrono::hours(12) + std::chrono::minutes(5) + std::chrono::seconds(56) +
                   std::chrono::nanoseconds(123'456'789));
  record.level = level;
  record.message = std::move(message);
  // This names the line here, not the caller's, so all records from this helper share one source.
  // Tests that build a second record to compare with the first depend on that.
  record.source = std::source_location::current();
  record.attrs = std::move(attrs);
  return record;
}

// Takes the expected position from the record itself, so that no test has to spell out a line
// number that moves with each edit.
std::string SourceOf(const Record& record) {
  return fmt::format("{}:{}", record.source.file_name(), record.source.line());
}

TEST(FormatClefEventTest, MembersInOrderWithJsonTypes) {
  // One attribute for each JSON type the format has to tell apart: strings and error messages are
  // quoted, numbers and booleans are not. The attributes keep their order and follow the three
  // reserved members.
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
  // With false as the second argument the source member is left out, and without attributes the
  // event ends after the level.
  EXPECT_EQ(FormatClefEvent(MakeRecord("ready"), false),
            R"({"@t":"2026-12-15T12:05:56.1234567Z","@mt":"ready","@l":"Information"})");
}

TEST(FormatClefEventTest, EscapesTextAndKeepsReservedNamesApart) {
  // Braces in the message are doubled because @mt is a template, in which {x} would stand for a
  // property; in an attribute's value they stay single. The attribute named @t gets a second @, so
  // that it cannot be mistaken for the event's own timestamp.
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
    // Looks for the name inside a whole event as well, so that the formatter and ClefLevelName
    // cannot drift apart.
    EXPECT_NE(FormatClefEvent(MakeRecord("m", {}, c.level), false)
                  .find(fmt::format(R"("@l":"{}")", c.name)),
              std::string::npos);
  }
}

TEST(SeqSinkTest, PostsEachRecordAsOneClefEvent) {
  TestHttpServer server;
  // The base address ends in a slash here, and the target checked below must still start with a
  // single one. A batch size of 1 makes each record a POST of its own.
  auto sink = SeqSink::Create(server.BaseUrl() + "/", {.batch_size = 1});
  ASSERT_NE(sink, nullptr);
  const std::vector<Record> records = {
      MakeRecord("first", {{"n", 1}}, Level::kDebug),
      MakeRecord("second", {{"n", 2}}, Level::kWarn),
      MakeRecord("third", {{"n", 3}}, Level::kError),
  };
  for (const Record& record : records) ASSERT_TRUE(sink->Handle(record));

  const std::vector<HttpRequest> requests = server.WaitForRequests(records.size());
  // WaitForRequests also returns when its time runs out, with fewer requests than asked for, so
  // the size must hold before the loop indexes into the vector.
  ASSERT_EQ(requests.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, "/api/events/raw?clef");
    EXPECT_EQ(requests[i].content_type, "application/vnd.serilog.clef");
    // Comparing by index also checks that the events arrive in the order in which they were
    // handled.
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
  // Read without waiting: Close must not return before its last POST has reached the server.
  const std::vector<HttpRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The three events share one body, with a line feed between them and none after the last.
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
  // One event is far from a batch of 100, so only the 50 ms interval can send it before the sink
  // is closed.
  auto sink =
      SeqSink::Create(server.BaseUrl(), {.batch_size = 100, .flush_interval = milliseconds(50)});
  ASSERT_NE(sink, nullptr);
  ASSERT_TRUE(sink->Handle(MakeRecord("lonely")));
  const std::vector<HttpRequest> requests = server.WaitForRequests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, FormatClefEvent(MakeRecord("lonely"), true));
}

TEST(SeqSinkTest, EnabledFromTheMinimumLevelUp) {
  // No record is handled, so nothing has to answer at this address. The minimum level itself
  // counts as enabled.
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
  // The 200 records are more than twelve times what the queue holds. Handle must return true for
  // the dropped ones too, since a lost log event is not an error of the caller.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(sink->Handle(MakeRecord("into the void", {{"i", i}})));
  sink->Close();
}

// A server that takes the connection but never answers holds up neither the log calls (beyond
// a full queue) nor Close.
TEST(SeqSinkTest, SilentServerDoesNotHoldUpLoggingOrClose) {
  TestHttpServer server(TestHttpServer::Mode::kSilent);
  // Without an answer a POST ends only by its timeout of 100 ms, and Close has 300 ms for what is
  // left, so a run stays short even though no request ever succeeds.
  auto sink = SeqSink::Create(server.BaseUrl(), {.queue_capacity = 2,
                                                 .request_timeout = milliseconds(100),
                                                 .close_timeout = milliseconds(300)});
  ASSERT_NE(sink, nullptr);
  // Six records against two places in the queue, so that it can fill up while a POST waits for its
  // answer.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(sink->Handle(MakeRecord("unanswered", {{"i", i}})));
  sink->Close();
  // The server records a request before it looks at its mode, so even a silent server shows that
  // the sink did send.
  EXPECT_FALSE(server.Requests().empty());
}

TEST(SetupLoggerTest, ConsoleFirstThenTheSink) {
  // No options are given: the defaults must set up both handlers and let debug records through.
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
  // Closing again must be harmless, as it is for the sink itself.
  setup.close();
}

// The events of one POST body, one per line.
std::vector<std::string> EventsOf(const HttpRequest& request) {
  std::vector<std::string> events;
  std::size_t start = 0;
  // The comparison includes the end of the body, so an empty body counts as one empty event and a
  // trailing line feed adds an empty one, which the size checks would then show. For "a\nb" the
  // loop takes "a", goes on at 2, takes "b" and stops at 4, past the size of 3.
  while (start <= request.body.size()) {
    // For the last event find gives npos, which the minimum turns into the end of the body.
    const std::size_t end = std::min(request.body.find('\n', start), request.body.size());
    events.push_back(request.body.substr(start, end - start));
    start = end + 1;
  }
  return events;
}

// The number of events in each POST, in order of arrival, so that one comparison checks how a run
// of events was split.
std::vector<std::size_t> BatchSizes(const std::vector<HttpRequest>& requests) {
  std::vector<std::size_t> sizes;
  for (const HttpRequest& request : requests) sizes.push_back(EventsOf(request).size());
  return sizes;
}

// Each POST takes every event queued when the worker takes them, but never more than the bound.
TEST(SeqSinkTest, BatchesCarryWhatIsQueuedUpToTheBound) {
  TestHttpServer server;
  auto sink =
      SeqSink::Create(server.BaseUrl(), {.batch_size = 5, .flush_interval = std::chrono::hours(1)});
  ASSERT_NE(sink, nullptr);
  std::vector<std::string> sent;
  // Twelve events are two batches of five and a rest of two, so the test sees both full batches
  // and an incomplete one.
  for (int i = 0; i < 12; ++i) {
    const Record record = MakeRecord("event", {{"i", i}});
    sent.push_back(FormatClefEvent(record, true));
    ASSERT_TRUE(sink->Handle(record));
  }
  // Two full batches go out on their own; the last two wait for the interval or Close.
  ASSERT_EQ(server.WaitForRequests(2).size(), 2u);
  sink->Close();
  const std::vector<HttpRequest> requests = server.Requests();
  EXPECT_EQ(BatchSizes(requests), (std::vector<std::size_t>{5, 5, 2}));
  std::vector<std::string> received;
  for (const HttpRequest& request : requests) {
    // The vector from EventsOf lives until this inner loop ends, so its strings can be moved out.
    for (std::string& event : EventsOf(request)) received.push_back(std::move(event));
  }
  // Joined together again, the batches must give the events as they were handed over: none lost,
  // doubled or out of order where one batch ends and the next begins.
  EXPECT_EQ(received, sent);
  EXPECT_EQ(sink->dropped(), 0u);
}

TEST(SeqSinkTest, BatchesStayWithinTheByteBound) {
  TestHttpServer server;
  // Time, source and message are the same in each record of this test, so this one length holds
  // for all five events.
  const std::string event = FormatClefEvent(MakeRecord("same size"), true);
  // Room for two events and the line feed between them, not for three.
  auto sink = SeqSink::Create(server.BaseUrl(), {.batch_size = 100,
                                                 .flush_interval = std::chrono::hours(1),
                                                 .max_batch_bytes = 2 * event.size() + 1});
  ASSERT_NE(sink, nullptr);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sink->Handle(MakeRecord("same size")));
  sink->Close();
  // Five equal events at two to a body give 2, 2 and 1. The batch size of 100 plays no part in the
  // split.
  EXPECT_EQ(BatchSizes(server.Requests()), (std::vector<std::size_t>{2, 2, 1}));
}

// A server that cannot take events is tried again after growing pauses, not once per event; every
// event that never arrived is counted.
TEST(SeqSinkTest, BacksOffWhileTheServerCannotTakeEvents) {
  // The two ways of being away: no HTTP answer at all, and an answer of 503. Each mode gets its
  // own server and sink, so the counts start from zero.
  for (const TestHttpServer::Mode mode :
       {TestHttpServer::Mode::kHangUp, TestHttpServer::Mode::kUnavailable}) {
    TestHttpServer server(mode);
    // Without the pause every event would be a POST of its own.
    auto sink = SeqSink::Create(
        server.BaseUrl(),
        {.batch_size = 1, .flush_interval = milliseconds(5), .min_backoff = milliseconds(1000)});
    ASSERT_NE(sink, nullptr);
    constexpr int kEvents = 100;
    // A hundred rounds of at least 10 ms make the loop last a second or more, as long as the first
    // pause, so that a later attempt can fall due.
    for (int i = 0; i < kEvents; ++i) {
      ASSERT_TRUE(sink->Handle(MakeRecord("unwanted", {{"i", i}})));
      std::this_thread::sleep_for(milliseconds(10));
    }
    sink->Close();
    // At least a second passed: the first POST, one after each pause, and one at Close; a slow
    // machine stretches the run, but the pauses double, so a few more at most.
    const std::size_t attempts = server.Requests().size();
    EXPECT_GE(attempts, 2u);
    EXPECT_LE(attempts, 7u);
    // Events still queued at Close count as well: with none delivered, the drops must add up to
    // all 100.
    EXPECT_EQ(sink->dropped(), static_cast<std::uint64_t>(kEvents));
  }
}

TEST(SeqSinkTest, DeliversAgainOnceTheServerIsBack) {
  TestHttpServer server(TestHttpServer::Mode::kHangUp);
  auto sink = SeqSink::Create(
      server.BaseUrl(),
      {.batch_size = 1, .flush_interval = milliseconds(5), .min_backoff = milliseconds(200)});
  ASSERT_NE(sink, nullptr);
  ASSERT_TRUE(sink->Handle(MakeRecord("lost")));
  // The request is recorded before the server hangs up, so this shows that the event was sent, not
  // yet that the sink has given it up.
  ASSERT_EQ(server.WaitForRequests(1).size(), 1u);
  // The server answers by the mode it has when it answers: it comes back only once the sink has
  // seen the hang-up and dropped the event.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The sink has no signal to wait on for a drop, so the test polls the counter. The deadline
  // makes a sink that never counts the drop fail the next assertion instead of hanging the run.
  while (sink->dropped() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_EQ(sink->dropped(), 1u);
  server.SetMode(TestHttpServer::Mode::kAnswer);
  const Record kept = MakeRecord("kept");
  ASSERT_TRUE(sink->Handle(kept));
  // Two, because the server still lists the request it hung up on. The wait also covers what
  // remains of the pause of 200 ms or more.
  const std::vector<HttpRequest> requests = server.WaitForRequests(2);
  ASSERT_EQ(requests.size(), 2u);
  // The second body holds the new event alone: the lost one is not sent again.
  EXPECT_EQ(requests[1].body, FormatClefEvent(kept, true));
  sink->Close();
  EXPECT_EQ(sink->dropped(), 1u);
}

// A server that refuses the events themselves is not away: the next events go at once.
TEST(SeqSinkTest, RefusedEventsAreDroppedWithoutAPause) {
  TestHttpServer server(TestHttpServer::Mode::kBadRequest);
  // The pause is set to an hour, so if a refusal started one, the wait for the second request
  // would run out and fail the test.
  auto sink = SeqSink::Create(
      server.BaseUrl(),
      {.batch_size = 1, .flush_interval = milliseconds(5), .min_backoff = std::chrono::hours(1)});
  ASSERT_NE(sink, nullptr);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sink->Handle(MakeRecord("refused", {{"i", i}})));
    // Waiting before the next record goes in shows that each POST leaves without a pause after the
    // refusal of the one before.
    ASSERT_EQ(server.WaitForRequests(i + 1).size(), static_cast<std::size_t>(i + 1));
  }
  sink->Close();
  // The server recorded all three events, yet they count as dropped because it answered each with
  // 400.
  EXPECT_EQ(sink->dropped(), 3u);
}

// While the sink pauses, a full queue drops new events instead of holding up the log call (the
// pause here would outlast the test).
TEST(SeqSinkTest, AFullQueueDropsWhileThePauseLasts) {
  TestHttpServer server(TestHttpServer::Mode::kHangUp);
  auto sink = SeqSink::Create(server.BaseUrl(), {.batch_size = 1,
                                                 .flush_interval = milliseconds(5),
                                                 .queue_capacity = 4,
                                                 .close_timeout = milliseconds(500),
                                                 .min_backoff = std::chrono::hours(1)});
  ASSERT_NE(sink, nullptr);
  ASSERT_TRUE(sink->Handle(MakeRecord("first")));
  // Fills the queue only after the first POST has reached the server, whose hang-up is what brings
  // on the pause.
  ASSERT_EQ(server.WaitForRequests(1).size(), 1u);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(sink->Handle(MakeRecord("queued", {{"i", i}})));
  sink->Close();
  // The first event was lost to the hang-up. The other 50 either found the queue full or were
  // still in it at Close, so together they make 51, whichever way they split.
  EXPECT_EQ(sink->dropped(), 51u);
}

// Collects what a stream gets, for the logger's console and report streams.
class MemoryStream {
 public:
  // The stream keeps the addresses of buffer_ and size_ and stores the current text there on each
  // flush and on close.
  MemoryStream() : file_(open_memstream(&buffer_, &size_)) {}
  ~MemoryStream() {
    // The order matters: closing still writes to the buffer, and only afterwards does the buffer
    // belong to this object to free.
    std::fclose(file_);
    std::free(buffer_);
  }
  // A copy would close the same stream twice, and the stream would still point into the first
  // object.
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* file() { return file_; }
  std::string text() {
    // Until a flush, buffer_ and size_ may lag behind what was written.
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  // Declared last, so that the initializers of the two members above run before open_memstream
  // fills them in and cannot overwrite its values.
  std::FILE* file_;
};

TEST(SetupLoggerTest, AnEmptyAddressSetsUpNoSink) {
  // The streams are declared before the setup, so they are destroyed after the logger that writes
  // to them.
  MemoryStream console;
  MemoryStream report;
  const LoggerSetup setup =
      SetupLogger({.seq_url = "", .console = console.file(), .report = report.file()});
  // The console handler alone: nothing else could send a record anywhere.
  EXPECT_NE(std::dynamic_pointer_cast<ConsoleHandler>(setup.logger->handler()), nullptr);
  setup.logger->Log(Level::kInfo, "hello", {}, std::source_location::current());
  // The close function must be callable even when there is no sink to close.
  setup.close();
  EXPECT_NE(console.text().find("msg=hello"), std::string::npos);
  EXPECT_EQ(report.text(), "");
}

TEST(SetupLoggerTest, TheLevelAppliesToTheConsoleAndTheSink) {
  for (const Level level : {Level::kDebug, Level::kInfo, Level::kWarn, Level::kError}) {
    MemoryStream console;
    TestHttpServer server;
    const LoggerSetup setup =
        SetupLogger({.min_level = level, .seq_url = server.BaseUrl(), .console = console.file()});
    for (const Level each : {Level::kDebug, Level::kInfo, Level::kWarn, Level::kError}) {
      setup.logger->Log(each, "m", {}, std::source_location::current());
    }
    // Sends what the sink still holds, so that the server's list is complete when it is counted.
    setup.close();
    std::size_t lines = 0;
    for (const char c : console.text()) lines += c == '\n';
    std::size_t events = 0;
    // Counts events rather than requests, since how they fall into batches depends on timing.
    for (const HttpRequest& request : server.Requests()) events += EventsOf(request).size();
    // Each run logs one record at each of the four levels, and those below the minimum disappear:
    // at kWarn the warning and the error remain, which makes 2.
    const std::size_t expected = level == Level::kDebug  ? 4
                                 : level == Level::kInfo ? 3
                                 : level == Level::kWarn ? 2
                                                         : 1;
    EXPECT_EQ(lines, expected) << LevelName(level);
    EXPECT_EQ(events, expected) << LevelName(level);
    // Besides the number, checks which records got through: the debug line may appear only at the
    // lowest setting.
    EXPECT_EQ(console.text().find("level=DEBUG") != std::string::npos, level == Level::kDebug);
  }
}

TEST(SetupLoggerTest, DroppedEventsAreReportedOnceAtClose) {
  // Nothing listens on this port, so each event is lost and the expected count is exactly the
  // number of records logged.
  const std::string url = fmt::format("http://127.0.0.1:{}", UnusedLoopbackPort());
  MemoryStream console;
  MemoryStream report;
  const LoggerSetup setup =
      SetupLogger({.seq_url = url, .console = console.file(), .report = report.file()});
  for (int i = 0; i < 3; ++i)
    setup.logger->Log(Level::kInfo, "m", {}, std::source_location::current());
  setup.close();
  setup.close();
  // Compares the whole text, so a second report from the second close would fail here.
  EXPECT_EQ(report.text(), DroppedEventsReport(url, 3));
  EXPECT_EQ(DroppedEventsReport("http://h:1", 3),
            "log server http://h:1: 3 log events could not be delivered and were dropped "
            "(-seq \"\" turns the log server off)\n");
  // The wording changes for a single event: "event", "was".
  EXPECT_EQ(DroppedEventsReport("http://h:1", 1),
            "log server http://h:1: 1 log event could not be delivered and was dropped "
            "(-seq \"\" turns the log server off)\n");
  // Nothing of it reaches the console's log lines.
  EXPECT_EQ(console.text().find("could not be delivered"), std::string::npos);

  // At -log-level error the report, a warning, is not written either.
  MemoryStream quiet_report;
  const LoggerSetup quiet = SetupLogger({.min_level = Level::kError,
                                         .seq_url = url,
                                         .console = console.file(),
                                         .report = quiet_report.file()});
  quiet.logger->Log(Level::kError, "m", {}, std::source_location::current());
  quiet.close();
  // One event was lost here as well, so the silence comes from the level and not from a lack of
  // drops.
  EXPECT_EQ(quiet_report.text(), "");
}

}  // namespace
}  // namespace kelvane::log
