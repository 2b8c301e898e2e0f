#include "dump/identifier.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane::dump {
namespace {

TEST(IdentifierTest, BareOnlyWhenBothEnginesReadTheNameBackUnchanged) {
  const struct {
    std::string name;
    std::string written;
  } cases[] = {
      {"users", "users"},
      {"order_items", "order_items"},
      {"_x1", "_x1"},
      // Letter case would be folded by PostgreSQL.
      {"Users", "\"Users\""},
      {"userID", "\"userID\""},
      // Keywords of either engine, in any letter case.
      {"order", "\"order\""},
      {"select", "\"select\""},
      {"user", "\"user\""},
      {"time", "\"time\""},
      {"autoincrement", "\"autoincrement\""},
      {"pragma", "\"pragma\""},
      {"xmltable", "\"xmltable\""},
      {"ORDER", "\"ORDER\""},
      // Not keywords: no quotes.
      {"orders", "orders"},
      {"timestamp_at", "timestamp_at"},
      {"id", "id"},
      {"name", "name"},
      {"1st", "\"1st\""},
      {"first name", "\"first name\""},
      {"x-y", "\"x-y\""},
      {"a.b", "\"a.b\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"it's", "\"it's\""},
      {"naïve", "\"naïve\""},
      {"line\nbreak", "\"line\nbreak\""},
      // Neither engine holds these bytes in a name: U+FFFD instead.
      {std::string("a\0b", 3),
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteIdentifier(c.name), c.written) << c.name;
  }
}

TEST(IdentifierTest, KelvaneQuotesWhatItsGrammarWouldReadOtherwise) {
  const struct {
    std::string name;
    std::string written;
  } cases[] = {
      {"users", "users"},
      {"order_items", "order_items"},
      // Bare names are folded in select and column lists: any capital needs quotes.
      {"Users", "\"Users\""},
      // Words of its grammar, of the other engines, and its own column types and functions.
      {"select", "\"select\""},
      {"date", "\"date\""},
      {"auto_increment", "\"auto_increment\""},
      {"describe", "\"describe\""},
      {"returning", "\"returning\""},
      {"varchar", "\"varchar\""},
      {"char", "\"char\""},
      {"float8", "\"float8\""},
      {"tables", "\"tables\""},
      // Anything else a quoted name can hold, a quote doubled, with no repair.
      {"first name", "\"first name\""},
      {"a\"b", "\"a\"\"b\""},
      {"it's", "\"it's\""},
      {"1st", "\"1st\""},
      {"日付", "\"日付\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteIdentifier(c.name, Dialect::kKelvane), c.written) << c.name;
  }
  // The other dialects are unchanged by the overload.
  EXPECT_EQ(QuoteIdentifier("describe", Dialect::kPostgres), QuoteIdentifier("describe"));
  EXPECT_EQ(QuoteIdentifier("Users", Dialect::kSqlite), "\"Users\"");
}

TEST(IdentifierTest, KeywordsOfBothEnginesAreKnownAndOthersAreNot) {
  for (const char* word :
       {"abort", "analyse", "between", "collate", "current_timestamp", "glob", "indexed", "isnull",
        "natural", "regexp", "vacuum", "window", "Table", "CONCURRENTLY", "xmlserialize"}) {
    EXPECT_TRUE(IsKeyword(word)) << word;
  }
  for (const char* word : {"users", "names", "abortive", "ab", "", "values_", "xmlserializer"}) {
    EXPECT_FALSE(IsKeyword(word)) << word;
  }
}

}  // namespace
}  // namespace kelvane::dump
