/*
 * Checks that a table change survives being written as a journal line and read back, and that a
 * damaged line is refused. Line() produces the text in two steps, EncodeRecordBody for the change
 * and FinishRecord for the lsn, the checksum and the newline. RecordReader::Read takes the line
 * without that newline, so the tests strip it first. Expected texts are spelled out byte by byte,
 * which makes these tests a record of the format itself.
 */
#include "storage/journal_record.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/crc32c.h"
#include "storage/journal_test_util.h"
#include "testing/error_text.h"

namespace kelvane::storage {
namespace {

using kelvane::testing::ErrorText;
using value::Cell;

// A table to name slots and ordinals against.
std::unique_ptr<Table> Items() {
  return std::make_unique<Table>("items", "/nowhere/items", testing::ItemsSchema(),
                                 std::vector<value::Row>{}, 0);
}

// EncodeRecordBody leaves the JSON object open after a comma, so that FinishRecord can append to
// it. The checksum passed in covers the body alone, and FinishRecord carries it on over the lsn
// text: the crc in the line equals Crc32c of everything before the crc member.
std::string Line(const Table& table, const TableChange& change,
                 const std::vector<std::uint32_t>& ordinals, std::uint64_t lsn) {
  Expected<std::string> body = EncodeRecordBody(table, change, ordinals);
  EXPECT_TRUE(body.has_value()) << ErrorText(body);
  std::string line = *body;
  FinishRecord(&line, Crc32c(*body), lsn);
  return line;
}

TEST(JournalRecordTest, AnInsertReadsAsALineAndBack) {
  auto table = Items();
  const std::vector<RowId> ids = {0, 1};
  const std::vector<std::size_t> slots = {0, 1, 2, 3, 4};
  // A float that is whole, a text that needs escapes, a null, an absent cell.
  const std::vector<Cell> cells = {
      Cell::Int(7),     Cell::Text("ann \"a\" <b>\n"),
      Cell::Float(5.0), Cell::Bool(true),
      Cell(),           Cell::Int(8),
      Cell::Text("bo"), Cell::Float(1e21),
      Cell::Null(),     Cell::Text("x"),
  };
  // Cells lie row after row, five slots to a row, so row r and slot s are at r * 5 + s. The absent
  // cell at index 4 is the note of the first row and is left out of the JSON; the null at index 8
  // is the flag of the second row and is written as null.
  const TableChange change{TableChange::Kind::kInsert, ids, slots, cells, 8};
  const std::string line = Line(*table, change, {}, 41);
  const std::string body =
      R"({"table":"items","insert":[{"id":7,"name":"ann \"a\" \u003cb\u003e\n","score":5.0,"flag":true},)"
      R"({"id":8,"name":"bo","score":1e+21,"flag":null,"note":"x"}],"last_insert_id":8,"lsn":41,)";
  ASSERT_TRUE(line.starts_with(body)) << line;
  // Eight hex digits and the terminating zero. The padding in %08x keeps leading zeros, so the crc
  // has a fixed width.
  char crc[9];
  std::snprintf(crc, sizeof(crc), "%08x", Crc32c(body));
  EXPECT_EQ(line, body + R"("crc":")" + crc + "\"}\n");

  RecordReader reader;
  Expected<JournalRecord> read = reader.Read(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(read.has_value()) << ErrorText(read);
  EXPECT_EQ(read->lsn, 41u);
  EXPECT_EQ(read->table, "items");
  EXPECT_EQ(read->kind, TableChange::Kind::kInsert);
  EXPECT_EQ(read->last_insert_id, 8);
  ASSERT_EQ(read->values.size(), 2u);
  // Kinds survive: 5.0 is a float, 7 an integer; the absent cell stays absent, the null null.
  EXPECT_EQ(kelvane::testing::Render(read->values),
            (std::vector<std::string>{"{flag=true, id=7, name=ann \"a\" <b>\n, score=5}",
                                      "{flag=<nil>, id=8, name=bo, note=x, score=1e+21}"}));
  // Render shows 5.0 as 5, so the text comparison cannot tell the kinds apart and they are checked
  // here. The encoder writes 5.0 with its fraction for the same reason.
  EXPECT_TRUE(read->values[0].Get("score")->is_float());
  EXPECT_TRUE(read->values[0].Get("id")->is_int());
  EXPECT_FALSE(read->values[0].Contains("note"));
}

TEST(JournalRecordTest, UpdatesAndDeletesNameRowsByOrdinalInRuns) {
  auto table = Items();
  struct Case {
    const char* name;
    TableChange::Kind kind;
    std::vector<std::uint32_t> ordinals;
    std::vector<Cell> cells;  // one per row (the score column), for updates
    const char* expected_body;
  };
  // Three consecutive ordinals or more fold into a pair of first and last, as 4, 5, 6 become
  // [4,6], while two neighbours such as 1, 2 stay separate numbers. Equal cells in all rows are
  // written once under "value"; otherwise "values" has one object per row, where {} stands for an
  // absent cell and differs from a null.
  const Case cases[] = {
      {"one value for every row, a run",
       TableChange::Kind::kUpdate,
       {0, 4, 5, 6, 9},
       {Cell::Float(2.5), Cell::Float(2.5), Cell::Float(2.5), Cell::Float(2.5), Cell::Float(2.5)},
       R"({"table":"items","update":{"rows":[0,[4,6],9],"columns":["score"],"value":{"score":2.5}},)"},
      {"a value per row, two short runs",
       TableChange::Kind::kUpdate,
       {1, 2, 7, 8},
       {Cell::Int(1), Cell::Float(2), Cell(), Cell::Null()},
       R"({"table":"items","update":{"rows":[1,2,7,8],"columns":["score"],"values":[{"score":1},{"score":2.0},{},{"score":null}]},)"},
      {"a delete",
       TableChange::Kind::kDelete,
       {3, 10, 11, 12, 13},
       {},
       R"({"table":"items","delete":{"rows":[3,[10,13]]},)"},
  };
  // One reader serves all cases, so anything it kept from an earlier record would show up in a
  // later one.
  RecordReader reader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RowId> ids(c.ordinals.begin(), c.ordinals.end());
    // Slot 2 is the score column of the items schema. A delete has neither slots nor cells.
    const std::vector<std::size_t> slots = c.kind == TableChange::Kind::kUpdate
                                               ? std::vector<std::size_t>{2}
                                               : std::vector<std::size_t>{};
    const TableChange change{c.kind, ids, slots, c.cells, 3};
    const std::string line = Line(*table, change, c.ordinals, 5);
    EXPECT_TRUE(line.starts_with(c.expected_body)) << line;
    Expected<JournalRecord> read = reader.Read(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(read.has_value()) << ErrorText(read);
    EXPECT_EQ(read->kind, c.kind);
    EXPECT_EQ(read->rows, c.ordinals);
    if (c.kind == TableChange::Kind::kUpdate) {
      EXPECT_EQ(read->columns, (std::vector<std::string>{"score"}));
      const bool shared = read->values.size() == 1;
      // This compares pointers, not text, and so is true just for the first case, the one whose
      // rows share a value.
      EXPECT_EQ(shared, c.expected_body == cases[0].expected_body);
      for (std::size_t i = 0; i < c.ordinals.size(); ++i) {
        const value::Value* v = read->values[shared ? 0 : i].Get("score");
        if (c.cells[i].is_absent()) {
          EXPECT_EQ(v, nullptr);
        } else {
          ASSERT_NE(v, nullptr);
          EXPECT_EQ(*v, c.cells[i].ToValue());
        }
      }
    }
  }
}

TEST(JournalRecordTest, ATornOrDamagedLineIsRefused) {
  auto table = Items();
  const std::vector<RowId> ids = {0};
  const std::vector<std::size_t> slots = {0, 1, 2, 3, 4};
  const std::vector<Cell> cells = {Cell::Int(1), Cell::Text("a"), Cell(), Cell(), Cell()};
  std::string line =
      Line(*table, TableChange{TableChange::Kind::kInsert, ids, slots, cells, 1}, {}, 1);
  line.pop_back();
  RecordReader reader;
  ASSERT_TRUE(reader.Read(line).has_value());
  // Every cut of the line, and every byte changed, is caught by the checksum.
  for (std::size_t cut = 0; cut < line.size(); ++cut) {
    // A cut at 0 is the empty line, which must give the same error as any other torn line.
    EXPECT_EQ(ErrorText(reader.Read(line.substr(0, cut))), "checksum mismatch") << cut;
  }
  for (std::size_t at = 0; at < line.size(); ++at) {
    std::string damaged = line;
    // Using 'b' where the byte is already 'a' makes sure that the line really changes.
    damaged[at] = damaged[at] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(reader.Read(damaged).has_value()) << at;
  }
  // A line whose checksum matches but which holds no record is told apart.
  const std::string body = R"({"table":"items","last_insert_id":1,)";
  std::string odd = body;
  // The body names a table but holds no insert, update or delete. It gets a matching checksum so
  // that the reader passes that test and goes on to the content.
  FinishRecord(&odd, Crc32c(body), 3);
  odd.pop_back();
  EXPECT_EQ(ErrorText(reader.Read(odd)), "malformed record: no change");
}

}  // namespace
}  // namespace kelvane::storage
