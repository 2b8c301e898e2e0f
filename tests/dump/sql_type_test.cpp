/*
 * Checks how column types map to each engine's types, and which date and time texts PostgreSQL's
 * own types can hold. SqlType takes the answer for a column as a flag, while FitsPostgresDate and
 * PostgresTimeOfDay judge single values.
 */
#include "dump/sql_type.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelvane::dump {
namespace {

TEST(SqlTypeTest, EveryKelvaneTypeMapsInBothDialects) {
  const struct {
    std::string type;
    // Matters only for DATE and TIME in PostgreSQL, which fall back to TEXT when it is false. Type
    // names are matched exactly, so int in lower case also ends up as TEXT.
    bool temporal_fits;
    std::string postgres;
    std::string sqlite;
  } cases[] = {
      {"INT", false, "BIGINT", "INTEGER"},   {"FLOAT", false, "DOUBLE PRECISION", "REAL"},
      {"BOOL", false, "BOOLEAN", "INTEGER"}, {"TEXT", false, "TEXT", "TEXT"},
      {"EMAIL", false, "TEXT", "TEXT"},      {"DATE", true, "DATE", "TEXT"},
      {"DATE", false, "TEXT", "TEXT"},       {"TIME", true, "TIME", "TEXT"},
      {"TIME", false, "TEXT", "TEXT"},       {"VARCHAR", true, "TEXT", "TEXT"},
      {"int", false, "TEXT", "TEXT"},        {"", false, "TEXT", "TEXT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SqlType(c.type, Dialect::kPostgres, c.temporal_fits), c.postgres) << c.type;
    EXPECT_EQ(SqlType(c.type, Dialect::kSqlite, c.temporal_fits), c.sqlite) << c.type;
  }
}

TEST(SqlTypeTest, DatesFitFromYearOne) {
  EXPECT_TRUE(FitsPostgresDate("2024-02-29"));
  EXPECT_TRUE(FitsPostgresDate("0001-01-01"));
  EXPECT_TRUE(FitsPostgresDate("9999-12-31"));
  // PostgreSQL has no year zero, so this date must stay text.
  EXPECT_FALSE(FitsPostgresDate("0000-06-15"));
  EXPECT_FALSE(FitsPostgresDate("2023-02-29"));
  EXPECT_FALSE(FitsPostgresDate("2024-01-13T10:00:00Z"));
}

TEST(SqlTypeTest, TimesOfDayInPostgresFormWhenNothingIsLost) {
  const struct {
    std::string text;
    // Holds the normalized form, or nullopt when the text is no exact time of day. Thus 9:05 gains
    // a leading zero and seconds, and a decimal comma becomes a point, while .250 keeps its last
    // zero.
    std::optional<std::string> time;
  } cases[] = {
      {"14:30:00", "14:30:00"},
      {"14:30", "14:30:00"},
      {"9:05", "09:05:00"},
      {"0:00:59", "00:00:59"},
      {"23:59:59.250", "23:59:59.250"},
      {"23:59:59,5", "23:59:59.5"},
      {"12:00:00.123456", "12:00:00.123456"},
      // Finer than a microsecond: PostgreSQL would round it.
      {"12:00:00.1234567", std::nullopt},
      // TIME columns also hold dates and date-times; those are no time of day.
      {"2024-01-13", std::nullopt},
      {"2024-01-13T10:00:00Z", std::nullopt},
      {"24:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PostgresTimeOfDay(c.text), c.time) << c.text;
  }
}

}  // namespace
}  // namespace kelvane::dump
