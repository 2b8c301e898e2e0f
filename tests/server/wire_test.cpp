/*
 * Pins down both directions of the server's JSON format. Replies are built by hand as
 * query::Result values, encoded through Encode and compared as whole strings, so member order,
 * null against an empty list, number spelling, escapes and the closing line feed all count.
 * Requests go as literal text straight into DecodeRequest, once through a table that must be read
 * and once through a table that must be refused. The cases share no state.
 */
#include "server/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::server {
namespace {

using query::Result;
using value::Row;
using value::Value;

// A failed encoding is recorded without ending the test, and the empty string returned then makes
// the caller's comparison fail as well.
std::string Encode(const Result& result) {
  auto text = EncodeReply(result);
  EXPECT_TRUE(text.has_value()) << text.error().message();
  return text.value_or("");
}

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
  // The labels run name, price, id, note, but the objects on the wire are sorted by key: id, name,
  // note, price. The second row has no "note" entry and its object leaves the key out, while the
  // Value() in the first row goes out as null.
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

TEST(EncodeReplyTest, EmptySelectSendsAnEmptyRowList) {
  Result result;
  result.columns = std::vector<std::string>{"id"};
  result.metadata = std::vector<query::ColumnMetadata>{{"id", "INT"}};
  // Rows that are set but empty encode as [], which lets a client tell an empty SELECT from a
  // statement that has no rows at all, where the member is null.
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

TEST(EncodeReplyTest, FloatsJsonCannotHoldFail) {
  Result result;
  result.columns = std::vector<std::string>{"x"};
  result.rows = query::RowsUnderLabels(
      std::vector<Row>{Row{{"x", Value(std::numeric_limits<double>::quiet_NaN())}}},
      *result.columns);
  auto text = EncodeReply(result);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), "json: unsupported value: NaN");

  // Only the rows are replaced; the column label stays from the first half. Negative infinity has
  // a spelling of its own in the message, -Inf.
  result.rows = query::RowsUnderLabels(
      std::vector<Row>{Row{{"x", Value(-std::numeric_limits<double>::infinity())}}},
      *result.columns);
  text = EncodeReply(result);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), "json: unsupported value: -Inf");
}

TEST(DecodeRequestTest, ReadsTheQueryMember) {
  // Member names match in any letter case, and the last match wins: "a" under query, then "b"
  // under QUERY, gives "b". A query nested inside another member does not count. A missing or null
  // query, or a bare null as the whole text, reads as an empty string and not as an error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"query":"USE main"})", "USE main"},
      {R"({"Query":"SELECT 1"})", "SELECT 1"},
      {R"({"QUERY":"x"})", "x"},
      {R"({"other":[1,{"query":2}],"query":"x","more":null})", "x"},
      {R"({"query":"a","QUERY":"b"})", "b"},
      {R"({"query":"line\nbreak \u00e9 \"q\""})", "line\nbreak \xc3\xa9 \"q\""},
      {R"({"query":"exit"})", "exit"},
      {R"({})", ""},
      {R"({"query":null})", ""},
      {"null", ""},
  };
  for (const auto& [text, query] : cases) {
    SCOPED_TRACE(text);
    const auto decoded = DecodeRequest(text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(*decoded, query);
  }
}

TEST(DecodeRequestTest, RefusesWhatIsNotARequest) {
  // Valid JSON of the wrong shape and malformed JSON are both refused. Of the texts that are not
  // objects only null is accepted, in the test above; "nul" is merely a broken literal.
  const std::vector<std::string> cases = {
      "[]",
      R"("USE main")",
      "12",
      "true",
      R"({"query":1})",
      R"({"query":["x"]})",
      R"({"query":"x",})",
      R"({"query" "x"})",
      "nul",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const auto decoded = DecodeRequest(text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_FALSE(decoded.error().message().empty());
  }
  EXPECT_EQ(DecodeRequest(R"({"query":1})").error().message(),
            "cannot read number into field query of type string");
}

}  // namespace
}  // namespace kelvane::server
