#include "shell/completion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane::shell {
namespace {

const Vocabulary kShop = {
    .databases = {"main", "shop"},
    .tables = {{"users", {"id", "username", "user_id_of_parent"}},
               {"orders", {"id", "user_id", "total"}},
               {"order_items", {"order_id", "quantity"}},
               {"Upper", {"Mixed", "lower"}}},
};

TEST(CompleteTest, CompletesTheWordBeforeTheCursor) {
  const struct {
    std::string before_cursor;
    std::string insertion;
    std::vector<std::string> candidates;
  } cases[] = {
      // Keywords, in the letter case of the word as typed.
      {"sel", "ect ", {"select"}},
      {"SEL", "ECT ", {"SELECT"}},
      {"SELECT * FROM users wh", "ere ", {"where"}},
      {"INSERT INT", "O ", {"INTO"}},
      {"INSERT IN", "", {"INNER", "INSERT", "INTO"}},
      // Several candidates share a continuation: only that is inserted.
      {"SELECT ord", "er", {"order_id", "order_items", "orders"}},
      {"SELECT * FROM users WHERE user", "", {"user_id", "user_id_of_parent", "username", "users"}},
      // Keyword and names together; names never change case.
      {"us", "e", {"use", "user_id", "user_id_of_parent", "username", "users"}},
      {"Upp", "er ", {"Upper"}},
      {"Up", "", {"UpDATE", "Upper"}},
      {"up", "date ", {"update"}},
      {"USE sh", "op ", {"shop"}},
      // table.column completes that table's columns only.
      {"SELECT orders.t", "otal ", {"orders.total"}},
      {"SELECT users.", "", {"users.id", "users.user_id_of_parent", "users.username"}},
      {"SELECT Upper.M", "ixed ", {"Upper.Mixed"}},
      {"SELECT nosuch.i", "", {}},
      {"SELECT users.ID", "", {}},
      // Nothing to complete.
      {"", "", {}},
      {"SELECT ", "", {}},
      {"SELECT * FROM users WHERE id = 4", "", {}},
      {"SELECT * FROM users WHERE username = 'us", "", {}},
      {"xyz", "", {}},
  };
  for (const auto& c : cases) {
    const Completion completion = Complete(c.before_cursor, kShop);
    EXPECT_EQ(completion.insertion, c.insertion) << c.before_cursor;
    EXPECT_EQ(completion.candidates, c.candidates) << c.before_cursor;
  }
}

// After FROM, JOIN, INTO and UPDATE a table name comes next: the tables that fit are offered
// alone, and everything else only when none fits.
TEST(CompleteTest, AfterATableKeywordTablesComeFirst) {
  const struct {
    std::string before_cursor;
    std::string insertion;
    std::vector<std::string> candidates;
  } cases[] = {
      {"SELECT * FROM ord", "er", {"order_items", "orders"}},
      {"SELECT * FROM us", "ers ", {"users"}},
      {"select * from us", "ers ", {"users"}},
      {"SELECT * FROM users JOIN or", "der", {"order_items", "orders"}},
      {"SELECT * FROM users LEFT join\tor", "der", {"order_items", "orders"}},
      {"INSERT INTO us", "ers ", {"users"}},
      {"UPDATE U", "pper ", {"Upper"}},
      {"DELETE FROM o", "rder", {"order_items", "orders"}},
      // No table fits: keywords and the other names, as anywhere else.
      {"SELECT * FROM user_", "id", {"user_id", "user_id_of_parent"}},
      {"SELECT * FROM wh", "ere ", {"where"}},
      // Only right after the keyword, and only after these keywords.
      {"SELECT * FROM users us", "e", {"use", "user_id", "user_id_of_parent", "username", "users"}},
      {"SELECT us", "e", {"use", "user_id", "user_id_of_parent", "username", "users"}},
      {"SELECT * FROMus", "", {}},
      // A qualified name completes columns as before.
      {"SELECT * FROM orders.t", "otal ", {"orders.total"}},
  };
  for (const auto& c : cases) {
    const Completion completion = Complete(c.before_cursor, kShop);
    EXPECT_EQ(completion.insertion, c.insertion) << c.before_cursor;
    EXPECT_EQ(completion.candidates, c.candidates) << c.before_cursor;
  }
  // Without table names (over a connection) the keywords stay.
  EXPECT_EQ(Complete("SELECT * FROM wh", {}).insertion, "ere ");
}

TEST(CompleteTest, AfterAClosedStringCompletesAgain) {
  const Completion completion = Complete("SELECT * FROM users WHERE username = 'a' AN", kShop);
  EXPECT_EQ(completion.insertion, "D ");
}

TEST(CompleteTest, WithoutAVocabularyOnlyKeywords) {
  EXPECT_EQ(Complete("FR", {}).insertion, "OM ");
  EXPECT_TRUE(Complete("users", {}).candidates.empty());
}

TEST(FormatCandidatesTest, FillsLinesUpToTheWidth) {
  const std::vector<std::string> candidates = {"alpha", "beta", "gamma", "delta", "epsilon"};
  // Cells are as wide as the widest candidate plus two spaces: 9, so three fit in 30 columns.
  EXPECT_EQ(FormatCandidates(candidates, 30),
            "alpha    beta     gamma\n"
            "delta    epsilon\n");
  EXPECT_EQ(FormatCandidates(candidates, 5), "alpha\nbeta\ngamma\ndelta\nepsilon\n");
  EXPECT_EQ(FormatCandidates({}, 80), "");
}

}  // namespace
}  // namespace kelvane::shell
