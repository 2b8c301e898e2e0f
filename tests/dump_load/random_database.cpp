/*
 * Generates a database from a seed and saves it, with names, types and values chosen to strain
 * quoting, escaping and number formatting. One random engine is passed through the whole build, so
 * adding, removing or reordering a draw changes everything generated after it for the same seed.
 * For each table the columns and their flags are settled first, then the number of rows, then the
 * cells, and the rows may be shuffled last. Unique and primary-key columns get distinct values by
 * redrawing until an unused one turns up.
 */
#include "dump_load/random_database.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "base/file_io.h"
#include "storage/database.h"
#include "storage/writer.h"
#include "value/row.h"

namespace kelvane::testing {

namespace {

// Pairwise distinct even without regard to ASCII letter case, as SQLite needs.
const std::vector<std::string> kTableNames = {
    "users", "order",     "Select", "line items", "naïve_表", "quote\"d", "it's",
    "x-y",   "CamelCase", "group",  "t_1",        "1st",      "values",   "Ünïcode"};
// None of these equals "id" or "key" in any letter case, so the auto-increment column that
// RandomTable may add cannot clash with them.
const std::vector<std::string> kColumnNames = {
    "name", "value", "from", "Desc", "a b",  "naïve", "when",  "x\"y", "it's", "score",
    "Flag", "d",     "t",    "mail", "misc", "limit", "count", "日付", "$x",   "user"};
// VARCHAR columns stay empty: RandomTable stores no value in them and therefore gives them no key,
// unique or not-null flag.
const std::vector<std::string> kTypes = {"INT",  "FLOAT", "TEXT",  "BOOL",
                                         "DATE", "TIME",  "EMAIL", "VARCHAR"};
// RandomText strings these together, so quotes, backslashes, comment openers and line breaks also
// meet across piece borders. The piece "\\x00" is four characters, a backslash and x00, not a NUL
// byte.
const std::vector<std::string> kTextPieces = {
    "",      "plain", "it's",   "''",   "\"q\"", "back\\slash", "new\nline", "cr\r\nlf",
    "tab\t", "é",     "日本語", "🎉",    "--c",   "/* c */",     ";",         "$$",
    ":name", "\\x00", "NULL",   "e'x'", " ",     "\\\\'",       "Ω≈ç√",      "\x7F"};

class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}

  std::uint64_t Bits() { return engine_(); }
  // Both bounds are inclusive, and low must not exceed high.
  std::int64_t Uniform(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(engine_);
  }
  bool Chance(double p) { return std::bernoulli_distribution(p)(engine_); }
  // `items` must not be empty, or the range would be 0 to -1. The result refers into `items` and
  // lives only as long as it does.
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(Uniform(0, static_cast<std::int64_t>(items.size()) - 1))];
  }

  std::mt19937_64& engine() { return engine_; }

 private:
  std::mt19937_64 engine_;
};

struct RandomColumn {
  storage::Column column;
  bool auto_increment_key = false;
  bool dates_with_year_zero = false;  // DATE: some values PostgreSQL cannot take
  bool times_of_any_form = false;     // TIME: dates and date-times too
};

// The two extremes come up in a third of the draws, so even small tables tend to hold them; half
// of the draws are arbitrary 64-bit patterns.
std::int64_t RandomInt(Random& random) {
  switch (random.Uniform(0, 5)) {
    case 0:
      return std::numeric_limits<std::int64_t>::min();
    case 1:
      return std::numeric_limits<std::int64_t>::max();
    case 2:
      return random.Uniform(-1000, 1000);
    default:
      return static_cast<std::int64_t>(random.Bits());
  }
}

double RandomFloat(Random& random) {
  switch (random.Uniform(0, 6)) {
    case 0: {
      // Any finite double, every binade alike.
      while (true) {
        // A random bit pattern whose exponent bits are all ones is an infinity or a NaN; it is
        // drawn again.
        const double d = std::bit_cast<double>(random.Bits());
        if (std::isfinite(d)) return d;
      }
    }
    case 1:
      return static_cast<double>(random.Uniform(-1'000'000, 1'000'000));
    case 2:
      // Amounts with two decimals, most of which have no exact binary form, such as 0.1.
      return static_cast<double>(random.Uniform(-10'000'000, 10'000'000)) / 100;
    case 3:
      // Gives n * 2^-1064 for n up to 2^52, a range that runs from subnormal numbers across
      // 2^-1022 into the smallest normal ones. The scaling is exact.
      return std::ldexp(static_cast<double>(random.Uniform(1, 1ll << 52)), -1074 + 10);
    case 4:
      return static_cast<double>(random.Uniform(-999'999, 999'999)) /
             std::pow(10.0, static_cast<double>(random.Uniform(0, 12)));
    case 5:
      return -0.0;
    default:
      return std::uniform_real_distribution<double>(-1e300, 1e300)(random.engine());
  }
}

std::string RandomText(Random& random) {
  std::string text;
  // One text in fifty is a long run of a single letter; the others join up to four pieces and may
  // be empty.
  if (random.Chance(0.02))
    return std::string(static_cast<std::size_t>(random.Uniform(100, 5000)), 'w');
  const std::int64_t pieces = random.Uniform(0, 4);
  for (std::int64_t i = 0; i < pieces; ++i) text += random.Pick(kTextPieces);
  return text;
}

std::string RandomDate(Random& random, bool year_zero) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = year_zero && random.Chance(0.3) ? 0 : static_cast<int>(random.Uniform(1, 9999));
  const int month = static_cast<int>(random.Uniform(1, 12));
  // The Gregorian rule: 1900 is divisible by 100 but not by 400, so its February has 28 days,
  // while 2000 has 29. Year 0 counts as a leap year too.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}", year, month, random.Uniform(1, days));
}

std::string RandomTime(Random& random, bool any_form) {
  const auto hour = random.Uniform(0, 23);
  const auto minute = random.Uniform(0, 59);
  const auto second = random.Uniform(0, 59);
  // Cases 0 to 3 are times of day and the last two are a date and a date-time, so the upper bound
  // alone keeps those out of ordinary TIME columns.
  switch (random.Uniform(0, any_form ? 5 : 3)) {
    case 0:
      return fmt::format("{:02}:{:02}:{:02}", hour, minute, second);
    case 1:
      return fmt::format("{}:{:02}", hour, minute);
    case 2:
      // The fraction is one digit repeated one to six times, as in 07:05:09.333.
      return fmt::format("{:02}:{:02}:{:02}.{}", hour, minute, second,
                         std::string(static_cast<std::size_t>(random.Uniform(1, 6)),
                                     static_cast<char>('0' + random.Uniform(0, 9))));
    case 3:
      // An hour without padding and a comma before the fraction, as in 7:05:09,42.
      return fmt::format("{}:{:02}:{:02},{}", hour, minute, second, random.Uniform(0, 99));
    case 4:
      return RandomDate(random, false);
    default:
      return RandomDate(random, false) + fmt::format("T{:02}:{:02}:{:02}Z", hour, minute, second);
  }
}

value::Value RandomExtra(Random& random) {
  switch (random.Uniform(0, 4)) {
    case 0:
      return value::Value();
    case 1:
      return value::Value(random.Uniform(-5, 5));
    case 2:
      return value::Value("extra 'text'");
    case 3:
      return value::Value(value::Array{value::Value(1), value::Value("a")});
    default:
      return value::Value(value::Object{{"k", value::Value(true)}});
  }
}

// A value for `generated` in row `i`, distinct from those in `seen` when the column is unique.
value::Value RandomValue(Random& random, const RandomColumn& generated, std::int64_t i,
                         std::set<std::string>& seen) {
  const std::string& type = generated.column.type;
  const bool distinct = generated.column.unique || generated.column.primary_key;
  // Loops until the key is new to `seen`. BOOL sets no key, so a distinct BOOL column would never
  // get past its second value; RandomTable does not flag one as unique or primary key.
  while (true) {
    value::Value v;
    std::string key;
    if (type == "INT") {
      v = value::Value(RandomInt(random));
      key = std::to_string(v.AsInt());
    } else if (type == "FLOAT") {
      double d = RandomFloat(random);
      // 0.0 and -0.0 are equal but print differently, so `seen` would let both into a unique
      // column. Row 3 gets 3.5 instead.
      if (distinct && d == 0) d = static_cast<double>(i) + 0.5;
      v = value::Value(d);
      key = fmt::format("{}", d);
    } else if (type == "BOOL") {
      v = value::Value(random.Chance(0.5));
    } else if (type == "DATE") {
      key = RandomDate(random, generated.dates_with_year_zero);
      v = value::Value(key);
    } else if (type == "TIME") {
      key = RandomTime(random, generated.times_of_any_form);
      v = value::Value(key);
    } else if (type == "EMAIL") {
      key = fmt::format("u{}.{}@example.org", random.Uniform(0, 99), i);
      v = value::Value(key);
    } else {
      // The row number in front keeps texts distinct even when the random part repeats or is
      // empty.
      key = (distinct ? std::to_string(i) + "|" : "") + RandomText(random);
      v = value::Value(key);
    }
    if (!distinct || seen.insert(key).second) return v;
  }
}

std::unique_ptr<storage::Table> RandomTable(Random& random, const std::string& name,
                                            const std::string& path) {
  std::vector<std::string> names = kColumnNames;
  std::shuffle(names.begin(), names.end(), random.engine());
  std::vector<RandomColumn> columns;
  const std::int64_t count = random.Uniform(1, 6);
  for (std::int64_t c = 0; c < count; ++c) {
    RandomColumn generated;
    generated.column.name = names[static_cast<std::size_t>(c)];
    generated.column.type = random.Pick(kTypes);
    // BOOL has too few values to be distinct over many rows, and VARCHAR has none.
    const bool keyable = generated.column.type != "BOOL" && generated.column.type != "VARCHAR";
    generated.column.unique = keyable && random.Chance(0.25);
    // Drawn for each column on its own, so a table may end up with several primary-key columns.
    generated.column.primary_key = keyable && random.Chance(0.1);
    generated.column.not_null = generated.column.type != "VARCHAR" && random.Chance(0.3);
    generated.dates_with_year_zero = random.Chance(0.2);
    generated.times_of_any_form = random.Chance(0.3);
    columns.push_back(generated);
  }
  if (random.Chance(0.6)) {
    RandomColumn key;
    // Pick returns a reference into this temporary vector, which is fine because the name is
    // copied before the statement ends.
    key.column = {random.Pick(std::vector<std::string>{"id", "ID", "Key"}),
                  "INT",
                  true,
                  random.Chance(0.5),
                  random.Chance(0.5),
                  true};
    key.auto_increment_key = true;
    columns.insert(columns.begin() + random.Uniform(0, static_cast<std::int64_t>(columns.size())),
                   key);
  }

  const std::vector<std::int64_t> sizes = {0, 1, 5, 40, 300, 1200};
  const std::int64_t rows = random.Pick(sizes);
  const std::int64_t first_id = random.Uniform(1, 1000);
  // One set per column, under the same index as `columns`, so it is sized only after the key
  // column has been inserted.
  std::vector<std::set<std::string>> seen(columns.size());
  std::vector<value::Row> stored;
  for (std::int64_t i = 0; i < rows; ++i) {
    value::Row row;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const RandomColumn& generated = columns[c];
      if (generated.auto_increment_key) {
        // Ids leave gaps: a first id of 10 gives 10, 13, 16.
        row.Set(generated.column.name, value::Value(first_id + 3 * i));
        continue;
      }
      if (generated.column.type == "VARCHAR") continue;  // no value can stand in an unknown type
      // The key is left out of the row altogether. This can happen to a primary-key column too,
      // unless it is also flagged not_null.
      if (!generated.column.not_null && random.Chance(0.15)) continue;
      row.Set(generated.column.name, RandomValue(random, generated, i, seen[c]));
    }
    if (random.Chance(0.1)) row.Set("zz extra", RandomExtra(random));
    stored.push_back(std::move(row));
  }
  // Stored order need not follow the key.
  if (random.Chance(0.3)) std::shuffle(stored.begin(), stored.end(), random.engine());

  storage::TableSchema schema{name, {}};
  for (const RandomColumn& generated : columns) schema.columns.push_back(generated.column);
  // At or up to three above the largest id: first id 10 and three rows give 16 to 19. It is
  // computed rather than read from the last row, which after a shuffle need not hold the largest
  // id.
  const std::int64_t last_insert_id =
      rows == 0 ? random.Uniform(0, 3) : first_id + 3 * (rows - 1) + random.Uniform(0, 3);
  return std::make_unique<storage::Table>(name, path, std::move(schema), std::move(stored),
                                          last_insert_id);
}

}  // namespace

Status WriteRandomDatabase(const std::string& base_path, const std::string& name,
                           std::uint64_t seed) {
  Random random(seed);
  storage::Database database;
  database.name = name;
  database.path = JoinPath(base_path, name);
  std::vector<std::string> names = kTableNames;
  std::shuffle(names.begin(), names.end(), random.engine());
  const std::int64_t tables = random.Uniform(2, 4);
  for (std::int64_t t = 0; t < tables; ++t) {
    // Directories are numbered because table names contain quotes, spaces and other characters
    // awkward in a path.
    const std::string path = JoinPath(database.path, "t" + std::to_string(t));
    if (Status made = MakeDirectories(path); !made) return made;
    const std::string& table_name = names[static_cast<std::size_t>(t)];
    database.PutTable(RandomTable(random, table_name, path));
  }
  // The tables are written only here; an earlier failure leaves just the directories made so far.
  return storage::SaveDatabase(&database);
}

}  // namespace kelvane::testing
