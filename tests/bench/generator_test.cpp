/*
 * Generates small databases in temporary directories and checks them from the outside. Equal seeds
 * must give equal files, and what the storage loader reads must encode back to the same bytes. The
 * loaded rows are then checked for types, ranges and keys, and a last test covers an existing
 * target directory and a user count of zero. Each test makes its own TempDir, so none depends on
 * files left by another.
 */
#include "bench/generator.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "base/file_io.h"
#include "storage/loader.h"
#include "storage/metadata.h"
#include "storage/row_file.h"
#include "testing/temp_dir.h"
#include "testing/table_rows.h"

namespace kelvane::bench {
namespace {

using testing::ReadFileOrEmpty;
using testing::TempDir;

// Tests expect ten orders for each user, so 300 users mean 3000 orders.
constexpr std::int64_t kUsers = 300;

// The fixed default seed makes calls that name none produce the same data; options not set here
// keep their defaults.
Expected<GeneratedData> Generate(const std::string& path, std::uint64_t seed = 11) {
  GeneratorOptions options;
  options.users = kUsers;
  options.seed = seed;
  return GenerateDatabase(path, "bench", options);
}

TEST(GeneratorTest, SameSeedGivesSameBytesAndAnotherSeedOtherRows) {
  TempDir dir;
  ASSERT_TRUE(Generate(dir / "a"));
  ASSERT_TRUE(Generate(dir / "b"));
  ASSERT_TRUE(Generate(dir / "c", 12));
  for (const char* file : {"meta.json", "users/meta.json", "users/data.json", "orders/meta.json",
                           "orders/data.json"}) {
    SCOPED_TRACE(file);
    const std::string a = ReadFileOrEmpty(dir / "a" / file);
    // Two files that could not be read would both come back empty and compare equal, so an empty
    // one stops the test here.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, ReadFileOrEmpty(dir / "b" / file));
  }
  EXPECT_NE(ReadFileOrEmpty(dir / "a" / "users/data.json"),
            ReadFileOrEmpty(dir / "c" / "users/data.json"));
}

// The loader accepts every row, and the writer's encoding of what was loaded is exactly the
// generated text: a save of the untouched database reproduces the files byte for byte.
TEST(GeneratorTest, FilesLoadAndReencodeIdentically) {
  TempDir dir;
  const std::string path = dir / "bench";
  Expected<GeneratedData> data = Generate(path);
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_EQ(data->users, kUsers);
  EXPECT_EQ(data->orders, kUsers * 10);

  Expected<std::unique_ptr<storage::Database>> db = storage::LoadDatabase(path);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ((*db)->name, "bench");
  ASSERT_EQ((*db)->TableCount(), 2u);

  // The sum starts with the database's own meta.json; the loop adds two files for each table, and
  // the total must match the size the generator reported.
  std::uint64_t bytes = ReadFileOrEmpty(dir / "bench/meta.json").size();
  for (const std::shared_ptr<storage::Table>& table : (*db)->Tables()) {
    const std::string& name = table->name();
    SCOPED_TRACE(name);
    const std::string data_file = ReadFileOrEmpty(dir / "bench" / name / "data.json");
    const std::string meta_file = ReadFileOrEmpty(dir / "bench" / name / "meta.json");
    bytes += data_file.size() + meta_file.size();
    Expected<std::string> encoded = storage::EncodeRows(*table);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, data_file);

    Expected<storage::TableMeta> meta = storage::DecodeTableMeta(meta_file);
    ASSERT_TRUE(meta);
    EXPECT_EQ(storage::EncodeTableMeta(*meta), meta_file);
    // Ids count up from 1 without gaps, so the last id handed out equals the number of rows: 300
    // for users, 3000 for orders.
    EXPECT_EQ(meta->last_insert_id, static_cast<std::int64_t>(table->RowCountUnsafe()));
    EXPECT_EQ(meta->row_count, static_cast<std::int64_t>(table->RowCountUnsafe()));
  }
  EXPECT_EQ(bytes, data->bytes);
}

TEST(GeneratorTest, ValuesHaveTheirTypesRangesAndKeys) {
  TempDir dir;
  const std::string path = dir / "bench";
  ASSERT_TRUE(Generate(path));
  Expected<std::unique_ptr<storage::Database>> db = storage::LoadDatabase(path);
  ASSERT_TRUE(db) << db.error().message();

  // The plain pointer is good only while db keeps the table, so db must outlive the checks below.
  const storage::Table* users = (*db)->FindTable("users").get();
  ASSERT_NE(users, nullptr);
  ASSERT_EQ(users->RowCountUnsafe(), static_cast<std::size_t>(kUsers));
  std::set<std::string> names;
  // Rows are expected in id order from 1, and the name is derived from the id, so a single row out
  // of place fails both checks.
  std::int64_t expected_id = 1;
  for (const value::Row& stored : kelvane::testing::SelectAll(*users)) {
    const value::Row* row = &stored;
    ASSERT_EQ(row->size(), 6u);
    ASSERT_TRUE(row->Get("id")->is_int());
    EXPECT_EQ(row->Get("id")->AsInt(), expected_id);
    EXPECT_EQ(row->Get("name")->AsString(), UserName(expected_id));
    names.insert(row->Get("name")->AsString());
    const std::int64_t age = row->Get("age")->AsInt();
    EXPECT_GE(age, kMinAge);
    EXPECT_LE(age, kMaxAge);
    const double score = row->Get("score")->AsFloat();
    EXPECT_GE(score, 0.0);
    // The score's upper limit is exclusive, whereas an age may equal kMaxAge.
    EXPECT_LT(score, kMaxScore);
    EXPECT_TRUE(row->Get("active")->is_bool());
    EXPECT_TRUE(row->Get("city")->is_string());
    ++expected_id;
  }
  // A set drops duplicates, so a size of 300 proves that no two users share a name.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kUsers));

  const storage::Table* orders = (*db)->FindTable("orders").get();
  ASSERT_NE(orders, nullptr);
  ASSERT_EQ(orders->RowCountUnsafe(), static_cast<std::size_t>(kUsers * 10));
  // Distinct buyers only: more than 300 * 9 / 10 = 270 of the users must appear among the 3000
  // orders.
  std::set<std::int64_t> buyers;
  for (const value::Row& stored : kelvane::testing::SelectAll(*orders)) {
    const value::Row* row = &stored;
    ASSERT_EQ(row->size(), 4u);
    const std::int64_t user_id = row->Get("user_id")->AsInt();
    EXPECT_GE(user_id, 1);
    EXPECT_LE(user_id, kUsers);
    buyers.insert(user_id);
    EXPECT_GT(row->Get("total")->AsFloat(), 0.0);
    EXPECT_TRUE(row->Get("status")->is_string());
  }
  // Orders spread over the users rather than piling on a few.
  EXPECT_GT(buyers.size(), static_cast<std::size_t>(kUsers * 9 / 10));
}

TEST(GeneratorTest, ReplacesWhatWasThereAndRefusesNoUsers) {
  TempDir dir;
  const std::string path = dir / "bench";
  // An entry the generator does not write itself shows whether the old directory is cleared or
  // merely written over.
  ASSERT_TRUE(MakeDirectories(path + "/stale"));
  ASSERT_TRUE(Generate(path));
  EXPECT_FALSE(PathExists(path + "/stale"));

  GeneratorOptions none;
  none.users = 0;
  EXPECT_FALSE(GenerateDatabase(dir / "empty", "bench", none));
}

}  // namespace
}  // namespace kelvane::bench
