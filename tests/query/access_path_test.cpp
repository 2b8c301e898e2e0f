#include "query/access_path.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "query_test_util.h"
#include "testing/error_text.h"
#include "testing/log_capture.h"
#include "testing/table_rows.h"

namespace kelvane::query {
namespace {

using kelvane::testing::ErrorText;
using kelvane::testing::ScopedLogCapture;
using testing::RunStatement;
using value::Row;
using value::Value;

// Switches access paths on or off for one scope.
class ScopedAccessPaths {
 public:
  explicit ScopedAccessPaths(bool enabled) : previous_(AccessPathsEnabled()) {
    SetAccessPathsEnabled(enabled);
  }
  ~ScopedAccessPaths() { SetAccessPathsEnabled(previous_); }

 private:
  bool previous_;
};

// A value of a random kind: small and large integers, floats equal to integers or not, texts,
// booleans. Integers beyond 2^53 come in neighbours that double precision cannot tell apart.
Value RandomValue(std::mt19937& random) {
  switch (random() % 9) {
    case 0:
      return Value(static_cast<std::int64_t>(random() % 8));
    case 1:
      return Value(static_cast<double>(random() % 8));
    case 2:
      return Value(static_cast<double>(random() % 8) + 0.5);
    case 3:
      return Value(std::int64_t{9007199254740992} + static_cast<std::int64_t>(random() % 3));
    case 4:
      return Value(std::string(1, static_cast<char>('a' + random() % 4)));
    case 5:
      return Value(random() % 2 == 0);
    case 6:
      return Value();
    default:
      return Value(static_cast<std::int64_t>(random() % 5));
  }
}

// A table whose indexed columns hold keys of mixed kinds (each key once, as a unique index
// requires: 3 and 3.0 are different keys) and whose other columns hold anything or nothing.
std::unique_ptr<storage::Table> RandomTable(const std::string& name, std::mt19937& random) {
  std::vector<storage::Column> columns = {
      {"id", "INT", true, false, true, true},  // the auto-increment column: floats keyed by
                                               // their whole part
      {"k", "ANY", false, true, false, false},
      {"s", "ANY", false, true, false, false},
      {"v", "ANY", false, false, false, false},
      {"w", "ANY", false, false, false, false},
      {"t", "TEXT", false, false, false, false},
  };
  std::vector<Row> rows;
  std::set<std::string> id_keys, k_keys, s_keys;
  auto key_of = [](const Value& v, bool truncate) {
    if (truncate && v.is_float())
      return "int64:" + std::to_string(static_cast<std::int64_t>(v.AsFloat()));
    return std::string(value::TypeName(v)) + ":" + value::FormatValue(v);
  };
  const int count = 4 + static_cast<int>(random() % 14);
  for (int i = 0; i < count; ++i) {
    Row row;
    Value id = random() % 4 == 0 ? Value(static_cast<double>(i) + 0.5)
                                 : Value(static_cast<std::int64_t>(i + 1));
    if (!id_keys.insert(key_of(id, true)).second) id = Value(static_cast<std::int64_t>(100 + i));
    id_keys.insert(key_of(id, true));
    row.Set("id", id);
    for (const char* column : {"k", "s"}) {
      if (random() % 5 == 0) continue;
      const Value v = RandomValue(random);
      if (v.is_null()) continue;
      std::set<std::string>& keys = std::string(column) == "k" ? k_keys : s_keys;
      if (keys.insert(key_of(v, false)).second) row.Set(column, v);
    }
    for (const char* column : {"v", "w"}) {
      if (random() % 4 != 0) row.Set(column, RandomValue(random));
    }
    // Now and then a key beyond the schema, as hand-edited files hold them.
    if (random() % 8 == 0) row.Set(random() % 2 == 0 ? "x" : "a.k", RandomValue(random));
    rows.push_back(std::move(row));
  }
  return testing::MakeTable(name, std::move(columns), std::move(rows));
}

std::string RandomLiteral(std::mt19937& random) {
  static const char* const kLiterals[] = {
      "0",   "1",   "3",    "7",     "3.0", "3.5", "0.0", "9007199254740992", "9007199254740993",
      "'a'", "'b'", "TRUE", "FALSE", "2.5", "100", "1.0"};
  return kLiterals[random() % (sizeof(kLiterals) / sizeof(kLiterals[0]))];
}

std::string RandomTerm(std::mt19937& random, const std::vector<std::string>& names) {
  static const char* const kOps[] = {"=", "=", "=", "!=", "<", ">=", "<>"};
  return names[random() % names.size()] + " " + kOps[random() % 7] + " " + RandomLiteral(random);
}

// A condition of up to a few terms under AND, OR and parentheses.
std::string RandomCondition(std::mt19937& random, const std::vector<std::string>& names,
                            int depth = 0) {
  if (depth > 2 || random() % 3 == 0) return RandomTerm(random, names);
  const char* op = random() % 2 == 0 ? " AND " : " OR ";
  std::string text =
      RandomCondition(random, names, depth + 1) + op + RandomCondition(random, names, depth + 1);
  return random() % 2 == 0 ? "(" + text + ")" : text;
}

// A statement's outcome, whole: rows, message, count or error.
std::string Outcome(const Expected<Result>& result) {
  if (!result) return "error: " + result.error().message();
  std::string text = result->message + " #" + std::to_string(result->rows_affected);
  for (const Row& row : RowsOf(*result)) text += "\n" + testing::Render(row);
  return text;
}

std::string Contents(const storage::Database& db) {
  std::string text;
  for (const std::shared_ptr<storage::Table>& table : db.Tables()) {
    text += table->name() + ":";
    for (const Row& row : kelvane::testing::SelectAll(*table)) text += " " + testing::Render(row);
    text += "\n";
  }
  return text;
}

// Runs random statements on two copies of one random database, access paths on for one and off
// for the other, and requires the same outcome from each statement and the same contents after.
void CompareOnRandomStatements(bool record_logs) {
  const std::vector<std::string> names = {"id", "k", "s", "v", "a.k", "b.id", "nosuch"};
  const std::vector<std::string> joined = {"a.id", "a.k", "a.s", "a.v", "b.id",
                                           "b.k",  "b.s", "b.w", "id",  "k"};
  static const char* const kJoins[] = {"JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL JOIN"};
  static const char* const kOns[] = {"a.k = b.k", "a.id = b.id", "a.v = b.s", "a.s = b.k"};
  for (int seed = 0; seed < 60; ++seed) {
    std::mt19937 random(static_cast<unsigned>(seed));
    std::mt19937 twin = random;
    auto build = [](std::mt19937& r) {
      auto db = std::make_unique<storage::Database>();
      db->name = "d";
      testing::AddTable(*db, RandomTable("a", r));
      testing::AddTable(*db, RandomTable("b", r));
      return db;
    };
    std::unique_ptr<storage::Database> with_paths = build(random);
    std::unique_ptr<storage::Database> without = build(twin);
    for (int round = 0; round < 40; ++round) {
      std::string statement;
      switch (random() % 6) {
        case 0:
        case 1:
          statement = "SELECT * FROM a WHERE " + RandomCondition(random, names);
          break;
        case 2:
          statement = std::string("SELECT a.id, b.id, k, b.w FROM a ") + kJoins[random() % 4] +
                      " b ON " + kOns[random() % 4] + " WHERE " + RandomCondition(random, joined);
          break;
        case 3:
          statement = std::string("UPDATE a SET t = ") + (random() % 2 == 0 ? "'x'" : "'y'") +
                      " WHERE " + RandomCondition(random, names);
          break;
        case 4:
          statement = "DELETE FROM b WHERE " + RandomCondition(random, names);
          break;
        default:
          statement = "SELECT k, s FROM b WHERE " + RandomCondition(random, names);
          break;
      }
      SCOPED_TRACE(statement);
      std::vector<std::string> events[2];
      std::string outcomes[2];
      for (int pass = 0; pass < 2; ++pass) {
        const ScopedAccessPaths paths(pass == 0);
        std::optional<ScopedLogCapture> logs;
        if (record_logs) logs.emplace();
        outcomes[pass] = Outcome(RunStatement(pass == 0 ? *with_paths : *without, statement));
        if (logs) {
          for (const auto& event : testing::QueryEvents(*logs)) {
            events[pass].push_back(event.message + " " + event.AttrsText());
          }
        }
      }
      ASSERT_EQ(outcomes[0], outcomes[1]);
      ASSERT_EQ(events[0], events[1]);
      ASSERT_EQ(Contents(*with_paths), Contents(*without));
    }
  }
}

TEST(AccessPathTest, IndexLookupsAndPushedTermsChangeNothing) {
  CompareOnRandomStatements(/*record_logs=*/false);
}

TEST(AccessPathTest, IndexLookupsAndPushedTermsKeepEveryLogRecord) {
  CompareOnRandomStatements(/*record_logs=*/true);
}

// The candidates a condition finds on `table`: "scan" when it finds none, else the ids found.
std::string CandidatesOf(const storage::Table& table, std::string_view condition) {
  sql::Statement statement = testing::ParseOrDie("SELECT * FROM t WHERE " + std::string(condition));
  const auto& select = std::get<sql::SelectStatement>(statement);
  Expected<Condition> built = BuildCondition(&*select.where);
  EXPECT_TRUE(built.has_value()) << ErrorText(built);
  const Scope scope({ScopeTable{&table, table.name(), ""}});
  Expected<BoundCondition> bound = BoundCondition::Bind(*built, BindContext{&scope});
  std::shared_lock lock(table.mutex());
  const std::optional<std::vector<storage::RowId>> ids = FindCandidates(*bound, table, 0);
  if (!ids) return "scan";
  std::string text;
  for (const storage::RowId id : *ids) text += (text.empty() ? "" : " ") + std::to_string(id);
  return text;
}

TEST(AccessPathTest, WhichConditionsUseAnIndex) {
  const std::unique_ptr<storage::Table> table = testing::MakeTable(
      "t",
      {testing::Key("id"), {"code", "ANY", false, true, false, false}, testing::Plain("n", "INT")},
      {
          {{"id", 1}, {"code", 5}, {"n", 1}},
          {{"id", 2}, {"code", 5.0}, {"n", 2}},
          {{"id", 3}, {"code", "5"}, {"n", 3}},
          {{"id", 4}, {"code", std::int64_t{9007199254740993}}},
      });
  const struct {
    const char* condition;
    const char* candidates;
  } cases[] = {
      {"id = 2", "1"},
      {"id = 2.0", "1"},
      {"id = 2.5", ""},
      {"id = 9", ""},
      {"n = 2 AND id = 3", "2"},
      {"id = 1 OR id = 4", "0 3"},
      {"id = 1 OR n = 2", "scan"},
      {"(id = 1 OR id = 2) AND n > 0", "0 1"},
      {"id > 1", "scan"},
      {"id != 1", "scan"},
      // Numbers match across kinds: 5 finds both the integer and the float.
      {"code = 5", "0 1"},
      {"code = 5.0", "0 1"},
      {"code = '5'", "2"},
      // Beyond 2^53 several integers equal one literal: only a scan finds them all.
      {"code = 9007199254740993", "scan"},
      {"t.id = 3", "2"},
      {"nosuch = 1", "scan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CandidatesOf(*table, c.condition), c.candidates) << c.condition;
  }
  const ScopedAccessPaths off(false);
  EXPECT_EQ(CandidatesOf(*table, "id = 2"), "scan");
}

TEST(AccessPathTest, KeysBeyondTheSchemaKeepIndexLookups) {
  // One row of many holds a key the schema lacks; it no longer turns the whole table into scans.
  const std::unique_ptr<storage::Table> table =
      testing::MakeTable("t", {testing::Key("id"), testing::Plain("n", "INT")},
                         {
                             {{"id", 1}, {"n", 1}},
                             {{"id", 2}, {"n", 2}, {"note", "hand-edited"}},
                             {{"id", 3}, {"n", 3}, {"t.id", 1}},
                         });
  EXPECT_EQ(CandidatesOf(*table, "id = 2"), "1");
  EXPECT_EQ(CandidatesOf(*table, "id = 3 OR id = 1"), "0 2");
  EXPECT_EQ(CandidatesOf(*table, "note = 'hand-edited'"), "scan");
  // A qualified name reads a key of that exact name first, where a row holds one.
  EXPECT_EQ(CandidatesOf(*table, "t.id = 1"), "scan");
  storage::Database db;
  testing::AddTable(db, testing::MakeTable("u", {testing::Key("id")}, {{{"id", 1}}}));
  db.PutTable(testing::MakeTable("t", {testing::Key("id"), testing::Plain("n", "INT")},
                                 {{{"id", 1}, {"n", 1}},
                                  {{"id", 2}, {"n", 2}, {"note", "hand-edited"}},
                                  {{"id", 3}, {"n", 3}, {"t.id", 1}}}));
  EXPECT_EQ(Outcome(RunStatement(db, "SELECT * FROM t WHERE t.id = 1")),
            "Returned 2 rows #0\n{id=1, n=1}\n{id=3, n=3, t.id=1}");
  EXPECT_EQ(Outcome(RunStatement(db, "SELECT * FROM t WHERE id = 2")),
            "Returned 1 rows #0\n{id=2, n=2, note=hand-edited}");
}

}  // namespace
}  // namespace kelvane::query
