// The journal's promise, tried on the real program: a server under several writer connections
// (inserts, updates and deletes on two tables with auto-increment ids, a journal bound small
// enough that checkpoints run all the time) is killed with SIGKILL at random moments, again and
// again. After each kill the database recovers with every acknowledged change, nothing doubled,
// its unique indexes built and its auto-increment sequence above every id; a change whose reply
// never came may be there or not, but whole.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/program.h"
#include "e2e/tcp_client.h"
#include "storage/journal_test_util.h"
#include "storage/registry.h"
#include "testing/temp_dir.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using storage::SyncMode;
using testing::ChildProcess;
using testing::TcpClient;
using testing::TempDir;

// The sanitizers' build runs some ten times slower: fewer kills there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kKills = 3;
#else
constexpr int kKills = 10;
#endif
constexpr int kWriters = 4;
const std::vector<std::string> kTables = {"a", "b"};

// What one writer knows of one of its rows: its score, or that it is gone; and, for the last
// change whose reply never came, the other state the row may be in.
struct Known {
  std::optional<double> score;  // nullopt: deleted (or never inserted)
  bool uncertain = false;
  std::optional<double> other;  // the state had the unanswered change not happened (or happened)
};

// One writer's rows, by table and name.
using Model = std::map<std::pair<std::string, std::string>, Known>;

std::string Request(const std::string& sql) { return "{\"query\":\"" + sql + "\"}"; }

// Changes rows through its own connection until the connection ends; every change is recorded in
// `model` as certain when its reply came, uncertain when the connection ended first.
void Write(int port, int writer, int cycle, unsigned seed, Model* model, int* acknowledged) {
  TcpClient client(port);
  if (!client.connected()) return;
  const std::optional<std::string> used = client.Ask(Request("USE crash"));
  if (!used || used->find("Switched to database") == std::string::npos) return;
  std::mt19937 random(seed);
  for (int n = 0;; ++n) {
    std::vector<std::pair<std::string, std::string>> live;
    for (const auto& [key, known] : *model) {
      if (known.score && !known.uncertain) live.push_back(key);
    }
    const std::string& table = kTables[random() % kTables.size()];
    const unsigned choice = random() % 10;
    std::string sql;
    std::string done;
    std::pair<std::string, std::string> key;
    std::optional<double> after;
    if (live.size() < 8 || choice < 5) {
      key = {table,
             "w" + std::to_string(writer) + "c" + std::to_string(cycle) + "n" + std::to_string(n)};
      after = static_cast<double>(random() % 1000);
      sql = "INSERT INTO " + key.first + " (name, score) VALUES ('" + key.second + "', " +
            std::to_string(static_cast<int>(*after)) + ")";
      done = "INSERT 1";
    } else {
      key = live[random() % live.size()];
      if (choice < 8) {
        after = static_cast<double>(random() % 1000);
        sql = "UPDATE " + key.first + " SET score = " + std::to_string(static_cast<int>(*after)) +
              " WHERE name = '" + key.second + "'";
        done = "UPDATE 1";
      } else {
        sql = "DELETE FROM " + key.first + " WHERE name = '" + key.second + "'";
        done = "DELETE 1";
      }
    }
    Known& known = (*model)[key];
    const std::optional<double> before = known.score;
    const std::optional<std::string> reply = client.Ask(Request(sql));
    if (!reply || reply->empty()) {
      known = Known{after, true, before};
      return;
    }
    EXPECT_NE(reply->find("\"Message\":\"" + done + "\""), std::string::npos)
        << sql << ": " << *reply;
    known = Known{after, false, std::nullopt};
    ++*acknowledged;
  }
}

// Recovers the database as the program would and checks it against the writers' models, which
// it then settles (an uncertain change takes the state found).
void CheckRecovered(const fs::path& base, SyncMode sync, std::vector<Model>* models) {
  storage::Registry registry(base.string(), storage::DurabilityOptions{.sync = sync});
  auto database = registry.Get("crash");
  ASSERT_TRUE(database.has_value()) << database.error().message();
  std::map<std::pair<std::string, std::string>, double> found;
  for (const std::string& name : kTables) {
    std::shared_ptr<storage::Table> table = (*database)->FindTable(name);
    ASSERT_NE(table, nullptr);
    std::shared_lock lock(table->mutex());
    const std::size_t id_slot = 0;
    const std::size_t name_slot = 1;
    const std::size_t score_slot = 2;
    ASSERT_EQ(table->slot_name(name_slot), "name");
    std::set<std::int64_t> ids;
    std::int64_t largest = 0;
    table->ForEachRowUnsafe([&](storage::RowId id) {
      const value::Value row_id = table->CellUnsafe(id, id_slot).ToValue();
      const value::Value row_name = table->CellUnsafe(id, name_slot).ToValue();
      const value::Value score = table->CellUnsafe(id, score_slot).ToValue();
      ASSERT_TRUE(row_id.is_int() && row_name.is_string());
      EXPECT_TRUE(ids.insert(row_id.AsInt()).second) << "id " << row_id.AsInt() << " twice";
      largest = std::max(largest, row_id.AsInt());
      const bool fresh =
          found
              .emplace(std::pair{name, row_name.AsString()},
                       score.is_null() ? -1
                                       : (score.is_float() ? score.AsFloat()
                                                           : static_cast<double>(score.AsInt())))
              .second;
      EXPECT_TRUE(fresh) << "row " << row_name.AsString() << " twice";
    });
    EXPECT_GE(table->LastInsertIdUnsafe(), largest) << name;
  }
  std::size_t modelled = 0;
  for (Model& model : *models) {
    for (auto& [key, known] : model) {
      auto it = found.find(key);
      const std::optional<double> actual =
          it == found.end() ? std::nullopt : std::optional<double>(it->second);
      if (actual) ++modelled;
      if (known.uncertain) {
        EXPECT_TRUE(actual == known.score || actual == known.other)
            << key.first << "." << key.second << " is in neither state";
        known = Known{actual, false, std::nullopt};
      } else {
        EXPECT_EQ(actual, known.score) << key.first << "." << key.second;
      }
    }
  }
  // The 3 rows each table began with belong to no writer.
  EXPECT_EQ(found.size(), modelled + 3 * kTables.size());
}

// Whether the directory shows a checkpoint under way: temporary files written, or a journal
// generation begun while the spent one is still there.
bool CheckpointUnderWay(const fs::path& directory) {
  int journals = 0;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".tmp")) return true;
    if (name.starts_with("journal-")) ++journals;
  }
  return journals > 1;
}

class JournalCrashTest : public ::testing::TestWithParam<SyncMode> {};

TEST_P(JournalCrashTest, EveryAcknowledgedChangeSurvivesAKillAtAnyMoment) {
  const TempDir dir;
  const fs::path base = dir / "databases";
  storage::testing::WriteItemsDatabase(base, "crash", kTables, 3);
  const std::string mode(storage::SyncModeName(GetParam()));
  std::vector<Model> models(kWriters);
  std::mt19937 random(std::random_device{}());
  int acknowledged = 0;
  int checkpoints = 0;
  int kills_in_checkpoint = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const int port = testing::FreePort();
    auto server = testing::StartServer(
        port, dir.path(),
        {"-seq", "", "-sync", mode, "-journal-max-bytes", "6000", "-log-level", "info"});
    ASSERT_NE(server, nullptr);
    std::vector<int> counts(kWriters, 0);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back(Write, port, w, kill, static_cast<unsigned>(random()), &models[w],
                           &counts[w]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 500));
    server->Signal(SIGKILL);
    const testing::ProgramRun run = server->Wait();
    EXPECT_TRUE(run.signaled);
    for (std::thread& writer : writers) writer.join();
    for (const int count : counts) acknowledged += count;
    for (const std::string& line : testing::Lines(run.out)) {
      if (line.find("msg=\"Database saved successfully\"") != std::string::npos) ++checkpoints;
    }
    if (CheckpointUnderWay(base / "crash")) ++kills_in_checkpoint;
    CheckRecovered(base, GetParam(), &models);
    if (HasFatalFailure()) return;
  }
  // A clean end after the last kill leaves the files alone, holding everything.
  {
    const int port = testing::FreePort();
    auto server = testing::StartServer(port, dir.path(), {"-seq", "", "-sync", mode});
    ASSERT_NE(server, nullptr);
    TcpClient client(port);
    ASSERT_TRUE(client.Ask(Request("USE crash")).has_value());
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait().exit_status, 0);
  }
  for (const auto& entry : fs::directory_iterator(base / "crash")) {
    EXPECT_TRUE(entry.is_directory() || entry.path().filename() == "meta.json") << entry.path();
  }
  CheckRecovered(base, SyncMode::kOff, &models);
  EXPECT_GT(acknowledged, kKills);
  std::printf(
      "%d kills under %s (%d during a checkpoint), %d checkpoints, "
      "%d changes acknowledged\n",
      kKills, mode.c_str(), kills_in_checkpoint, checkpoints, acknowledged);
  RecordProperty("kills", kKills);
  RecordProperty("kills_during_checkpoints", kills_in_checkpoint);
  RecordProperty("checkpoints", checkpoints);
  RecordProperty("acknowledged", acknowledged);
}

// A journal that reaches the file size limit (ulimit -f): the insert that cannot be written fails
// with the cause, and the ones before it are answered; memory holds exactly the answered rows,
// and so does the database recovered after a kill.
TEST(JournalFileSizeLimitTest, AWriteOverTheLimitFailsItsStatementAndMemoryAgreesWithDisk) {
  const TempDir dir;
  const fs::path base = dir / "databases";
  storage::testing::WriteItemsDatabase(base, "lim", {"items"}, 3);
  // No sample database to write at start, which the limit would refuse.
  testing::WriteFileOrDie(base / "main" / "meta.json", R"({"name": "main", "version": 1})");
  const int port = testing::FreePort();
  auto server = ChildProcess::Start(
      "/bin/bash",
      {"-c", "ulimit -f 8 && exec \"$0\" \"$@\"", testing::KelvaneBinary(), "-server", "-port",
       std::to_string(port), "-seq", "", "-sync", "full", "-log-level", "info"},
      dir.path());
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(server->WaitForOutput("msg=\"Running on port\"")) << server->out();
  TcpClient client(port);
  ASSERT_TRUE(client.connected());
  ASSERT_NE(client.Ask(Request("USE lim"))->find("Switched to database"), std::string::npos);
  int answered = 0;
  std::string failure;
  while (answered < 1000) {
    const std::optional<std::string> reply = client.Ask(
        Request("INSERT INTO items (name) VALUES ('row" + std::to_string(answered) + "')"));
    ASSERT_TRUE(reply.has_value());
    if (reply->find("\"Message\":\"INSERT 1\"") == std::string::npos) {
      failure = *reply;
      break;
    }
    ++answered;
  }
  // 8 KiB of records of some 150 bytes each.
  EXPECT_GT(answered, 20);
  EXPECT_NE(failure.find("\"Error\":\"execution error: journal write failed: write "
                         "databases/lim/journal-000001.jsonl: file too large\""),
            std::string::npos)
      << failure;
  // Reads go on, and memory holds the answered rows alone.
  const std::optional<std::string> rows = client.Ask(Request("SELECT id FROM items"));
  ASSERT_TRUE(rows.has_value());
  EXPECT_NE(rows->find("\"Message\":\"Returned " + std::to_string(3 + answered) + " rows\""),
            std::string::npos)
      << *rows;
  server->Signal(SIGKILL);
  (void)server->Wait();

  storage::Registry registry(base.string(), storage::DurabilityOptions{.sync = SyncMode::kFull});
  auto database = registry.Get("lim");
  ASSERT_TRUE(database.has_value()) << database.error().message();
  std::shared_ptr<storage::Table> table = (*database)->FindTable("items");
  std::shared_lock lock(table->mutex());
  EXPECT_EQ(table->RowCountUnsafe(), static_cast<std::size_t>(3 + answered));
  std::set<std::string> names;
  table->ForEachRowUnsafe(
      [&](storage::RowId id) { names.insert(table->CellUnsafe(id, 1).ToValue().AsString()); });
  for (int i = 0; i < answered; ++i) EXPECT_TRUE(names.contains("row" + std::to_string(i))) << i;
  EXPECT_FALSE(names.contains("row" + std::to_string(answered)));
}

INSTANTIATE_TEST_SUITE_P(Modes, JournalCrashTest,
                         ::testing::Values(SyncMode::kNormal, SyncMode::kFull),
                         [](const auto& info) {
                           return std::string(storage::SyncModeName(info.param));
                         });

}  // namespace
}  // namespace kelvane
