/*
 * Checks how table and database metadata turn into JSON text and back. Decoding must be lenient
 * about key case, unknown keys and absent members but strict about value types, while encoding is
 * pinned to exact text. The last test feeds encoder output to the decoder and expects equal
 * structs.
 */
#include "storage/metadata.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane::storage {
namespace {

TEST(MetadataTest, DecodesTableRecordsWhateverTheKeyCase) {
  auto meta = DecodeTableMeta(R"({
    "NAME": "users", "Row_Count": 3, "ignored": [1, 2],
    "columns": [
      {"name": "id", "TYPE": "INT", "primary_KEY": true, "auto_increment": true},
      {"name": "email", "type": "EMAIL", "unique": true, "not_null": true}
    ]
  })");
  ASSERT_TRUE(meta.has_value()) << meta.error().message();
  // Fields are given by position: after the columns comes last_insert_id, absent from the text and
  // so 0, then row_count 3 and an empty index list. A column's first flag is primary_key and its
  // last auto_increment.
  EXPECT_EQ(*meta, (TableMeta{"users",
                              {{"id", "INT", true, false, false, true},
                               {"email", "EMAIL", false, true, true, false}},
                              0,
                              3,
                              {}}));
}

TEST(MetadataTest, MissingMembersLeaveZeroValues) {
  auto table = DecodeTableMeta(R"({"columns": null})");
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(*table, TableMeta{});
  auto database = DecodeDatabaseMeta("{}");
  ASSERT_TRUE(database.has_value());
  EXPECT_EQ(*database, DatabaseMeta{});
}

TEST(MetadataTest, WrongJsonTypesFailToDecode) {
  // Most cases are valid JSON of the wrong type, such as a fractional or quoted version; the empty
  // string and the lone brace are not complete JSON at all.
  for (const char* text : {R"({"version": 1.5})", R"({"version": "1"})", R"({"name": 3})",
                           R"({"tables": "users"})", "[]", "", "{"}) {
    EXPECT_FALSE(DecodeDatabaseMeta(text).has_value()) << text;
  }
  for (const char* text :
       {R"({"last_insert_id": "5"})", R"({"last_insert_id": 5.5})",
        R"({"columns": [{"primary_key": "yes"}]})", R"({"columns": {"name": "id"}})",
        R"({"indexes": [{"column": 5}]})", R"({"indexes": "users_n"})"}) {
    EXPECT_FALSE(DecodeTableMeta(text).has_value()) << text;
  }
}

TEST(MetadataTest, EncodingLeavesOutZeroCountersAndFalseAutoIncrement) {
  TableMeta meta{"t", {{"a", "TEXT", false, false, false, false}}, 0, 0, {}};
  EXPECT_EQ(EncodeTableMeta(meta),
            "{\n  \"name\": \"t\",\n  \"columns\": [\n    {\n      \"name\": \"a\",\n      "
            "\"type\": \"TEXT\",\n      \"primary_key\": false,\n      \"unique\": false,\n      "
            "\"not_null\": false\n    }\n  ]\n}");
  meta.columns.clear();
  // A negative value is still written, so a counter is left out for being zero, not for being
  // below one.
  meta.last_insert_id = -4;
  EXPECT_EQ(EncodeTableMeta(meta),
            "{\n  \"name\": \"t\",\n  \"columns\": [],\n  \"last_insert_id\": -4\n}");
  meta.indexes = {{"t_a", "a"}};
  EXPECT_EQ(EncodeTableMeta(meta),
            "{\n  \"name\": \"t\",\n  \"columns\": [],\n  \"last_insert_id\": -4,\n  "
            "\"indexes\": [\n    {\n      \"name\": \"t_a\",\n      \"column\": \"a\"\n    }\n  "
            "]\n}");
  // An empty table list is left out, whereas a table's empty column list above is written as [].
  EXPECT_EQ(EncodeDatabaseMeta(DatabaseMeta{"d<&>", 1, {}}),
            "{\n  \"name\": \"d\\u003c\\u0026\\u003e\",\n  \"version\": 1\n}");
}

TEST(MetadataTest, RoundTrips) {
  const TableMeta table{
      "users",
      {{"id", "INT", true, true, true, true}, {"n", "VARCHAR", false, false, true, false}},
      20,
      20,
      {{"users_n", "n"}, {"by_id", "id"}}};
  auto decoded = DecodeTableMeta(EncodeTableMeta(table));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, table);
  // Columns must also survive conversion to the schema's column type and back, all flags included.
  for (const ColumnMeta& column : table.columns) EXPECT_EQ(ToColumnMeta(ToColumn(column)), column);
  const DatabaseMeta database{"main", 1, {"a", "b"}};
  auto decoded_database = DecodeDatabaseMeta(EncodeDatabaseMeta(database));
  ASSERT_TRUE(decoded_database.has_value());
  EXPECT_EQ(*decoded_database, database);
}

}  // namespace
}  // namespace kelvane::storage
