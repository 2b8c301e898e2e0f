// Journalled databases through the engine: changes that no save wrote come back on the next USE,
// a torn or damaged last record is left out, a checkpoint stopped at any step recovers exactly,
// failed journal writes and flushes fail their statement and keep memory and disk in agreement,
// and renamed or dropped databases behave as their connections expect.
//
// A "crash" here is a registry that goes without saving: its journal files stay as they were
// written, as they do when the process is killed.

#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "storage/checkpoint.h"
#include "storage/durability.h"
#include "storage/journal_files.h"
#include "storage/journal_test_util.h"
#include "storage/registry.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace kelvane::engine {
namespace {

namespace fs = std::filesystem;
using kelvane::testing::ReadFileOrEmpty;
using kelvane::testing::ScopedLogCapture;
using kelvane::testing::TempDir;
using storage::CheckpointStep;
using storage::DurabilityOptions;
using storage::Registry;
using storage::SyncMode;
using storage::testing::StateOf;

DurabilityOptions Mode(SyncMode sync) { return DurabilityOptions{.sync = sync}; }

// Runs `sql`, which must succeed, and returns its message.
std::string Must(Engine& engine, std::string_view sql) {
  auto result = engine.Execute(sql);
  EXPECT_TRUE(result.has_value()) << sql << ": " << result.error().message();
  return result ? result->message : "";
}

// Runs `sql`, which must fail, and returns its error.
std::string Err(Engine& engine, std::string_view sql) {
  auto result = engine.Execute(sql);
  EXPECT_FALSE(result.has_value()) << sql << " succeeded: " << result->message;
  return result ? "" : result.error().message();
}

// The state of database `name` as a registry over `base` recovers it.
std::string Recovered(const fs::path& base, const std::string& name,
                      SyncMode sync = SyncMode::kFull) {
  Registry registry(base.string(), Mode(sync));
  auto database = registry.Get(name);
  EXPECT_TRUE(database.has_value()) << database.error().message();
  return database ? StateOf(**database) : "";
}

// Changes to both tables: inserts (auto-increment ids), updates, deletes.
const std::vector<std::string> kChanges = {
    "INSERT INTO items (name, score) VALUES ('ann', 1.5)",
    "UPDATE items SET note = 'x', score = 7 WHERE id = 2",
    "DELETE FROM items WHERE id = 1",
    "INSERT INTO tags (name, flag) VALUES ('red', true)",
    "INSERT INTO items (name) VALUES ('bo')",
    "DELETE FROM tags WHERE id <= 2",
    "UPDATE tags SET note = 'late' WHERE name = 'red'",
};

class JournalRecoveryTest : public ::testing::Test {
 protected:
  JournalRecoveryTest() : base_(dir_ / "databases") {
    storage::testing::WriteItemsDatabase(base_, "shop", {"items", "tags"}, 3);
    files_before_ = kelvane::testing::FilesUnder(base_ / "shop");
  }

  TempDir dir_;
  fs::path base_;
  std::map<std::string, std::string> files_before_;
};

class JournalRecoveryModeTest : public JournalRecoveryTest,
                                public ::testing::WithParamInterface<SyncMode> {};

TEST_P(JournalRecoveryModeTest, ChangesNoSaveWroteComeBackOnTheNextUse) {
  std::string expected;
  {
    Registry registry(base_.string(), Mode(GetParam()));
    Engine engine(nullptr, &registry);
    Must(engine, "USE shop");
    for (const std::string& sql : kChanges) Must(engine, sql);
    expected = StateOf(*registry.Get("shop").value());
  }
  // Nothing was saved: the table files are as they were, beside the journal.
  std::map<std::string, std::string> files_after = kelvane::testing::FilesUnder(base_ / "shop");
  for (const auto& [file, content] : files_before_) EXPECT_EQ(files_after[file], content) << file;
  EXPECT_TRUE(files_after.contains("journal-000001.jsonl"));
  ScopedLogCapture logs;
  EXPECT_EQ(Recovered(base_, "shop", GetParam()), expected);
  const auto replayed = logs.EventsWithMessage("journal replayed");
  ASSERT_EQ(replayed.size(), 1u);
  EXPECT_EQ(replayed[0].level, log::Level::kInfo);
  EXPECT_EQ(replayed[0].Attr("name"), "shop");
  EXPECT_EQ(replayed[0].Attr("records"), "#" + std::to_string(kChanges.size()));
  EXPECT_NE(replayed[0].Attr("duration_ms"), "<absent>");

  // Recovered again (the first recovery saved nothing either): the same state, no change twice.
  EXPECT_EQ(Recovered(base_, "shop", GetParam()), expected);
  // A clean end folds the journal into the files and removes it.
  {
    Registry registry(base_.string(), Mode(GetParam()));
    ASSERT_TRUE(registry.Get("shop").has_value());
    EXPECT_TRUE(registry.SaveAll());
  }
  for (const auto& entry : fs::directory_iterator(base_ / "shop")) {
    EXPECT_TRUE(entry.is_directory() || entry.path().filename() == "meta.json") << entry.path();
  }
  EXPECT_EQ(Recovered(base_, "shop", SyncMode::kOff), expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, JournalRecoveryModeTest,
                         ::testing::Values(SyncMode::kNormal, SyncMode::kFull),
                         [](const auto& info) { return std::string(SyncModeName(info.param)); });

// Table statements change the files at once; the changes around them come back exactly, none
// replayed into a table of the same name that replaced a dropped one, or over a table's files
// rewritten by the statement.
TEST_F(JournalRecoveryTest, ChangesAroundTableStatementsRecoverExactly) {
  const std::vector<std::string> statements = {
      "INSERT INTO items (name, score) VALUES ('ann', 1.5)",
      "CREATE INDEX items_name ON items (name)",
      "CREATE INDEX items_score ON items (score)",
      "DELETE FROM tags WHERE id = 1",
      "DROP TABLE tags",
      "CREATE TABLE tags (id INT PRIMARY KEY AUTO_INCREMENT, name TEXT)",
      "INSERT INTO tags (name) VALUES ('fresh')",
      "UPDATE items SET note = 'kept' WHERE id = 2",
      "ALTER TABLE items DROP COLUMN note",
      "INSERT INTO items (name) VALUES ('after drop')",
      "ALTER TABLE items ADD COLUMN extra INT",
      "UPDATE items SET extra = 5 WHERE name = 'ann'",
      "ALTER TABLE items RENAME TO goods",
      "DROP INDEX items_score",
      "DELETE FROM goods WHERE id = 3",
      "INSERT INTO goods (name, extra) VALUES ('last', 9)",
      "CREATE INDEX goods_extra ON goods (extra)",
      "UPDATE goods SET extra = 10 WHERE extra = 9",
  };
  std::string expected;
  {
    Registry registry(base_.string(), Mode(SyncMode::kFull));
    Engine engine(nullptr, &registry);
    Must(engine, "USE shop");
    for (const std::string& sql : statements) Must(engine, sql);
    expected = StateOf(*registry.Get("shop").value());
  }
  EXPECT_NE(expected.find("fresh"), std::string::npos);
  EXPECT_NE(expected.find("index items_name(name) index goods_extra(extra)"), std::string::npos);
  EXPECT_EQ(Recovered(base_, "shop"), expected);
  EXPECT_EQ(Recovered(base_, "shop"), expected);
}

// A sequence set by ALTER TABLE, raised or lowered, is what recovery gives back, with the
// numbers that inserts drew after it: the records replayed never carry an older sequence.
TEST_F(JournalRecoveryTest, SequencesSetByAlterTableRecoverExactly) {
  std::string expected;
  {
    Registry registry(base_.string(), Mode(SyncMode::kFull));
    Engine engine(nullptr, &registry);
    Must(engine, "USE shop");
    for (const char* sql :
         {"INSERT INTO items (name) VALUES ('a')", "ALTER TABLE items AUTO_INCREMENT = 100",
          "INSERT INTO items (name) VALUES ('b')", "DELETE FROM items WHERE name = 'b'",
          "ALTER TABLE items AUTO_INCREMENT = 50", "INSERT INTO items (name) VALUES ('c')",
          "INSERT INTO tags (name) VALUES ('t')", "ALTER TABLE tags AUTO_INCREMENT = -2"}) {
      Must(engine, sql);
    }
    auto result = engine.Execute("SELECT id FROM items WHERE name = 'c'");
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->rows->size(), 1u);
    EXPECT_EQ((*result->rows)[0][0].AsInt(), 50);
    expected = StateOf(*registry.Get("shop").value());
  }
  EXPECT_NE(expected.find("items last_insert_id=50\n"), std::string::npos) << expected;
  EXPECT_NE(expected.find("tags last_insert_id=-3\n"), std::string::npos) << expected;
  EXPECT_EQ(Recovered(base_, "shop"), expected);
  EXPECT_EQ(Recovered(base_, "shop"), expected);
}

TEST_F(JournalRecoveryTest, ATornOrDamagedLastRecordIsLeftOutAndTheJournalGoesOn) {
  struct Case {
    const char* name;
    // Damages the journal's text, whose last line is the last record.
    void (*damage)(std::string* text);
  };
  const Case cases[] = {
      {"torn: the crash came before the line's end",
       [](std::string* text) { text->resize(text->size() - 12); }},
      {"torn: only the line feed is missing", [](std::string* text) { text->pop_back(); }},
      {"damaged: one byte changed inside the record",
       [](std::string* text) {
         const std::size_t last = text->rfind('\n', text->size() - 2) + 1;
         (*text)[last + 15] ^= 0x01;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const fs::path base = dir / "databases";
    storage::testing::WriteItemsDatabase(base, "shop", {"items", "tags"}, 3);
    std::string before_last;
    {
      Registry registry(base.string(), Mode(SyncMode::kFull));
      Engine engine(nullptr, &registry);
      Must(engine, "USE shop");
      for (std::size_t i = 0; i + 1 < kChanges.size(); ++i) Must(engine, kChanges[i]);
      before_last = StateOf(*registry.Get("shop").value());
      Must(engine, kChanges.back());
    }
    const std::string journal = storage::JournalPath((base / "shop").string(), 1);
    std::string text = ReadFileOrEmpty(journal);
    ASSERT_FALSE(text.empty());
    c.damage(&text);
    kelvane::testing::WriteFileOrDie(journal, text);

    std::string after_more;
    {
      ScopedLogCapture logs;
      Registry registry(base.string(), Mode(SyncMode::kFull));
      Engine engine(nullptr, &registry);
      Must(engine, "USE shop");
      EXPECT_EQ(StateOf(*registry.Get("shop").value()), before_last);
      const auto dropped = logs.EventsWithMessage("journal tail dropped");
      ASSERT_EQ(dropped.size(), 1u);
      EXPECT_EQ(dropped[0].level, log::Level::kWarn);
      EXPECT_EQ(dropped[0].Attr("path"), journal);
      // The records that follow are written after the last whole one, and read back.
      Must(engine, "INSERT INTO tags (name) VALUES ('after')");
      after_more = StateOf(*registry.Get("shop").value());
    }
    EXPECT_NE(after_more, before_last);
    EXPECT_EQ(Recovered(base, "shop"), after_more);
  }
}

// Every step of a checkpoint, taken as the moment of a crash: a copy of the directory then must
// recover the state of that moment. Changes made while the checkpoint runs, one before the
// snapshots (which they are in, and whose record is in the new journal generation too) and one
// after them (in the journal alone), must be applied exactly once.
TEST_F(JournalRecoveryTest, ACrashAtEachStepOfACheckpointRecoversExactly) {
  Registry registry(base_.string(), Mode(SyncMode::kFull));
  Engine engine(nullptr, &registry);
  Must(engine, "USE shop");
  for (const std::string& sql : kChanges) Must(engine, sql);
  std::shared_ptr<storage::Database> database = registry.Get("shop").value();

  struct Moment {
    CheckpointStep step;
    fs::path copy;
    std::string state;
  };
  std::vector<Moment> moments;
  database->durability->SetCheckpointHookForTesting([&](CheckpointStep step) {
    Moment& moment = moments.emplace_back();
    moment.step = step;
    moment.copy = dir_ / ("crash-" + std::to_string(moments.size()));
    fs::copy(base_, moment.copy, fs::copy_options::recursive);
    moment.state = StateOf(*database);
    if (step == CheckpointStep::kRotated)
      Must(engine, "INSERT INTO items (name) VALUES ('during')");
    if (step == CheckpointStep::kWritten) Must(engine, "DELETE FROM tags WHERE name = 'red'");
  });
  ASSERT_TRUE(database->durability->Checkpoint().has_value());
  database->durability->SetCheckpointHookForTesting({});
  const std::vector<CheckpointStep> steps = {
      CheckpointStep::kRotated,    CheckpointStep::kWritten,     CheckpointStep::kCommitted,
      CheckpointStep::kTableMoved, CheckpointStep::kTableMoved,  CheckpointStep::kMoved,
      CheckpointStep::kCompleted,  CheckpointStep::kSpentRemoved};
  ASSERT_EQ(moments.size(), steps.size());
  for (std::size_t i = 0; i < moments.size(); ++i) {
    SCOPED_TRACE("crash at step " + std::to_string(i));
    EXPECT_EQ(moments[i].step, steps[i]);
    EXPECT_EQ(Recovered(moments[i].copy, "shop"), moments[i].state);
  }
  // The two changes made during the checkpoint are in the last moments' state.
  EXPECT_NE(moments.back().state.find("name=string:during"), std::string::npos);
  EXPECT_EQ(moments.back().state.find("name=string:red"), std::string::npos);

  // And the database goes on: a change after the checkpoint, recovered over its files.
  Must(engine, "UPDATE items SET note = 'after' WHERE name = 'during'");
  const std::string state = StateOf(*database);
  fs::copy(base_, dir_ / "after", fs::copy_options::recursive);
  EXPECT_EQ(Recovered(dir_ / "after", "shop"), state);
}

// A journal write that fails (the disk is full) fails its statement and changes nothing; the
// journal, unable to cut its file back, refuses changes until a checkpoint has succeeded.
TEST_F(JournalRecoveryTest, AFailedJournalWriteFailsTheStatementAndKeepsMemoryAsItWas) {
  Registry registry(base_.string(), Mode(SyncMode::kFull));
  Engine engine(nullptr, &registry);
  Must(engine, "USE shop");
  std::shared_ptr<storage::Database> database = registry.Get("shop").value();
  // Held until the test lets it go, so that the refusal can be seen before the checkpoint that
  // the failure asks for ends it.
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool gate_open = false;
  database->durability->SetCheckpointHookForTesting([&](CheckpointStep) {
    std::unique_lock lock(gate_mutex);
    gate_changed.wait(lock, [&] { return gate_open; });
  });
  const std::string before = StateOf(*database);
  const std::string journal = storage::JournalPath((base_ / "shop").string(), 1);
  fs::create_symlink("/dev/full", journal);

  const std::string written_error =
      "execution error: journal write failed: write " + journal + ": no space left on device";
  EXPECT_EQ(Err(engine, "INSERT INTO items (name) VALUES ('lost')"), written_error);
  // As with any refused insert, its number stays used up; the rows are as they were.
  std::string expected = before;
  expected.replace(expected.find("items last_insert_id=3"), 22, "items last_insert_id=4");
  EXPECT_EQ(StateOf(*database), expected);
  EXPECT_EQ(Err(engine, "UPDATE items SET score = 2 WHERE id = 3"),
            "execution error: database 'shop' refuses changes until a checkpoint succeeds: "
            "journal write failed: write " +
                journal + ": no space left on device");
  EXPECT_EQ(Must(engine, "SELECT * FROM items"), "Returned 3 rows");
  EXPECT_EQ(StateOf(*database), expected);

  fs::remove(journal);
  {
    std::lock_guard lock(gate_mutex);
    gate_open = true;
  }
  gate_changed.notify_all();
  // The checkpoint the failure asked for ends the refusal.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool inserted = false;
  while (!inserted && std::chrono::steady_clock::now() < deadline) {
    inserted = engine.Execute("INSERT INTO items (name) VALUES ('kept')").has_value();
    if (!inserted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(inserted);
  const std::string after = StateOf(*database);
  EXPECT_EQ(after.find("lost"), std::string::npos);
  fs::copy(base_, dir_ / "copy", fs::copy_options::recursive);
  EXPECT_EQ(Recovered(dir_ / "copy", "shop"), after);
}

// A flush that fails under full: the change it had to cover is taken back and its statement
// fails; reads go on, changes are refused until a checkpoint succeeds.
TEST_F(JournalRecoveryTest, AFailedFlushUnderFullRefusesChangesUntilACheckpoint) {
  Registry registry(base_.string(), Mode(SyncMode::kFull));
  Engine engine(nullptr, &registry);
  Must(engine, "USE shop");
  std::shared_ptr<storage::Database> database = registry.Get("shop").value();
  Must(engine, "INSERT INTO items (name) VALUES ('first')");
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool gate_open = false;
  database->durability->SetCheckpointHookForTesting([&](CheckpointStep) {
    std::unique_lock lock(gate_mutex);
    gate_changed.wait(lock, [&] { return gate_open; });
  });
  const std::string before = StateOf(*database);
  const std::string journal = storage::JournalPath((base_ / "shop").string(), 1);

  database->durability->journal().FailNextFlushForTesting(EIO);
  EXPECT_EQ(Err(engine, "DELETE FROM items WHERE id <= 2"),
            "execution error: journal flush failed: sync " + journal + ": input/output error");
  EXPECT_EQ(StateOf(*database), before);
  const std::string refused =
      "execution error: database 'shop' refuses changes until a "
      "checkpoint succeeds: journal flush failed: sync " +
      journal + ": input/output error";
  EXPECT_EQ(Err(engine, "INSERT INTO tags (name) VALUES ('no')"), refused);
  EXPECT_EQ(Must(engine, "SELECT * FROM items"), "Returned 4 rows");

  {
    std::lock_guard lock(gate_mutex);
    gate_open = true;
  }
  gate_changed.notify_all();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool inserted = false;
  while (!inserted && std::chrono::steady_clock::now() < deadline) {
    inserted = engine.Execute("INSERT INTO tags (name) VALUES ('yes')").has_value();
    if (!inserted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(inserted);
  const std::string after = StateOf(*database);
  fs::copy(base_, dir_ / "copy", fs::copy_options::recursive);
  EXPECT_EQ(Recovered(dir_ / "copy", "shop"), after);
}

// Connections that had a database selected go on with it after another renamed it (journalled
// and saved under the new name); after a drop, their changes fail and change nothing.
TEST_F(JournalRecoveryTest, RenamedDatabasesGoOnAndDroppedOnesRefuseChanges) {
  std::string expected;
  {
    Registry registry(base_.string(), Mode(SyncMode::kFull));
    Engine a(nullptr, &registry);
    Engine b(nullptr, &registry);
    Must(a, "USE shop");
    Must(b, "USE shop");
    Must(b, "INSERT INTO items (name) VALUES ('before')");
    EXPECT_EQ(Must(a, "ALTER DATABASE shop RENAME TO store"),
              "Database renamed from 'shop' to 'store'");
    EXPECT_FALSE(fs::exists(base_ / "shop"));
    EXPECT_EQ(Must(b, "INSERT INTO items (name) VALUES ('after')"), "INSERT 1");
    EXPECT_EQ(Must(b, "UPDATE tags SET note = 'moved'"), "UPDATE 3");
    // The same object, under its new name, for a connection that selects it now.
    Must(a, "USE store");
    EXPECT_EQ(Must(a, "SELECT name FROM items WHERE name = 'after'"), "Returned 1 rows");
    EXPECT_FALSE(fs::exists(base_ / "shop"));
    EXPECT_TRUE(fs::exists(storage::JournalPath((base_ / "store").string(), 2)));
    expected = StateOf(*registry.Get("store").value());
  }
  EXPECT_FALSE(fs::exists(base_ / "shop"));
  EXPECT_EQ(Recovered(base_, "store"), expected);

  Registry registry(base_.string(), Mode(SyncMode::kFull));
  Engine a(nullptr, &registry);
  Engine b(nullptr, &registry);
  Must(a, "USE store");
  Must(b, "USE store");
  EXPECT_EQ(Must(a, "DROP DATABASE store"), "Database 'store' dropped");
  const std::string dropped = "execution error: database 'store' has been dropped";
  EXPECT_EQ(Err(b, "INSERT INTO items (name) VALUES ('gone')"), dropped);
  EXPECT_EQ(Err(b, "UPDATE items SET note = 'gone'"), dropped);
  // Also a change that would match no row.
  EXPECT_EQ(Err(b, "DELETE FROM items WHERE id = 999"), dropped);
  EXPECT_EQ(Must(b, "SELECT name FROM items WHERE name = 'gone'"), "Returned 0 rows");
  EXPECT_FALSE(fs::exists(base_ / "store"));
}

}  // namespace
}  // namespace kelvane::engine
