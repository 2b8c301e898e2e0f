/*
 * Checks the client's half of the wire format against the server's half. Results go through
 * server::EncodeReply and back through DecodeReply, then are compared both field by field and as
 * the shell prints them. Statements take the opposite way, from EncodeRequest to
 * server::DecodeRequest. Malformed replies are given to DecodeReply directly, as the encoder would
 * not produce them.
 */
#include "client/reply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/wire.h"
#include "shell/print_result.h"

namespace kelvane::client {
namespace {

using query::Result;
using value::Row;
using value::Value;

std::string Printed(const Result& result) {
  std::string text;
  shell::FormatResult(result, &text);
  return text;
}

// What the server sends for `result`, read back by the client.
Result RoundTrip(const Result& result) {
  auto line = server::EncodeReply(result);
  EXPECT_TRUE(line.has_value());
  // The checks here do not stop the helper: a failed encode goes on as an empty text, which
  // DecodeReply refuses, and the caller then gets an empty Result.
  auto decoded = DecodeReply(line.value_or(""));
  EXPECT_TRUE(decoded.has_value()) << decoded.error().message();
  return decoded.value_or(Result{});
}

// The shell prints a result received from a server exactly as it prints the local one, the
// number forms included: integers stay exact, whole floats print as floats do.
TEST(DecodeReplyTest, ASelectPrintsAsTheLocalShellPrintsIt) {
  Result result;
  // The label id stands twice while each Row below gives id once, so columns cannot be told apart
  // by label alone.
  result.columns = std::vector<std::string>{"id", "price", "name", "note", "id", "flag"};
  result.metadata =
      std::vector<query::ColumnMetadata>{{"id", "INT"},    {"price", "FLOAT"}, {"name", "TEXT"},
                                         {"note", "TEXT"}, {"id", "INT"},      {"flag", "BOOL"}};
  // The first row holds a null note, while the second has no note entry at all; the two must stay
  // different after decoding.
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
  // Equal printing is not enough, since an absent entry and a null look the same there, so the
  // fields are compared as well.
  EXPECT_EQ(Printed(decoded), Printed(result));
  EXPECT_EQ(decoded.columns, result.columns);
  EXPECT_EQ(decoded.metadata, result.metadata);
  ASSERT_TRUE(decoded.rows.has_value());
  ASSERT_EQ(decoded.rows->size(), 3u);
  // The INT beyond 2^53 is the same integer, the whole FLOAT still a float.
  const Row first = query::RowAt(decoded, 0);
  ASSERT_NE(first.Get("id"), nullptr);
  ASSERT_TRUE(first.Get("id")->is_int());
  // This is 2^53 + 1, which no double can hold; a detour through floating point would give
  // 9007199254740992.
  EXPECT_EQ(first.Get("id")->AsInt(), 9007199254740993);
  ASSERT_TRUE(first.Get("price")->is_float());
  EXPECT_TRUE(first.Get("note")->is_null());
  // An entry the row does not have stays absent (the shell prints NULL for it).
  EXPECT_EQ(query::RowAt(decoded, 1).Get("note"), nullptr);
}

TEST(DecodeReplyTest, ListsAbsentEmptyAndErrorReplies) {
  // With nothing but a message set, the three lists must come back absent, not empty.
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
  // Present but without rows, unlike the absent list above, so the shell still prints the column
  // header.
  none.rows = query::ResultRows(1);
  none.message = "Returned 0 rows";
  const Result decoded_none = RoundTrip(none);
  ASSERT_TRUE(decoded_none.rows.has_value());
  EXPECT_TRUE(decoded_none.rows->empty());
  EXPECT_EQ(Printed(decoded_none), "Returned 0 rows\nid (INT)\n---\n");

  Result update;
  update.message = "UPDATE 2";
  update.rows_affected = 2;
  EXPECT_EQ(RoundTrip(update).rows_affected, 2);

  Result failure;
  // The error travels without the "Error: " prefix, which the shell adds when it prints.
  failure.error = "planning error: table not found: nosuch";
  EXPECT_EQ(RoundTrip(failure).error, failure.error);
  EXPECT_EQ(Printed(RoundTrip(failure)), "Error: planning error: table not found: nosuch\n");
}

TEST(DecodeReplyTest, RefusesWhatIsNoReply) {
  const struct {
    std::string text;
    // Only the beginning is compared, so the message may go on with details. The last case shows
    // that one complete reply followed by more JSON is refused as a whole.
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

TEST(EncodeRequestTest, TheServerReadsBackTheStatementAsTyped) {
  for (const std::string& statement :
       {std::string("SELECT * FROM users"), std::string("INSERT INTO t (a) VALUES ('it''s')"),
        std::string("SELECT \"x\" \\ y < 5 & z > 2"), std::string("tab\there\nnew line"),
        std::string("caf\xc3\xa9 \xe2\x80\xa8"), std::string()}) {
    const std::string request = EncodeRequest(statement);
    ASSERT_TRUE(request.ends_with("}\n")) << request;
    // find gives the first newline, so it must also be the last byte: a request is one line. The
    // newline inside the fourth statement therefore has to be escaped, or the request would end
    // early.
    EXPECT_EQ(request.find('\n'), request.size() - 1) << request;
    // The request is passed with its closing newline, which the decoder must accept and keep out
    // of the statement.
    const auto decoded = server::DecodeRequest(request);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(*decoded, statement);
  }
}

}  // namespace
}  // namespace kelvane::client
