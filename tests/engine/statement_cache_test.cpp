// The bounds of the per-conversation statement cache: least recently used out first, by count
// and by bytes of text; texts too long are never kept.

#include "engine/statement_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kelvane::engine {
namespace {

std::unique_ptr<PreparedStatement> Prepared() { return std::make_unique<PreparedStatement>(); }

// A distinct statement text of exactly `bytes` bytes.
std::string Text(int number, std::size_t bytes) {
  std::string text = "SELECT " + std::to_string(number) + " ";
  text.resize(bytes, 'x');
  return text;
}

TEST(StatementCacheTest, TheLeastRecentlyUsedLeavesFirst) {
  StatementCache cache;
  for (int i = 0; i < static_cast<int>(StatementCache::kMaxEntries); ++i) {
    cache.Insert(Text(i, 20), Prepared());
  }
  EXPECT_EQ(cache.size(), StatementCache::kMaxEntries);
  // Statement 0 used again: statement 1 is now the oldest, and leaves for a new one.
  PreparedStatement* first = cache.Find(Text(0, 20));
  ASSERT_NE(first, nullptr);
  cache.Insert(Text(1000, 20), Prepared());
  EXPECT_EQ(cache.size(), StatementCache::kMaxEntries);
  EXPECT_EQ(cache.Find(Text(0, 20)), first);
  EXPECT_EQ(cache.Find(Text(1, 20)), nullptr);
  EXPECT_NE(cache.Find(Text(2, 20)), nullptr);
  EXPECT_NE(cache.Find(Text(1000, 20)), nullptr);
}

TEST(StatementCacheTest, TextBytesAreBounded) {
  StatementCache cache;
  const std::size_t bytes = StatementCache::kMaxStatementBytes;
  ASSERT_TRUE(StatementCache::Keeps(Text(0, bytes)));
  EXPECT_FALSE(StatementCache::Keeps(Text(0, bytes + 1)));
  const int fitting = static_cast<int>(StatementCache::kMaxTextBytes / bytes);
  for (int i = 0; i <= fitting; ++i) cache.Insert(Text(i, bytes), Prepared());
  EXPECT_EQ(cache.size(), static_cast<std::size_t>(fitting));
  EXPECT_LE(cache.text_bytes(), StatementCache::kMaxTextBytes);
  EXPECT_EQ(cache.Find(Text(0, bytes)), nullptr);
  EXPECT_NE(cache.Find(Text(fitting, bytes)), nullptr);
}

}  // namespace
}  // namespace kelvane::engine
