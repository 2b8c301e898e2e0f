/*
 * Checks the chunked reader of row files, which works on a pool, against the plain path that
 * decodes every row and then validates it. Random rows are encoded, in some rounds altered as
 * text, and read both ways at several chunk sizes. The fast reader may decline a file by returning
 * nothing, but whatever it does return must equal the plain result. The remaining tests pin down
 * where files are cut, what must be declined, exact 64-bit integers through LoadTable, and row
 * counts without columns.
 */
#include "storage/fast_rows.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/worker_pool.h"
#include "storage/loader.h"
#include "storage/row_file.h"
#include "storage/row_validation.h"
#include "testing/error_text.h"
#include "testing/table_rows.h"
#include "testing/temp_dir.h"

namespace kelvane::storage {
namespace {

using kelvane::testing::ErrorText;
using kelvane::testing::TempDir;
using kelvane::testing::WriteFileOrDie;
using value::Row;
using value::Value;

// The INT columns, id and age, are listed again by hand in ReadPlainly, and the column names steer
// RandomValue, so a change here has to be carried into both.
TableSchema MixedSchema() {
  return TableSchema{"t",
                     {
                         {"id", "INT", true, false, true, true},
                         {"name", "TEXT", false, true, false, false},
                         {"age", "INT", false, false, false, false},
                         {"score", "FLOAT", false, false, false, false},
                         {"flag", "BOOL", false, false, false, false},
                         {"day", "DATE", false, false, false, false},
                         {"at", "TIME", false, false, false, false},
                         {"mail", "EMAIL", false, false, false, false},
                     }};
}

// What the plain reader makes of `text`: every row decoded whole, then validated.
Expected<std::vector<Row>> ReadPlainly(const std::string& text, const TableSchema& schema) {
  // The decoder gets kDecodePadding bytes of room behind the text. Reserving raises only the
  // capacity; the size still ends at the last byte of the text.
  std::string padded = text;
  padded.reserve(padded.size() + kDecodePadding);
  const std::vector<std::string> integer_columns = {"id", "age"};
  Expected<std::vector<Row>> rows = DecodeRows(padded, integer_columns);
  if (!rows) return rows;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    // One refused row fails the whole file, so the plain result is all rows or an error.
    if (Status valid = ValidateRow(schema.table_name, schema, (*rows)[i], static_cast<int>(i));
        !valid) {
      return Fail(valid.error());
    }
  }
  return rows;
}

// What the fast reader makes of the file at `path`, cut into chunks of about `chunk_bytes`.
std::optional<std::vector<Row>> ReadFast(const std::string& path, const TableSchema& schema,
                                         std::size_t chunk_bytes) {
  FastRows fast(path, schema, chunk_bytes);
  {
    // Wait has to finish before this scope closes: parsers is destroyed ahead of pool, and a task
    // still running would be using a dead parser. Take is called only after both are gone.
    WorkerPool pool(2, 3);
    ParserPool parsers;
    fast.Start(&pool, &parsers);
    pool.Wait();
  }
  std::optional<TableData> data = fast.Take();
  if (!data) return std::nullopt;
  // The reader yields TableData, not rows. Wrapping it in a table lets SelectAll turn it back into
  // rows that compare directly with the plain result.
  Table table("t", "/nowhere", schema, 0, *std::move(data));
  return kelvane::testing::SelectAll(table);
}

// A random value for a column: one validation takes, or unless `clean` now and then one it
// refuses.
Value RandomValue(std::mt19937& random, const std::string& column, bool clean) {
  // A clean pick is 40, just outside the 0 to 39 of the random one, so the null, the text and the
  // bool below come up only in unclean rows, each about once in 40.
  const int pick = clean ? 40 : static_cast<int>(random() % 40);
  if (pick == 0) return Value();
  if (pick == 1) return Value("7");
  if (pick == 2) return Value(true);
  const bool refused = !clean && random() % 7 == 0;
  if (column == "id" || column == "age") {
    switch (random() % 6) {
      case 0:
        // This is 2^53 + 1, which a double cannot hold; a reader going through double would return
        // 9007199254740992.
        return Value(std::int64_t{9007199254740993});
      case 1:
        return Value(-static_cast<std::int64_t>(random() % 1000));
      case 2:
        // Floats without a fraction, 42.0 here and -0.0 below, are among the values meant to pass
        // in an integer column; 25.5 is the one meant to be refused.
        return Value(42.0);
      case 3:
        return refused ? Value(25.5) : Value(-0.0);
      default:
        return Value(static_cast<std::int64_t>(random() % 100000));
    }
  }
  if (column == "score") {
    // Dividing by 7 mostly gives fractions with a full run of digits, so any loss in writing or
    // parsing shows up as unequal rows.
    return random() % 5 == 0 ? Value(static_cast<std::int64_t>(random() % 10))
                             : Value(static_cast<double>(random() % 10000) / 7.0);
  }
  if (column == "flag") return Value(random() % 2 == 0);
  // February 30 has the right shape but is no date, so a check of the format alone would let it
  // through.
  if (column == "day") return Value(refused ? "2024-02-30" : "2024-01-13");
  if (column == "at") return Value(refused ? "25:00" : "2024-01-13T10:00:00Z");
  if (column == "mail") return Value(refused ? "a b@x.io" : "ann@example.com");
  static const char* const kTexts[] = {"plain",
                                       "with \"quotes\"",
                                       "line\nbreak",
                                       "<&>",
                                       "caf\xc3\xa9",
                                       "\xe2\x80\xa8",
                                       "a very long text beyond the inline size"};
  // The modulus must match the number of entries in kTexts. Disturb searches for "plain", so that
  // entry has to stay too.
  return Value(kTexts[random() % 7]);
}

// Random rows of MixedSchema; unless `clean`, with an occasional refused value, key beyond the
// schema or missing id.
std::vector<Row> RandomRows(std::mt19937& random, int count, bool clean) {
  static const char* const kColumns[] = {"name", "age", "score", "flag", "day", "at", "mail"};
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i) {
    Row row;
    // Ids count up from 1 and never repeat within a file. An unclean row lacks its id about once
    // in 50.
    if (clean || random() % 50 != 0) row.Set("id", Value(static_cast<std::int64_t>(i + 1)));
    for (const char* column : kColumns) {
      // About a quarter of the values are left out altogether, so an absent key is tested as well
      // as a null.
      if (random() % 4 != 0) row.Set(column, RandomValue(random, column, clean));
    }
    if (!clean && random() % 60 == 0) row.Set("extra", Value(value::Array{Value(1.0)}));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The same rows written other than the writer writes them: on one line, or with a null row, a
// repeated key, a broken byte or trailing garbage.
std::string Disturb(std::mt19937& random, std::string text) {
  // Five of the eight outcomes alter the text or try to; the other three return it as written.
  switch (random() % 8) {
    case 0: {
      std::string flat;
      for (char c : text) {
        // Line breaks inside strings are escaped in the file, so this removes only layout: the
        // values stay the same, but the line breaks between rows are gone.
        if (c != '\n') flat.push_back(c);
      }
      return flat;
    }
    case 1:
      // Puts a null row first. A two-character text such as [] is left alone, since [null,] would
      // be malformed.
      if (text.size() > 2) text.insert(1, "null,");
      return text;
    case 2:
      if (const std::size_t at = text.find("\"name\": "); at != std::string::npos) {
        // The number lands ahead of the real name in the same object, so both readers must settle
        // a repeated key alike.
        text.insert(at, "\"name\": 5, ");
      }
      return text;
    case 3:
      // The byte 0xff never occurs in valid UTF-8.
      if (const std::size_t at = text.find("plain"); at != std::string::npos) text[at] = '\xff';
      return text;
    case 4:
      return text + " x";
    default:
      return text;
  }
}

TEST(FastRowsTest, AgreesWithThePlainReaderOnRandomFiles) {
  TempDir dir;
  const TableSchema schema = MixedSchema();
  const std::string path = (dir / "data.json").string();
  // The fixed seed repeats the same files on each run. One more or one fewer draw anywhere changes
  // all files after it.
  std::mt19937 random(11);
  // Counts the reads that were not declined, out of at most 900 (300 rounds at three chunk sizes).
  // Without the check at the end, a reader that always gave up would pass.
  int fast_reads = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const int count = static_cast<int>(random() % 40);
    // Rounds rotate by three: remainder 1 gives clean rows, 0 unclean rows with disturbed text,
    // and 2 unclean rows as the writer left them.
    Expected<std::string> written = EncodeRows(RandomRows(random, count, round % 3 == 1));
    ASSERT_TRUE(written.has_value());
    const std::string text = round % 3 == 0 ? Disturb(random, *written) : *written;
    WriteFileOrDie(path, text);

    const Expected<std::vector<Row>> plain = ReadPlainly(text, schema);
    for (const std::size_t chunk_bytes :
         {std::size_t{64}, std::size_t{1000}, FastRows::kChunkBytes}) {
      const std::optional<std::vector<Row>> fast = ReadFast(path, schema, chunk_bytes);
      // Giving up is allowed here, whatever the plain reader made of the file.
      if (!fast) continue;
      ++fast_reads;
      ASSERT_TRUE(plain.has_value())
          << "the fast reader took what the plain one refuses: " << plain.error().message() << "\n"
          << text;
      EXPECT_EQ(*fast, *plain) << text;
    }
  }
  // Most files hold only values validation takes, and those the fast reader reads itself.
  EXPECT_GT(fast_reads, 150);
}

TEST(FastRowsTest, CutsWriterFilesBetweenRowsOnly) {
  TempDir dir;
  const TableSchema schema{
      "t",
      {{"id", "INT", false, false, false, false}, {"name", "TEXT", false, false, false, false}}};
  std::vector<Row> rows;
  // The run of x grows from 0 to 39 and starts over, so row lengths vary and chunk limits fall at
  // shifting places within the rows.
  for (int i = 0; i < 500; ++i) {
    // Texts that look like the cut between rows, but inside a string a line break is escaped.
    rows.push_back(Row{{"id", i}, {"name", std::string(i % 40, 'x') + "\n  },\n  {"}});
  }
  Expected<std::string> text = EncodeRows(rows);
  ASSERT_TRUE(text.has_value());
  const std::string path = (dir / "data.json").string();
  WriteFileOrDie(path, *text);
  for (const std::size_t chunk_bytes : {std::size_t{1}, std::size_t{37}, std::size_t{4096}}) {
    const std::optional<std::vector<Row>> fast = ReadFast(path, schema, chunk_bytes);
    // Unlike in the random test, declining is a failure: this is the writer's own layout and must
    // be read at every chunk size, even one byte.
    ASSERT_TRUE(fast.has_value()) << chunk_bytes;
    EXPECT_EQ(*fast, rows) << chunk_bytes;
  }
}

TEST(FastRowsTest, GivesUpOnFilesItCannotRead) {
  TempDir dir;
  const TableSchema schema = MixedSchema();
  EXPECT_FALSE(ReadFast((dir / "missing.json").string(), schema, 64).has_value());
  EXPECT_FALSE(ReadFast(dir.path().string(), schema, 64).has_value());
  // A schema naming one column twice is left to the plain reader.
  const TableSchema twice{
      "t", {{"a", "INT", false, false, false, false}, {"a", "TEXT", false, false, false, false}}};
  // The list is empty, so no row can be the reason for giving up, only the schema.
  WriteFileOrDie(dir / "data.json", "[]");
  EXPECT_FALSE(ReadFast((dir / "data.json").string(), twice, 64).has_value());
  // Malformed text under a key beyond the schema is read, not skipped: the plain reader refuses
  // these files, and the fast reader must not take them.
  for (const char* text : {R"([{"id": 1, "x": falsex}])", R"([{"id": 1, "x": "": 2}])",
                           R"([{"id": 1, "x": [1 2]}])", R"([{"id": 1, "x": {"a" 1}}])"}) {
    WriteFileOrDie(dir / "data.json", text);
    EXPECT_FALSE(ReadPlainly(text, schema).has_value()) << text;
    EXPECT_FALSE(ReadFast((dir / "data.json").string(), schema, 64).has_value()) << text;
  }
}

TEST(LoadTableTest, IntegersBeyondDoublePrecisionStayExactAndDistinct) {
  TempDir dir;
  WriteFileOrDie(dir / "t/meta.json",
                 R"({"name": "t", "columns": [{"name": "n", "type": "INT", "primary_key": false,
                    "unique": true, "not_null": true}]})");
  // With and without a key beyond the schema, which the fast reader keeps in a sparse slot.
  for (const char* extra : {"", ", \"x\": 1"}) {
    SCOPED_TRACE(extra);
    // The first two numbers are equal once rounded to double, and the column is unique, so a lossy
    // reader would see a duplicate. The other two are the ends of the 64-bit range.
    WriteFileOrDie(dir / "t/data.json",
                   std::string("[{\"n\": 9007199254740993") + extra +
                       "}, {\"n\": 9007199254740992}, {\"n\": 9223372036854775807}, "
                       "{\"n\": -9223372036854775808}]");
    Expected<std::unique_ptr<Table>> table = LoadTable((dir / "t").string());
    ASSERT_TRUE(table.has_value()) << ErrorText(table);
    const std::vector<Row> rows = kelvane::testing::SelectAll(**table);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(*rows[0].Get("n"), Value(std::int64_t{9007199254740993}));
    EXPECT_EQ(*rows[1].Get("n"), Value(std::int64_t{9007199254740992}));
    EXPECT_EQ(*rows[2].Get("n"), Value(std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(*rows[3].Get("n"), Value(std::numeric_limits<std::int64_t>::min()));
  }
}

}  // namespace
}  // namespace kelvane::storage

namespace kelvane::storage {
namespace {

// Without columns no stored value shows how many rows there were, so the count has to be carried
// separately. The null counts as a row too, which makes three.
TEST(FastRowsTest, CountsTheRowsOfATableWithoutColumns) {
  TempDir dir;
  const TableSchema none{"t", {}};
  WriteFileOrDie(dir / "data.json", "[\n  {},\n  {},\n  null\n]");
  const std::optional<std::vector<Row>> fast = ReadFast((dir / "data.json").string(), none, 4);
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(fast->size(), 3u);
}

}  // namespace
}  // namespace kelvane::storage
