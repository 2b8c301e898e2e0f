/*
 * Exercises ReadRecord, which checks a JSON text and gives a callback a RecordReader for picking
 * out named fields. The helpers ReadTable, ReadDatabase and ReadQuery play the part of callers:
 * they pass a list of field names and a callback that reads the fields into variables and stops at
 * the first error. Absent members leave their targets alone, so some tests fill a record
 * beforehand or reuse one to see what was touched. The other tests fix name matching, integer
 * rules, null handling and error messages.
 */
#include "json/record_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::json {
namespace {

// Records of the shapes that the storage metadata and the server's requests have.
struct TestColumn {
  std::string name;
  std::string type;
  // The false defaults are what a column shows for a member missing from its text, as with
  // auto_increment in ReadsTableMetadata.
  bool primary_key = false;
  bool unique = false;
  bool not_null = false;
  bool auto_increment = false;
  bool operator==(const TestColumn&) const = default;
};

struct TestTable {
  std::string name;
  std::vector<TestColumn> columns;
  std::int64_t last_insert_id = 0;
  std::int64_t row_count = 0;
};

struct TestDatabase {
  std::string name;
  std::int64_t version = 0;
  std::vector<std::string> tables;
};

// Names a reader may ask for; asking for another one is an error, so each list must stay in step
// with the callback that uses it. The order counts too: a key that matches two names only by
// ignoring case goes to the earlier one.
constexpr std::string_view kColumnFields[] = {"name",   "type",     "primary_key",
                                              "unique", "not_null", "auto_increment"};
constexpr std::string_view kTableFields[] = {"name", "columns", "last_insert_id", "row_count"};
constexpr std::string_view kDatabaseFields[] = {"name", "version", "tables"};
constexpr std::string_view kRequestFields[] = {"query"};

// Reads one element of the columns list. A failed read returns at once, so fields read before it
// keep their new values.
Status ReadColumn(const RecordReader& r, TestColumn& column) {
  if (Status s = r.ReadString("name", &column.name); !s) return s;
  if (Status s = r.ReadString("type", &column.type); !s) return s;
  if (Status s = r.ReadBool("primary_key", &column.primary_key); !s) return s;
  if (Status s = r.ReadBool("unique", &column.unique); !s) return s;
  if (Status s = r.ReadBool("not_null", &column.not_null); !s) return s;
  return r.ReadBool("auto_increment", &column.auto_increment);
}

Status ReadTable(std::string_view text, TestTable* table) {
  return ReadRecord(text, kTableFields, [&](const RecordReader& r) -> Status {
    if (Status s = r.ReadString("name", &table->name); !s) return s;
    // The nested records bring their own field list, and an error inside one is reported with the
    // path, as in columns.primary_key.
    if (Status s =
            r.ReadRecordList<TestColumn>("columns", kColumnFields, &table->columns, ReadColumn);
        !s) {
      return s;
    }
    if (Status s = r.ReadInt("last_insert_id", &table->last_insert_id); !s) return s;
    return r.ReadInt("row_count", &table->row_count);
  });
}

Status ReadDatabase(std::string_view text, TestDatabase* db) {
  return ReadRecord(text, kDatabaseFields, [&](const RecordReader& r) -> Status {
    if (Status s = r.ReadString("name", &db->name); !s) return s;
    if (Status s = r.ReadInt("version", &db->version); !s) return s;
    return r.ReadStringList("tables", &db->tables);
  });
}

Expected<std::string> ReadQuery(std::string_view text) {
  // Starts empty and is left so when the member is missing or null, so a caller cannot tell those
  // from an empty query.
  std::string query;
  Status status = ReadRecord(text, kRequestFields,
                             [&](const RecordReader& r) { return r.ReadString("query", &query); });
  if (!status) return std::unexpected(status.error());
  return query;
}

TEST(RecordReaderTest, ReadsTableMetadata) {
  TestTable table;
  const Status status = ReadTable(R"({
  "name": "users",
  "columns": [
    {"name": "id", "type": "INT", "primary_key": true, "unique": true, "not_null": true,
     "auto_increment": true},
    {"name": "email", "type": "EMAIL", "primary_key": false, "unique": true, "not_null": false}
  ],
  "last_insert_id": 42,
  "row_count": 7
})",
                                  &table);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(table.name, "users");
  EXPECT_EQ(table.columns,
            (std::vector<TestColumn>{{"id", "INT", true, true, true, true},
                                     {"email", "EMAIL", false, true, false, false}}));
  EXPECT_EQ(table.last_insert_id, 42);
  EXPECT_EQ(table.row_count, 7);
}

TEST(RecordReaderTest, MissingNullAndUnknownMembers) {
  TestDatabase db;
  // Filled beforehand, so a value that was kept can be told from one reset to its default.
  db.name = "kept";
  db.version = 9;
  db.tables = {"x"};
  // null leaves a scalar as it was and empties a list; unknown members are ignored whatever
  // they hold, numbers beyond 64 bits or beyond the range of double included.
  ASSERT_TRUE(ReadDatabase(
      R"({"name": null, "tables": null, "extra": {"deep": [1, 2e500, -1.5]},
          "big": 123456789012345678901234567890, "bad": "\udead \u0041"})",
      &db));
  EXPECT_EQ(db.name, "kept");
  EXPECT_EQ(db.version, 9);
  EXPECT_TRUE(db.tables.empty());

  TestTable table;
  ASSERT_TRUE(ReadTable(R"({"name": "t"})", &table));
  EXPECT_EQ(table.name, "t");
  EXPECT_TRUE(table.columns.empty());
  EXPECT_EQ(table.last_insert_id, 0);
}

TEST(RecordReaderTest, TopLevelNullKeepsTheRecordAndOtherKindsFail) {
  TestDatabase db;
  db.name = "zero";
  // A null in place of the record succeeds without touching it, unlike the other kinds below.
  ASSERT_TRUE(ReadDatabase(" null \n", &db));
  EXPECT_EQ(db.name, "zero");

  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"[]", "cannot read array into a record"},  {"\"db\"", "cannot read string into a record"},
      {"1", "cannot read number into a record"},  {"true", "cannot read bool into a record"},
      {"", "invalid JSON: Empty: no JSON found"},
  };
  for (const auto& c : cases) {
    const Status status = ReadDatabase(c.text, &db);
    ASSERT_FALSE(status) << c.text;
    EXPECT_EQ(status.error().message(), c.message);
  }
}

TEST(RecordReaderTest, KeysMatchWithoutRegardToCase) {
  // One db serves the whole test, so a member absent from a later text still shows the value of an
  // earlier read.
  TestDatabase db;
  ASSERT_TRUE(ReadDatabase(R"({"NAME": "shop", "Version": 1, "tAbLeS": ["a", "b"]})", &db));
  EXPECT_EQ(db.name, "shop");
  // Keys are compared after their escapes are decoded.
  ASSERT_TRUE(ReadDatabase(R"({"n\u0061me": "shop", "VERSION": 1, "tAbLeS": ["a", "b"]})", &db));
  EXPECT_EQ(db.name, "shop");
  EXPECT_EQ(db.version, 1);
  EXPECT_EQ(db.tables, (std::vector<std::string>{"a", "b"}));

  // Of several members for one field, the last in the text wins, whatever their case.
  ASSERT_TRUE(ReadDatabase(R"({"name": "a", "NAME": "b", "Name": "c", "version": 2})", &db));
  EXPECT_EQ(db.name, "c");
  // Here the exact spelling comes last and wins; above, Name won over the exact name before it.
  // Position decides, not spelling, when one field is the target.
  ASSERT_TRUE(ReadDatabase(R"({"Name": "x", "name": "y"})", &db));
  EXPECT_EQ(db.name, "y");

  // The Kelvin sign and the long s fold to K and S, as Go's matching has them.
  std::string query;
  TestColumn column;
  constexpr std::string_view kOne[] = {"key"};
  // The literal is split after \xAA because the e of "ey" is a hex digit and would become part of
  // the escape.
  ASSERT_TRUE(
      ReadRecord("{\"\xE2\x84\xAA"
                 "ey\": \"kelvin\"}",
                 kOne, [&](const RecordReader& r) { return r.ReadString("key", &query); }));
  EXPECT_EQ(query, "kelvin");
  ASSERT_TRUE(ReadDatabase("{\"table\xC5\xBF\": [\"long s\"]}", &db));
  EXPECT_EQ(db.tables, (std::vector<std::string>{"long s"}));
  // Other near misses do not match.
  ASSERT_TRUE(ReadDatabase(R"({"name ": "no", "nam": "no", "names": "no"})", &db));
  // Still the y of the earlier read, so none of the three keys reached the field.
  EXPECT_EQ(db.name, "y");
}

TEST(RecordReaderTest, ExactMatchTakesPrecedenceOverCaseInsensitiveMatch) {
  struct {
    std::string lower;
    std::string upper;
  } record;
  constexpr std::string_view kFields[] = {"key", "KEY"};
  auto read = [&](std::string_view text) {
    // Clears both strings, so a value seen after a read comes from that text alone.
    record = {};
    return ReadRecord(text, kFields, [&](const RecordReader& r) -> Status {
      if (Status s = r.ReadString("key", &record.lower); !s) return s;
      return r.ReadString("KEY", &record.upper);
    });
  };
  // If the first match ignoring case were enough, both members would go to key, leaving lower as
  // "lower" and upper empty.
  ASSERT_TRUE(read(R"({"KEY": "upper", "key": "lower"})"));
  EXPECT_EQ(record.lower, "lower");
  EXPECT_EQ(record.upper, "upper");
  // A key that matches neither exactly goes to the first field in declared order.
  ASSERT_TRUE(read(R"({"Key": "first"})"));
  EXPECT_EQ(record.lower, "first");
  EXPECT_EQ(record.upper, "");
}

TEST(RecordReaderTest, WrongTypesFail) {
  // An int64 field takes a number written as an integer, so 5.0 and 1e2 fail although their values
  // are whole, and 9223372036854775808 fails for being one above the largest int64. A bad list
  // element is reported with the element's type, string, not the list's.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"version": "5"})", "cannot read string into field version of type int64"},
      {R"({"version": 1.5})", "cannot read number into field version of type int64"},
      {R"({"version": 5.0})", "cannot read number into field version of type int64"},
      {R"({"version": 1e2})", "cannot read number into field version of type int64"},
      {R"({"version": 9223372036854775808})",
       "cannot read number into field version of type int64"},
      {R"({"version": 100000000000000000000000})",
       "cannot read number into field version of type int64"},
      {R"({"version": true})", "cannot read bool into field version of type int64"},
      {R"({"name": 5})", "cannot read number into field name of type string"},
      {R"({"name": ["a"]})", "cannot read array into field name of type string"},
      {R"({"tables": "a"})", "cannot read string into field tables of type list of strings"},
      {R"({"tables": ["a", 1]})", "cannot read number into field tables of type string"},
      {R"({"tables": {}})", "cannot read object into field tables of type list of strings"},
  };
  for (const auto& c : cases) {
    TestDatabase db;
    const Status status = ReadDatabase(c.text, &db);
    ASSERT_FALSE(status) << c.text;
    EXPECT_EQ(status.error().message(), c.message);
  }

  const struct {
    const char* text;
    const char* message;
  } table_cases[] = {
      {R"({"columns": {}})", "cannot read object into field columns of type list of records"},
      {R"({"columns": [1]})", "cannot read number into field columns of type record"},
      {R"({"columns": [{"name": "id", "primary_key": "true"}]})",
       "cannot read string into field columns.primary_key of type bool"},
      {R"({"last_insert_id": -1.0})", "cannot read number into field last_insert_id of type int64"},
  };
  for (const auto& c : table_cases) {
    TestTable table;
    const Status status = ReadTable(c.text, &table);
    ASSERT_FALSE(status) << c.text;
    EXPECT_EQ(status.error().message(), c.message);
  }
}

TEST(RecordReaderTest, IntegerRangeAndNegativeZero) {
  TestTable table;
  // Both ends of the int64 range must be exact; going through a double would round
  // 9223372036854775807 up to 2^63, which is out of range.
  ASSERT_TRUE(ReadTable(
      R"({"last_insert_id": 9223372036854775807, "row_count": -9223372036854775808})", &table));
  EXPECT_EQ(table.last_insert_id, INT64_C(9223372036854775807));
  EXPECT_EQ(table.row_count, INT64_MIN);
  ASSERT_TRUE(ReadTable(R"({"last_insert_id": -0})", &table));
  EXPECT_EQ(table.last_insert_id, 0);
}

TEST(RecordReaderTest, ListsAndNullElements) {
  TestTable table;
  // The null element still takes a place in the list as a column of defaults. NOT_NULL shows that
  // names match without regard to case in nested records as well.
  ASSERT_TRUE(ReadTable(R"({"columns": [null, {"name": "b", "NOT_NULL": true}]})", &table));
  EXPECT_EQ(table.columns, (std::vector<TestColumn>{{}, {"b", "", false, false, true, false}}));

  TestDatabase db;
  ASSERT_TRUE(ReadDatabase(R"({"tables": ["a", null, "c"]})", &db));
  EXPECT_EQ(db.tables, (std::vector<std::string>{"a", "", "c"}));
  // A later member replaces the list's length.
  ASSERT_TRUE(ReadDatabase(R"({"tables": ["a", "b", "c"], "tables": ["z"]})", &db));
  // The list held three entries before this read and the first tables member had three; one
  // remains, so nothing of either is left behind.
  EXPECT_EQ(db.tables, (std::vector<std::string>{"z"}));
}

TEST(RecordReaderTest, MalformedTextFailsEvenInIgnoredMembers) {
  // A member that no field asks for is still checked for syntax: 1., 01 and a bare minus fail
  // there, while a well-formed but huge 2e500 passes in MissingNullAndUnknownMembers.
  for (const char* text :
       {R"({"name": "a", "other": [tru]})", R"({"name": "a",})", R"({"name": "a"} {})",
        R"({"name": "a", "x": 1.})", R"({"name": "a", "x": 01})", R"({"name": "a", "x": -})",
        "{\"name\": \"a\nb\"}"}) {
    TestDatabase db;
    const Status status = ReadDatabase(text, &db);
    ASSERT_FALSE(status) << text;
    EXPECT_TRUE(status.error().message().starts_with("invalid JSON: ")) << text;
  }
}

TEST(RecordReaderTest, RequestQuery) {
  const struct {
    const char* text;
    const char* query;
  } cases[] = {
      {R"({"query": "SELECT * FROM t"})", "SELECT * FROM t"},
      {R"({"Query": "q1"})", "q1"},
      {R"({"QUERY": "q2", "id": 7})", "q2"},
      {R"({})", ""},
      {R"({"query": null})", ""},
      {"null", ""},
      {"{\"query\": \"bad \xff byte \\ud800\"}", "bad \xEF\xBF\xBD byte \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    Expected<std::string> query = ReadQuery(c.text);
    ASSERT_TRUE(query) << c.text << ": " << query.error().message();
    EXPECT_EQ(*query, c.query);
  }
  for (const char* text : {R"({"query": 5})", R"({"query": ["a"]})", R"(["query"])"}) {
    EXPECT_FALSE(ReadQuery(text)) << text;
  }
  EXPECT_EQ(ReadQuery(R"({"query": 5})").error().message(),
            "cannot read number into field query of type string");
}

TEST(RecordReaderTest, UndeclaredFieldIsAnError) {
  // The text does hold a, but kRequestFields does not, and it is the declared list that decides.
  // This turns a misspelt or forgotten name into an error instead of a silently empty field.
  std::string out;
  const Status status = ReadRecord(R"({"a": "x"})", kRequestFields,
                                   [&](const RecordReader& r) { return r.ReadString("a", &out); });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "field a is not one of the record's fields");
}

}  // namespace
}  // namespace kelvane::json
