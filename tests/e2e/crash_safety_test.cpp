// Killing the real program with SIGKILL while it saves a database of a few hundred thousand rows:
// whatever the moment, each file on disk is either its old or its new complete version, and the
// database loads.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/generator.h"
#include "e2e/program.h"
#include "engine/engine.h"
#include "storage/registry.h"
#include "testing/temp_dir.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::ChildProcess;
using testing::ProgramRun;
using testing::ReadFileOrEmpty;
using testing::TempDir;
using testing::WriteFileOrDie;

// 200,000 rows; a tenth of that, and fewer kills, in the sanitizers' unoptimised build, which
// loads and saves some twenty times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::int64_t kUsers = 2'000;
constexpr int kKills = 6;
#else
constexpr std::int64_t kUsers = 20'000;
constexpr int kKills = 10;
#endif
constexpr std::int64_t kOrders = kUsers * 9;

// The files of the database `big`, relative to the catalogue directory.
const std::vector<std::string> kFiles = {"big/meta.json", "big/users/meta.json",
                                         "big/users/data.json", "big/orders/meta.json",
                                         "big/orders/data.json"};

// Changes to both tables, ending with a statement whose reply marks that all of them ran.
constexpr const char* kChanges =
    "USE big\n"
    "DELETE FROM orders WHERE id <= 10\n"
    "INSERT INTO users (name, age, score, active, city) VALUES ('crash', 30, 1.5, true, 'Oslo')\n"
    "UPDATE users SET city = 'Moved' WHERE id = 1\n";
constexpr const char* kChangesDone = "UPDATE 1\n";

std::map<std::string, std::string> ReadFiles(const fs::path& base) {
  std::map<std::string, std::string> contents;
  for (const std::string& file : kFiles) contents[file] = ReadFileOrEmpty(base / file);
  return contents;
}

void RestoreFiles(const fs::path& base, const std::map<std::string, std::string>& contents) {
  for (const auto& [file, content] : contents) {
    WriteFileOrDie(base / file, content);
    fs::remove(base / (file + ".tmp"));
  }
}

// Starts the program in `dir`, makes the changes and asks it to quit; returns once it has begun
// to save.
std::unique_ptr<ChildProcess> StartSaving(const TempDir& dir) {
  auto program = ChildProcess::Start(testing::KelvaneBinary(), {}, dir.path());
  EXPECT_NE(program, nullptr);
  if (program == nullptr) return nullptr;
  program->Write(kChanges);
  EXPECT_TRUE(program->WaitForOutput(kChangesDone, std::chrono::minutes(2))) << program->out();
  program->Write("exit\n");
  EXPECT_TRUE(program->WaitForOutput("msg=\"Shutting down - saving databases...\""))
      << program->out();
  return program;
}

TEST(CrashSafetyTest, AKillAtAnyMomentOfASaveLeavesEachFileOldOrNewAndTheDatabaseLoads) {
  const TempDir dir;
  const fs::path base = dir / "databases";
  const auto generated = bench::GenerateDatabase((base / "big").string(), "big",
                                                 {.users = kUsers, .orders_per_user = 9});
  ASSERT_TRUE(generated.has_value()) << generated.error().message();
  const std::map<std::string, std::string> old_files = ReadFiles(base);

  // One whole save gives the new version of every file, and how long a save takes here.
  auto whole = StartSaving(dir);
  ASSERT_NE(whole, nullptr);
  const Clock::time_point save_started = Clock::now();
  const ProgramRun saved = whole->Wait(std::chrono::minutes(2));
  const Clock::duration save_time = Clock::now() - save_started;
  ASSERT_FALSE(saved.timed_out);
  ASSERT_EQ(saved.exit_status, 0) << saved.out;
  const std::map<std::string, std::string> new_files = ReadFiles(base);
  for (const std::string& file : kFiles) {
    if (file != "big/meta.json") {
      EXPECT_NE(old_files.at(file), new_files.at(file)) << file;
    }
  }

  // Kills spread over the save, from the moment it starts to about when it ends.
  // How many of the killed saves' files were new: reported, not asserted, since where the
  // kills land depends on the machine's load.
  int files_new = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    RestoreFiles(base, old_files);
    auto program = StartSaving(dir);
    ASSERT_NE(program, nullptr);
    std::this_thread::sleep_for(save_time * kill / (kKills - 1));
    program->Signal(SIGKILL);
    (void)program->Wait();

    for (const std::string& file : kFiles) {
      const std::string content = ReadFileOrEmpty(base / file);
      EXPECT_TRUE(content == old_files.at(file) || content == new_files.at(file))
          << file << " is neither version (" << content.size() << " bytes)";
      if (content != old_files.at(file)) ++files_new;
    }
    storage::Registry registry(base.string());
    engine::Engine engine(nullptr, &registry);
    const auto used = engine.Execute("USE big");
    ASSERT_TRUE(used.has_value()) << used.error().message();
    const auto users = engine.Execute("SELECT id FROM users");
    const auto orders = engine.Execute("SELECT id FROM orders");
    ASSERT_TRUE(users.has_value() && orders.has_value());
    EXPECT_TRUE(users->rows->size() == kUsers || users->rows->size() == kUsers + 1)
        << users->rows->size();
    EXPECT_TRUE(orders->rows->size() == kOrders || orders->rows->size() == kOrders - 10)
        << orders->rows->size();
  }
  RecordProperty("files_found_new", files_new);
}

}  // namespace
}  // namespace kelvane
