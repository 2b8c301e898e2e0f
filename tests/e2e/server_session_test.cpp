// The query server of the real program over loopback: exact reply bytes, request framing,
// connection endings, shared databases, a busy port, and a save on SIGTERM (SIGHUP makes the
// server read its users file again: see secure_server_test.cpp).

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/program.h"
#include "e2e/tcp_client.h"
#include "e2e/transcript.h"
#include "testing/temp_dir.h"

namespace kelvane {
namespace {

using testing::ChildProcess;
using testing::CountLogs;
using testing::FreePort;
using testing::LogLines;
using testing::ProgramRun;
using testing::ReadFileOrEmpty;
using testing::RunKelvane;
using testing::TcpClient;
using testing::TempDir;

// Each test talks to its own server as a bare TCP client and compares replies, in many places byte
// for byte, so member order, escapes and the closing line feed are part of the check. A reply is
// one line of JSON with the same six members whatever the outcome. SetUp starts the server in a
// new directory, Connect opens one session per call, and ExpectSaveOnStop ends the server and then
// looks at its log and its files. Expected ids and ages hold because no test sees another's
// changes.
constexpr const char* kNoSelectionReply =
    "{\"Columns\":null,\"Metadata\":null,\"Rows\":null,\"Message\":\"\",\"RowsAffected\":0,"
    "\"Error\":\"no database selected. Use 'USE \\u003cdatabase_name\\u003e' to select one\"}\n";
constexpr const char* kUseMainReply =
    "{\"Columns\":null,\"Metadata\":null,\"Rows\":null,\"Message\":\"Switched to database "
    "'main'\",\"RowsAffected\":0,\"Error\":\"\"}\n";

// A server started on a free port in a fresh directory, killed at the end of the test if it
// still runs.
class ServerSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    ASSERT_GT(port_, 0);
    server_ = testing::StartServer(port_, dir_.path());
    ASSERT_NE(server_, nullptr);
  }

  // Returns a client even when the connection failed; the failure is recorded and the test goes
  // on. Each call is a separate connection with its own database selection.
  std::unique_ptr<TcpClient> Connect() {
    auto client = std::make_unique<TcpClient>(port_);
    EXPECT_TRUE(client->connected());
    return client;
  }

  // Inserts a row over TCP, sends `signal` to the server and checks that it ended well and saved
  // the row.
  void ExpectSaveOnStop(int signal) {
    auto client = Connect();
    EXPECT_EQ(client->Ask("{\"query\":\"USE main\"}"), kUseMainReply);
    const auto inserted = client->Ask(
        "{\"query\":\"INSERT INTO users (username, email, is_active) VALUES ('tcp', "
        "'tcp@example.org', true)\"}");
    ASSERT_TRUE(inserted.has_value());
    EXPECT_NE(inserted->find("\"Message\":\"INSERT 1\""), std::string::npos) << *inserted;

    // The connection stays open and idle: the server must end it itself.
    server_->Signal(signal);
    // Wait kills a server that has not ended within its limit, so timed_out is checked first: only
    // without a timeout do the status and the log describe a stop by the signal.
    const ProgramRun run = server_->Wait();
    ASSERT_FALSE(run.timed_out) << run.out;
    // The signal must be handled, not fatal: a program that SIGTERM ends outright would have
    // signaled set and the status 128 + 15 = 143.
    EXPECT_FALSE(run.signaled);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(client->ReadToEnd(), "");

    const std::vector<std::string> logs = LogLines(run.out);
    // Gives the index of the first log line that holds the text, or logs.size() when none does;
    // that is why shutting_down is compared with the size before it is used.
    const auto position = [&](std::string_view text) {
      return std::ranges::find_if(
                 logs,
                 [&](const std::string& line) { return line.find(text) != std::string::npos; }) -
             logs.begin();
    };
    const auto shutting_down = position("msg=\"Shutting down - saving databases...\"");
    ASSERT_LT(shutting_down, static_cast<std::ptrdiff_t>(logs.size())) << run.out;
    EXPECT_GT(position("msg=\"Database saved successfully\" name=main"), shutting_down) << run.out;
    // Besides the log, the table's file itself is read, after the program has ended, to see that
    // the row reached the disk.
    EXPECT_NE(
        ReadFileOrEmpty(dir_ / "databases/main/users/data.json").find("\"username\": \"tcp\""),
        std::string::npos);
  }

  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> server_;
};

TEST_F(ServerSessionTest, RepliesAreExactBytes) {
  auto client = Connect();
  EXPECT_EQ(client->Ask("{\"query\":\"SELECT * FROM products\"}"), kNoSelectionReply);
  EXPECT_EQ(client->Ask("{\"query\":\"USE main\"}"), kUseMainReply);
  // Rows carry their members in key order, whole floats without a fraction.
  EXPECT_EQ(
      client->Ask("{\"query\":\"SELECT * FROM products WHERE id <= 3\"}"),
      "{\"Columns\":[\"id\",\"name\",\"price\",\"in_stock\"],\"Metadata\":[{\"Name\":\"id\","
      "\"Type\":\"INT\"},{\"Name\":\"name\",\"Type\":\"TEXT\"},{\"Name\":\"price\",\"Type\":"
      "\"FLOAT\"},{\"Name\":\"in_stock\",\"Type\":\"BOOL\"}],\"Rows\":[{\"id\":1,\"in_stock\":"
      "true,\"name\":\"Laptop\",\"price\":999.99},{\"id\":2,\"in_stock\":true,\"name\":"
      "\"Mouse\",\"price\":25.5},{\"id\":3,\"in_stock\":true,\"name\":\"Keyboard\",\"price\":"
      "75}],\"Message\":\"Returned 3 rows\",\"RowsAffected\":0,\"Error\":\"\"}\n");
  // A SELECT that matches no row still has its columns and an empty array for Rows; the error and
  // the UPDATE below have null there, as they return no result set.
  EXPECT_EQ(client->Ask("{\"query\":\"SELECT username, age FROM users WHERE id > 100\"}"),
            "{\"Columns\":[\"username\",\"age\"],\"Metadata\":[{\"Name\":\"username\",\"Type\":"
            "\"TEXT\"},{\"Name\":\"age\",\"Type\":\"INT\"}],\"Rows\":[],\"Message\":\"Returned 0 "
            "rows\",\"RowsAffected\":0,\"Error\":\"\"}\n");
  EXPECT_EQ(client->Ask("{\"query\":\"SELECT * FROM nosuch\"}"),
            "{\"Columns\":null,\"Metadata\":null,\"Rows\":null,\"Message\":\"\",\"RowsAffected\":0,"
            "\"Error\":\"planning error: table not found: nosuch\"}\n");
  // An UPDATE reports its count twice, in Message and in RowsAffected, while the full INSERT
  // replies in these tests carry RowsAffected 0.
  EXPECT_EQ(client->Ask("{\"query\":\"UPDATE users SET age = 50 WHERE id <= 2\"}"),
            "{\"Columns\":null,\"Metadata\":null,\"Rows\":null,\"Message\":\"UPDATE 2\","
            "\"RowsAffected\":2,\"Error\":\"\"}\n");
}

// A program learns the id it got, and sends values as parameters that no quote can break out of.
TEST_F(ServerSessionTest, ParametersAndReturningOverTheWire) {
  auto client = Connect();
  EXPECT_EQ(client->Ask("{\"query\":\"USE main\"}"), kUseMainReply);
  // The value holds a single quote, double quotes, a semicolon and a comment marker, and has to
  // come back unchanged as data. The backslashes in the raw string are JSON's own escapes. The id
  // 21 rests on the rows a new server starts with.
  EXPECT_EQ(
      client->Ask(R"({"query":"INSERT INTO users (username, email, is_active) VALUES (?, ?, ?) )"
                  R"(RETURNING id, username","params":["O'Brien \"x\"; --","ob@x.org",true]})"),
      "{\"Columns\":[\"id\",\"username\"],\"Metadata\":[{\"Name\":\"id\",\"Type\":\"INT\"},"
      "{\"Name\":\"username\",\"Type\":\"TEXT\"}],\"Rows\":[{\"id\":21,\"username\":"
      "\"O'Brien \\\"x\\\"; --\"}],\"Message\":\"INSERT 1\",\"RowsAffected\":0,\"Error\":\"\"}\n");
  // Parameters fill the question marks from left to right: the first 1 is added to the age, 25 + 1
  // = 26, and the second picks the row with id 1.
  EXPECT_EQ(
      client->Ask(R"({"query":"UPDATE users SET age = age + ? WHERE id = ? RETURNING age",)"
                  R"("params":[1,1]})"),
      "{\"Columns\":[\"age\"],\"Metadata\":[{\"Name\":\"age\",\"Type\":\"INT\"}],"
      "\"Rows\":[{\"age\":26}],\"Message\":\"UPDATE 1\",\"RowsAffected\":1,\"Error\":\"\"}\n");
  EXPECT_EQ(client->Ask(R"({"query":"SELECT id FROM users WHERE id = ?"})"),
            "{\"Columns\":null,\"Metadata\":null,\"Rows\":null,\"Message\":\"\",\"RowsAffected\":0,"
            "\"Error\":\"parameter error: statement has 1 parameters, but the request sent 0\"}\n");
}

TEST_F(ServerSessionTest, RequestsSplitJoinedOrCapitalisedAndExit) {
  auto client = Connect();
  // Two requests in one packet, the second spelling its member in capitals.
  ASSERT_TRUE(
      client->Send("{\"query\":\"USE main\"}{\"Query\":\"SELECT id FROM users WHERE id = "
                   "1\"}"));
  EXPECT_EQ(client->ReadLine(), kUseMainReply);
  EXPECT_EQ(client->ReadLine(),
            "{\"Columns\":[\"id\"],\"Metadata\":[{\"Name\":\"id\",\"Type\":\"INT\"}],\"Rows\":[{"
            "\"id\":1}],\"Message\":\"Returned 1 rows\",\"RowsAffected\":0,\"Error\":\"\"}\n");
  // One request over several lines and sends, a string holding braces and an escaped quote.
  ASSERT_TRUE(client->Send("{\n  \"QUERY\":"));
  // The end of a request cannot be found by counting braces alone: the }{ stands inside a string,
  // and so does the escaped quote after it. As SQL the value is }{" and matches no user, hence 0
  // rows.
  ASSERT_TRUE(client->Send("\n  \"SELECT id FROM users WHERE username = '}{\\\"'\"\n"));
  ASSERT_TRUE(client->Send("}\n"));
  EXPECT_EQ(client->ReadLine(),
            "{\"Columns\":[\"id\"],\"Metadata\":[{\"Name\":\"id\",\"Type\":\"INT\"}],\"Rows\":[],"
            "\"Message\":\"Returned 0 rows\",\"RowsAffected\":0,\"Error\":\"\"}\n");
  // Not exactly "exit": a statement like any other.
  const auto spaced = client->Ask("{\"query\":\" exit\"}");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_TRUE(spaced->find("\"Error\":\"parse error: ") != std::string::npos) << *spaced;
  // A missing query is an empty statement.
  const auto empty = client->Ask("{\"other\":1}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->find("\"Error\":\"parse error: ") != std::string::npos) << *empty;

  // "exit" closes without a reply; what follows it is never read.
  ASSERT_TRUE(client->Send("{\"query\":\"exit\"}{\"query\":\"USE main\"}"));
  // An empty read to the end shows both: no reply to exit, and none to the USE that came in the
  // same send.
  EXPECT_EQ(client->ReadToEnd(), "");

  auto other = Connect();
  // Two levels of escaping: the C++ literal sends two backslashes, which JSON reads as one, so the
  // statement is \q. It ends the session as exit does.
  ASSERT_TRUE(other->Send("{\"query\":\"\\\\q\"}"));
  EXPECT_EQ(other->ReadToEnd(), "");
}

TEST_F(ServerSessionTest, MalformedRequestIsAnsweredOnceThenClosed) {
  auto client = Connect();
  ASSERT_TRUE(client->Send("hello {\"query\":\"USE main\"}\n"));
  // The error names the h, the first character that cannot start a value. The connection closes
  // after this reply, so the valid request behind it is not answered.
  EXPECT_EQ(client->ReadToEnd(),
            "{\"Columns\":null,\"Metadata\":null,\"Rows\":null,\"Message\":\"\",\"RowsAffected\":0,"
            "\"Error\":\"Invalid request format: invalid character 'h' looking for beginning of "
            "value\"}\n");

  auto not_a_string = Connect();
  ASSERT_TRUE(not_a_string->Send("{\"query\":\"USE main\"} {\"query\":42} {\"query\":\"x\"}"));
  const auto replies = not_a_string->ReadToEnd();
  ASSERT_TRUE(replies.has_value());
  EXPECT_TRUE(replies->starts_with(kUseMainReply)) << *replies;
  // Two lines for three requests: the first is answered, the number 42 where a string belongs
  // gives the error, and the third gets no reply.
  EXPECT_EQ(std::ranges::count(*replies, '\n'), 2) << *replies;
  EXPECT_NE(replies->find("\"Error\":\"Invalid request format: "), std::string::npos) << *replies;

  // A client that leaves in the middle of a request does not take the server down.
  {
    auto leaving = Connect();
    ASSERT_TRUE(leaving->Send("{\"query\":\"USE ma"));
    // Closing just the sending side gives the server an end of input in mid-request while the
    // client can still read.
    leaving->CloseSending();
    EXPECT_NE(leaving->ReadToEnd(), std::nullopt);
  }
  auto after = Connect();
  EXPECT_EQ(after->Ask("{\"query\":\"USE main\"}"), kUseMainReply);
  ASSERT_TRUE(server_->WaitForOutput("error=\"unexpected EOF\"")) << server_->out();
  // The three are hello, the number 42 and the request cut short. The wait above makes sure that
  // the last one is already in the collected log.
  EXPECT_EQ(CountLogs(server_->out(), "msg=\"decode error\""), 3) << server_->out();
}

TEST_F(ServerSessionTest, ConnectionsShareDatabasesButNotSelections) {
  auto a = Connect();
  auto b = Connect();
  EXPECT_EQ(a->Ask("{\"query\":\"USE main\"}"), kUseMainReply);
  EXPECT_EQ(b->Ask("{\"query\":\"SELECT id FROM users\"}"), kNoSelectionReply);
  EXPECT_EQ(b->Ask("{\"query\":\"USE main\"}"), kUseMainReply);
  EXPECT_EQ(a->Ask("{\"query\":\"INSERT INTO users (username, email, is_active) VALUES ('ann', "
                   "'ann@example.org', false)\"}"),
            "{\"Columns\":null,\"Metadata\":null,\"Rows\":null,\"Message\":\"INSERT 1\","
            "\"RowsAffected\":0,\"Error\":\"\"}\n");
  EXPECT_EQ(b->Ask("{\"query\":\"SELECT id, username FROM users WHERE username = 'ann'\"}"),
            "{\"Columns\":[\"id\",\"username\"],\"Metadata\":[{\"Name\":\"id\",\"Type\":\"INT\"},{"
            "\"Name\":\"username\",\"Type\":\"TEXT\"}],\"Rows\":[{\"id\":21,\"username\":\"ann\"}],"
            "\"Message\":\"Returned 1 rows\",\"RowsAffected\":0,\"Error\":\"\"}\n");
}

TEST_F(ServerSessionTest, ASecondServerOnTheSamePortExitsWithOne) {
  // Started through RunKelvane, since StartServer would report a test failure for a server that
  // does not come to listen.
  const ProgramRun second = RunKelvane({"-server", "-port", std::to_string(port_)}, dir_.path());
  ASSERT_FALSE(second.timed_out);
  EXPECT_EQ(second.exit_status, 1) << second.err;
  const std::vector<std::string> logs = LogLines(second.out);
  const auto bind_failure = std::ranges::find_if(logs, [&](const std::string& line) {
    // The part up to "server.cpp:" and the end of the line are compared, which leaves the source
    // line number open.
    return line.find(fmt::format("level=ERROR source=src/server/server.cpp:")) !=
               std::string::npos &&
           line.ends_with(fmt::format("msg=\"Failed to bind to port\" port={} error=\"listen tcp "
                                      ":{}: bind: address already in use\"",
                                      port_, port_));
  });
  EXPECT_NE(bind_failure, logs.end()) << second.out;
  EXPECT_EQ(CountLogs(second.out, "msg=\"Shutting down - saving databases...\""), 1);

  // The first server is unaffected.
  auto client = Connect();
  EXPECT_EQ(client->Ask("{\"query\":\"USE main\"}"), kUseMainReply);
}

TEST_F(ServerSessionTest, SigtermSavesWhatWasInsertedOverTcp) { ExpectSaveOnStop(SIGTERM); }

}  // namespace
}  // namespace kelvane
