/*
 * Checks the JSON line a server sends for a query result and what a client makes of it. The
 * encoding tests compare whole lines byte for byte, while the decoding tests send a Result through
 * EncodeReply and DecodeReply and compare the printed form as well as the fields. WriteReply is
 * tested against EncodeReply: its blocks, joined in order, must give the same line. The difference
 * between an absent list and an empty one runs through all of this, since it tells a statement
 * without rows from a select that found none.
 */
#include "wire/reply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/print_result.h"

namespace kelvane::wire {
namespace {

using query::Result;
using value::Row;
using value::Value;

// A failed encoding is reported here and then yields an empty string, so the caller's comparison
// fails as well and the test still runs to its end.
std::string Encode(const Result& result) {
  auto text = EncodeReply(result);
  EXPECT_TRUE(text.has_value()) << text.error().message();
  return text.value_or("");
}

// Lists that were never set go out as null, while the count and the error text are written even
// when they are 0 and empty. The reply is one line closed by a newline.
TEST(EncodeReplyTest, DatabaseStatementHasNullLists) {
  Result result;
  result.message = "Switched to database 'main'";
  EXPECT_EQ(Encode(result),
            "{\"Columns\":null,\"Metadata\":null,\"Rows\":null,"
            "\"Message\":\"Switched to database 'main'\",\"RowsAffected\":0,\"Error\":\"\"}\n");
}

TEST(EncodeReplyTest, SelectRowsGoOutInKeyOrderWithWireForms) {
  Result result;
  result.columns = std::vector<std::string>{"name", "price", "id", "note"};
  result.metadata = std::vector<query::ColumnMetadata>{
      {"name", "TEXT"}, {"price", "FLOAT"}, {"id", "INT"}, {"note", "TEXT"}};
  result.rows = query::RowsUnderLabels(
      std::vector<Row>{
          Row{{"name", Value("a<b & c>d")},
              {"price", Value(75.0)},
              {"id", Value(1)},
              {"note", Value()}},
          Row{{"name", Value("line\xe2\x80\xa8sep \"q\" \xff")},
              {"price", Value(1e21)},
              {"id", Value(-2)}},
      },
      *result.columns);
  result.message = "Returned 2 rows";
  EXPECT_EQ(Encode(result),
            "{\"Columns\":[\"name\",\"price\",\"id\",\"note\"],"
            "\"Metadata\":[{\"Name\":\"name\",\"Type\":\"TEXT\"},{\"Name\":\"price\",\"Type\":"
            "\"FLOAT\"},{\"Name\":\"id\",\"Type\":\"INT\"},{\"Name\":\"note\",\"Type\":\"TEXT\"}],"
            "\"Rows\":[{\"id\":1,\"name\":\"a\\u003cb \\u0026 c\\u003ed\",\"note\":null,"
            "\"price\":75},"
            "{\"id\":-2,\"name\":\"line\\u2028sep \\\"q\\\" \xef\xbf\xbd\",\"price\":1e+21}],"
            "\"Message\":\"Returned 2 rows\",\"RowsAffected\":0,\"Error\":\"\"}\n");
}

// Rows is set but holds nothing, so it must go out as [] and not as null.
TEST(EncodeReplyTest, EmptySelectSendsAnEmptyRowList) {
  Result result;
  result.columns = std::vector<std::string>{"id"};
  result.metadata = std::vector<query::ColumnMetadata>{{"id", "INT"}};
  result.rows = query::RowsUnderLabels(std::vector<Row>{}, *result.columns);
  result.message = "Returned 0 rows";
  EXPECT_EQ(Encode(result),
            "{\"Columns\":[\"id\"],\"Metadata\":[{\"Name\":\"id\",\"Type\":\"INT\"}],\"Rows\":[],"
            "\"Message\":\"Returned 0 rows\",\"RowsAffected\":0,\"Error\":\"\"}\n");
}

TEST(EncodeReplyTest, FailureAndCounts) {
  Result failure;
  failure.error = "no database selected. Use 'USE <database_name>' to select one";
  EXPECT_EQ(Encode(failure),
            "{\"Columns\":null,\"Metadata\":null,\"Rows\":null,\"Message\":\"\",\"RowsAffected\":0,"
            "\"Error\":\"no database selected. Use 'USE \\u003cdatabase_name\\u003e' to select "
            "one\"}\n");

  Result update;
  update.message = "UPDATE 12";
  update.rows_affected = 12;
  EXPECT_EQ(Encode(update),
            "{\"Columns\":null,\"Metadata\":null,\"Rows\":null,\"Message\":\"UPDATE 12\","
            "\"RowsAffected\":12,\"Error\":\"\"}\n");
}

// JSON has no spelling for NaN or the infinities, so the encoding returns an error and no text.
// The message names the number in the same form that values print in.
TEST(EncodeReplyTest, FloatsJsonCannotHoldFail) {
  Result result;
  result.columns = std::vector<std::string>{"x"};
  result.rows = query::RowsUnderLabels(
      std::vector<Row>{Row{{"x", Value(std::numeric_limits<double>::quiet_NaN())}}},
      *result.columns);
  auto text = EncodeReply(result);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), "json: unsupported value: NaN");

  result.rows = query::RowsUnderLabels(
      std::vector<Row>{Row{{"x", Value(-std::numeric_limits<double>::infinity())}}},
      *result.columns);
  text = EncodeReply(result);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), "json: unsupported value: -Inf");
}

// Comparing printed text tests the decoded result as the user of a shell would see it, including
// number forms that a comparison of JSON would hide.
std::string Printed(const Result& result) {
  std::string text;
  shell::FormatResult(result, &text);
  return text;
}

// What the server sends for `result`, read back by the client.
Result RoundTrip(const Result& result) {
  // If encoding fails, the empty text goes on to DecodeReply, which refuses it, and the caller
  // gets a default Result; the failure is recorded without ending the test.
  auto line = EncodeReply(result);
  EXPECT_TRUE(line.has_value());
  auto decoded = DecodeReply(line.value_or(""));
  EXPECT_TRUE(decoded.has_value()) << decoded.error().message();
  return decoded.value_or(Result{});
}

// The shell prints a result received from a server exactly as it prints the local one, the
// number forms included: integers stay exact, whole floats print as floats do.
TEST(DecodeReplyTest, ASelectPrintsAsTheLocalShellPrintsIt) {
  Result result;
  // The label id appears twice. A row object can hold that name only once, so both columns have to
  // be filled from the one member when the reply is read back.
  result.columns = std::vector<std::string>{"id", "price", "name", "note", "id", "flag"};
  result.metadata =
      std::vector<query::ColumnMetadata>{{"id", "INT"},    {"price", "FLOAT"}, {"name", "TEXT"},
                                         {"note", "TEXT"}, {"id", "INT"},      {"flag", "BOOL"}};
  // The integer is 2^53 + 1, which a reader going through double would turn into 9007199254740992.
  // The floats 1000000.0 and 75.0 are whole; 75.0 travels as 75, so its wire text alone does not
  // show that it was a float.
  result.rows = query::RowsUnderLabels(
      std::vector<Row>{
          Row{{"id", Value(std::int64_t{9007199254740993})},
              {"price", Value(1000000.0)},
              {"name", Value("a<b & \"c\"\n\\ \xc3\xa9")},
              {"note", Value()},
              {"flag", Value(true)}},
          Row{{"id", Value(-7)}, {"price", Value(75.0)}, {"name", Value("")}},
          Row{{"id", Value(3)}, {"price", Value(0.1)}, {"flag", Value(false)}},
      },
      *result.columns);
  result.message = "Returned 3 rows";

  const Result decoded = RoundTrip(result);
  EXPECT_EQ(Printed(decoded), Printed(result));
  EXPECT_EQ(decoded.columns, result.columns);
  EXPECT_EQ(decoded.metadata, result.metadata);
  ASSERT_TRUE(decoded.rows.has_value());
  ASSERT_EQ(decoded.rows->size(), 3u);
  // The INT beyond 2^53 is the same integer, the whole FLOAT still a float.
  const Row first = query::RowAt(decoded, 0);
  // Get returns a null pointer for a name the row does not have, so the pointer is tested before
  // it is used. A null value is different: the pointer is there and is_null() is true, as for note
  // in this row.
  ASSERT_NE(first.Get("id"), nullptr);
  ASSERT_TRUE(first.Get("id")->is_int());
  EXPECT_EQ(first.Get("id")->AsInt(), 9007199254740993);
  ASSERT_TRUE(first.Get("price")->is_float());
  EXPECT_TRUE(first.Get("note")->is_null());
  // An entry the row does not have stays absent (the shell prints NULL for it).
  EXPECT_EQ(query::RowAt(decoded, 1).Get("note"), nullptr);
}

// The four parts cover a statement without lists, a select without rows, a row count and an error.
// A null list must come back as an unset optional and [] as a set but empty one.
TEST(DecodeReplyTest, ListsAbsentEmptyAndErrorReplies) {
  Result use;
  use.message = "Switched to database 'main'";
  const Result decoded_use = RoundTrip(use);
  EXPECT_FALSE(decoded_use.columns.has_value());
  EXPECT_FALSE(decoded_use.metadata.has_value());
  EXPECT_FALSE(decoded_use.rows.has_value());
  EXPECT_EQ(decoded_use.message, use.message);

  Result none;
  none.columns = std::vector<std::string>{"id"};
  none.metadata = std::vector<query::ColumnMetadata>{{"id", "INT"}};
  none.rows = query::ResultRows(1);
  none.message = "Returned 0 rows";
  const Result decoded_none = RoundTrip(none);
  ASSERT_TRUE(decoded_none.rows.has_value());
  EXPECT_TRUE(decoded_none.rows->empty());
  // Even without rows the header line with name and type is printed, which works only if the
  // columns and metadata survived the trip.
  EXPECT_EQ(Printed(decoded_none), "Returned 0 rows\nid (INT)\n---\n");

  Result update;
  update.message = "UPDATE 2";
  update.rows_affected = 2;
  EXPECT_EQ(RoundTrip(update).rows_affected, 2);

  // An error result prints only its error line; the empty message and the unset lists add nothing.
  Result failure;
  failure.error = "planning error: table not found: nosuch";
  EXPECT_EQ(RoundTrip(failure).error, failure.error);
  EXPECT_EQ(Printed(RoundTrip(failure)), "Error: planning error: table not found: nosuch\n");
}

TEST(DecodeReplyTest, RefusesWhatIsNoReply) {
  // Only the start of each message is compared. The cases go from text that is no JSON, through
  // JSON of the wrong outer shape, to members of the wrong type, and end with a second object
  // after a complete reply.
  const struct {
    std::string text;
    std::string error_start;
  } cases[] = {
      {"hello", "invalid JSON"},
      {"", "invalid JSON"},
      {"[1]", "cannot read array into an object"},
      {R"({"Columns":5})", "bad reply: Columns is not a list"},
      {R"({"Columns":[1]})", "bad reply: a column name is not a string"},
      {R"({"Metadata":[1]})", "bad reply: a Metadata entry is not an object"},
      {R"({"Message":false})", "bad reply: Message is not a string"},
      {R"({"Rows":[1,2]})", "cannot read number into a row"},
      {R"({"Message":"x"} {})", "invalid JSON"},
  };
  for (const auto& c : cases) {
    const auto decoded = DecodeReply(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_TRUE(decoded.error().message().starts_with(c.error_start))
        << c.text << " -> " << decoded.error().message();
  }
}

// A select of `rows` rows, each with a text long enough that a few rows fill a small block.
Result ManyRows(int rows) {
  Result result;
  result.columns = std::vector<std::string>{"id", "text"};
  result.metadata = std::vector<query::ColumnMetadata>{{"id", "INT"}, {"text", "TEXT"}};
  std::vector<Row> values;
  // The letter cycles with i % 26, so neighbouring rows differ and rows swapped or repeated at a
  // block border would show up in a comparison. One encoded row takes about 120 bytes, so 2000
  // rows make roughly 240 KB.
  for (int i = 0; i < rows; ++i) {
    values.push_back(Row{{"id", Value(i)}, {"text", Value(std::string(100, 'a' + i % 26))}});
  }
  result.rows = query::RowsUnderLabels(values, *result.columns);
  result.message = "Returned " + std::to_string(rows) + " rows";
  return result;
}

// The reply is about 240 KB long, so sizes 1, 1000 and 64 KiB split it, while ten million bytes
// exceeds the whole and leaves a single block to which no lower limit applies.
TEST(WriteReplyTest, BlocksJoinToTheWholeReplyAndStayNearTheirSize) {
  const Result result = ManyRows(2000);
  const std::string whole = Encode(result);
  for (const std::size_t block_bytes :
       {std::size_t{1}, std::size_t{1000}, std::size_t{64 * 1024}, std::size_t{10'000'000}}) {
    SCOPED_TRACE(block_bytes);
    std::vector<std::string> blocks;
    const Status written = WriteReply(result, block_bytes, [&](std::string_view block) {
      // Each block is copied into a string of its own, so the later checks do not depend on the
      // view staying valid after the callback returns.
      blocks.emplace_back(block);
      return Ok();
    });
    ASSERT_TRUE(written.has_value()) << written.error().message();
    std::string joined;
    for (const std::string& block : blocks) joined += block;
    EXPECT_EQ(joined, whole);
    // Every block but the last reaches the size, and overshoots it by at most one row (about
    // 120 bytes here), and the first also by the part before the rows.
    const std::size_t head = whole.find("\"Rows\":[") + 8;
    // Written as i + 1 < size because size - 1 would wrap around to a huge number if no block had
    // been sent.
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
      EXPECT_GE(blocks[i].size(), block_bytes);
      EXPECT_LE(blocks[i].size(), block_bytes + 200 + (i == 0 ? head : 0));
    }
    if (block_bytes < whole.size()) {
      EXPECT_GT(blocks.size(), 1u);
    }
  }
}

// A client that had already received part of a line could not be given a clean error reply, so the
// whole result has to be checked before the first send. Here only the last of 2000 rows is bad and
// the blocks are just 100 bytes; checking while sending would have passed on many blocks by then,
// and the count must be 0.
TEST(WriteReplyTest, NothingIsSentWhenALaterRowCannotBeWritten) {
  Result result = ManyRows(2000);
  std::vector<Row> rows = query::RowsOf(result);
  // Set replaces the text of the last row, so the row keeps its two members and differs only in a
  // value that JSON cannot hold.
  rows.back().Set("text", Value(std::numeric_limits<double>::infinity()));
  result.rows = query::RowsUnderLabels(rows, *result.columns);
  int sends = 0;
  const Status written = WriteReply(result, 100, [&](std::string_view) {
    ++sends;
    return Ok();
  });
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "json: unsupported value: +Inf");
  EXPECT_EQ(sends, 0);
}

// The third call fails, although 1000-byte blocks would need far more calls than that. The count
// staying at 3 shows that nothing is sent after a failure, and the callback's own message must
// come back unchanged.
TEST(WriteReplyTest, AFailedSendStopsTheWritingAndIsReturned) {
  int sends = 0;
  const Status written = WriteReply(ManyRows(2000), 1000, [&](std::string_view) -> Status {
    if (++sends == 3) return Fail("write tcp a->b: broken pipe");
    return Ok();
  });
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "write tcp a->b: broken pipe");
  EXPECT_EQ(sends, 3);
}

// The lists stay unset and go out as null, so a client can tell an error reply from an empty
// select without reading the text.
TEST(ErrorReplyTest, CarriesOnlyTheMessage) {
  EXPECT_EQ(Encode(ErrorReply("it's \"wrong\"")),
            "{\"Columns\":null,\"Metadata\":null,\"Rows\":null,\"Message\":\"\",\"RowsAffected\":0,"
            "\"Error\":\"it's \\\"wrong\\\"\"}\n");
}

}  // namespace
}  // namespace kelvane::wire
