// Drives the table store and a plain model of it (a list of name-to-value maps, every rule
// checked by scanning) with the same random operations, and requires the same rows, order,
// errors, sequence and saved file after every step.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string>
#include <vector>

#include "storage/constraint_error.h"
#include "storage/float_to_int.h"
#include "storage/index_builder.h"
#include "storage/row_file.h"
#include "storage/row_validation.h"
#include "storage/table.h"
#include "storage_test_util.h"
#include "testing/table_rows.h"
#include "value/validators.h"

namespace kelvane::storage {
namespace {

using kelvane::testing::RowPredicate;
using value::Row;
using value::Value;

// The columns cover each type the model checks, and id, name and mail are the ones it keeps
// unique. A row may lack mail, n, f or on, but not name.
TableSchema ModelSchema() {
  return TableSchema{"m",
                     {
                         {"id", "INT", true, false, true, true},
                         {"name", "TEXT", false, true, true, false},
                         {"mail", "EMAIL", false, true, false, false},
                         {"n", "INT", false, false, false, false},
                         {"f", "FLOAT", false, false, false, false},
                         {"on", "BOOL", false, false, false, false},
                     }};
}

// The table's rules, stated as plainly as possible.
class ModelTable {
 public:
  explicit ModelTable(std::int64_t last_insert_id) : last_insert_id_(last_insert_id) {}

  // Returns an empty string on success and otherwise the error text. Because the test compares
  // that text with the table's, the order of the checks matters: a row that breaks two rules must
  // report the same one in both. Unknown columns come first, then the sequence, then each column's
  // type, then uniqueness.
  std::string Insert(Row row) {
    const TableSchema schema = ModelSchema();
    for (const auto& [key, v] : row) {
      if (schema.FindColumn(key) == nullptr) return "column not found: m." + key;
    }
    if (const Value* id = row.Get("id")) {
      std::optional<std::int64_t> number;
      if (id->is_int()) number = id->AsInt();
      // A whole float is taken as an integer, so 7.0 gives 7, while 7.25 leaves number empty and
      // is refused.
      if (id->is_float()) number = ExactInt64(id->AsFloat());
      if (!number)
        return Constraint("id", *id, "auto_increment", "auto-increment column must be integer");
      // With the sequence at 3, an id of 3 is refused, while 9 is accepted and moves the sequence
      // to 9, so the next generated id is 10.
      if (*number <= last_insert_id_) {
        return Constraint("id", Value(*number), "auto_increment",
                          "provided value is not greater than current sequence");
      }
      // The sequence moves before the remaining checks, so a row refused later for its name or
      // type still uses up its number. The test compares LastInsertId after refused inserts too,
      // so this must not move to the end.
      last_insert_id_ = *number;
    } else {
      ++last_insert_id_;
    }
    // The id is stored in integer form even when it was given as a float.
    row.Set("id", Value(last_insert_id_));
    for (const Column& column : schema.columns) {
      const Value* v = row.Get(column.name);
      if (v == nullptr) {
        if (column.not_null) return NewNotNullViolation("m", column.name, -1).Text();
        continue;
      }
      const std::string type(value::TypeName(*v));
      if (column.type == "INT" && !v->is_int())
        return "column " + column.name + ": expected INT, got " + type;
      if (column.type == "FLOAT" && !v->is_float())
        return "column " + column.name + ": expected FLOAT, got " + type;
      if (column.type == "BOOL" && !v->is_bool())
        return "column " + column.name + ": expected BOOL, got " + type;
      if (column.type == "TEXT" && !v->is_string())
        return "column " + column.name + ": expected TEXT, got " + type;
      // Only strings are matched against the pattern; a number or a bool in an EMAIL column
      // passes.
      if (column.type == "EMAIL" && v->is_string() && !value::MatchesStoredEmailPattern(v->AsString())) {
        return Constraint(column.name, *v, "invalid_email", "invalid email format");
      }
    }
    // The new row is not in rows_ yet, so it is compared only with the others. A missing value
    // collides with nothing, so many rows may lack mail, and the first colliding column in this
    // order names the error.
    for (const char* column : {"id", "name", "mail"}) {
      const Value* v = row.Get(column);
      if (v == nullptr) continue;
      for (const Row& stored : rows_) {
        if (const Value* held = stored.Get(column);
            held != nullptr && Key(column, *held) == Key(column, *v)) {
          return NewUniqueViolation("m", column, *v, {}).Text();
        }
      }
    }
    rows_.push_back(std::move(row));
    return "";
  }

  // Works in two phases: the matching rows are gathered and every check is made before any row
  // changes, so a refused update leaves rows_ as it was. The count is set even when an error
  // follows.
  std::string Update(const RowPredicate& predicate, const Row& updates, std::int64_t* count) {
    std::vector<std::size_t> matched;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (predicate(rows_[i])) matched.push_back(i);
    }
    *count = static_cast<std::int64_t>(matched.size());
    // This comes before the column check, so an update of an unknown column that matches no row
    // succeeds with a count of 0.
    if (matched.empty()) return "";
    const TableSchema schema = ModelSchema();
    for (const auto& [name, v] : updates) {
      if (schema.FindColumn(name) == nullptr) return "column not found: m." + name;
    }
    // The email pattern is the only check on an updated value's type or form, so an update may
    // leave text in n or a float in id.
    for (const auto& [name, v] : updates) {
      if (schema.FindColumn(name)->type == "EMAIL" && v.is_string() &&
          !value::MatchesStoredEmailPattern(v.AsString())) {
        return Constraint(name, v, "invalid_email", "invalid email format");
      }
    }
    for (const char* column : {"id", "name", "mail"}) {
      const Value* v = updates.Get(column);
      if (v == nullptr) continue;
      // Two or more matched rows would all receive the same unique value, so they collide whatever
      // the other rows hold. With a single match, that row is skipped in the scan, so setting a
      // row to the value it already has is allowed.
      bool collides = matched.size() > 1;
      for (std::size_t i = 0; i < rows_.size() && !collides; ++i) {
        const Value* held = rows_[i].Get(column);
        collides = held != nullptr && i != matched.front() && Key(column, *held) == Key(column, *v);
      }
      if (collides) return NewUniqueViolation("m", column, *v, {}).Text();
    }
    for (std::size_t i : matched) {
      for (const auto& [name, v] : updates) rows_[i].Set(name, v);
    }
    return "";
  }

  // The sequence is left alone, so the ids of deleted rows are not handed out again.
  std::int64_t Delete(const RowPredicate& predicate) {
    const std::size_t before = rows_.size();
    std::erase_if(rows_, [&](const Row& row) { return predicate(row); });
    return static_cast<std::int64_t>(before - rows_.size());
  }

  const std::vector<Row>& rows() const { return rows_; }
  std::int64_t last_insert_id() const { return last_insert_id_; }

 private:
  // The unique key of a value: the auto-increment column keys a float by its whole part.
  static std::string Key(std::string_view column, const Value& v) {
    // An id updated to 5.25 gets the key int64:5, the same as 5.0. In the other columns the type
    // name is part of the key, which keeps values of different types apart.
    if (column == "id" && v.is_float())
      return "int64:" + std::to_string(TruncateToInt64(v.AsFloat()));
    return std::string(value::TypeName(v)) + ":" + value::FormatValue(v);
  }

  // Goes through the storage code's own ConstraintError, so the model decides which rule is broken
  // but does not repeat the wording.
  static std::string Constraint(const std::string& column, const Value& v, std::string constraint,
                                std::string reason) {
    ConstraintError error;
    error.table = "m";
    error.column = column;
    error.value = v;
    error.constraint = std::move(constraint);
    error.reason = std::move(reason);
    return error.Text();
  }

  std::vector<Row> rows_;
  std::int64_t last_insert_id_;
};

// The ranges are small on purpose: with 30 numbers and 25 short names, repeated values, and so
// unique violations and predicate matches, come up often.
Value RandomValue(std::mt19937& random) {
  switch (random() % 10) {
    case 0:
      return Value(static_cast<std::int64_t>(random() % 30));
    case 1:
      return Value(static_cast<double>(random() % 30));
    case 2:
      return Value(static_cast<double>(random() % 30) + 0.25);
    case 3:
      return Value(random() % 2 == 0);
    case 4:
      return Value("a@example.com");
    case 5:
      return Value("not mail");
    case 6:
      return Value("a longer name that lives outside the cell " + std::to_string(random() % 5));
    default:
      return Value("n" + std::to_string(random() % 25));
  }
}

Row RandomRow(std::mt19937& random) {
  static const char* const kKeys[] = {"id", "name", "mail", "n", "f", "on", "extra"};
  Row row;
  for (const char* key : kKeys) {
    // A key beyond the schema is refused whole, so it comes rarely.
    const unsigned odds = std::string(key) == "extra" ? 20 : std::string(key) == "id" ? 6 : 2;
    // One draw in 20 adds extra, one in 6 adds id, and one in 2 adds each other key, with a value
    // of any type.
    if (random() % odds == 0) row.Set(key, RandomValue(random));
  }
  // Mostly values of the column's own type, so that most inserts get through.
  if (random() % 5 != 0) {
    row.Set("name", Value("n" + std::to_string(random() % 400)));
    row.Set("n", Value(static_cast<std::int64_t>(random() % 10)));
    if (random() % 2 == 0) row.Set("f", Value(static_cast<double>(random() % 100) / 4));
    if (random() % 2 == 0) row.Set("on", Value(random() % 2 == 0));
    if (random() % 3 == 0) {
      row.Set("mail", Value("u" + std::to_string(random() % 1000) + "@example.com"));
    } else {
      // Removes what the first pass may have put here, since a random string is often no valid
      // address and would get the row refused.
      row.Erase("mail");
    }
    if (random() % 2 == 0) row.Erase("id");
  }
  return row;
}

// A condition on whole rows: by the remainder of the id, or by a value.
RowPredicate RandomPredicate(std::mt19937& random) {
  // The remainder is always below the modulus, and a modulus of 1 selects every row with an
  // integer id.
  const std::int64_t modulus = 1 + static_cast<std::int64_t>(random() % 4);
  const std::int64_t remainder = static_cast<std::int64_t>(random() % 4) % modulus;
  const Value wanted = RandomValue(random);
  switch (random() % 3) {
    case 0:
      return [modulus, remainder](const Row& row) {
        const Value* id = row.Get("id");
        return id != nullptr && id->is_int() && id->AsInt() % modulus == remainder;
      };
    case 1:
      return [wanted](const Row& row) {
        const Value* n = row.Get("n");
        return n != nullptr && *n == wanted;
      };
    default:
      return [](const Row&) { return false; };
  }
}

// EncodeRows reads the table directly, so the shared lock is held throughout. A failure becomes
// text, which then shows up as a mismatch in the comparison.
std::string Saved(const Table& table) {
  std::shared_lock lock(table.mutex());
  Expected<std::string> text = EncodeRows(table);
  return text ? *text : "error: " + text.error().message();
}

TEST(ReferenceModelTest, TableStoreAgreesWithThePlainModel) {
  // What the random operations came to, so that the comparison is known to cover each kind.
  int inserted = 0;
  std::int64_t updated = 0;
  std::int64_t deleted = 0;
  int compactions = 0;
  for (unsigned seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // Table and model both start at sequence 3, so the first generated id is 4. The indexes are
    // built before any operation uses the table.
    Table table("m", "/nowhere/m", ModelSchema(), {}, 3);
    ASSERT_TRUE(BuildIndexes(table).has_value());
    ModelTable model(3);
    for (int step = 0; step < 300; ++step) {
      SCOPED_TRACE(step);
      std::string table_error;
      std::string model_error;
      // Of ten draws two are deletes, two updates and six inserts, so the 12000 steps over all
      // seeds hold roughly 7200 insert attempts, enough to keep the table filled.
      switch (random() % 10) {
        case 0:
        case 1: {
          const RowPredicate predicate = RandomPredicate(random);
          // Now and then nearly everything goes, so that compaction runs.
          const bool sweep = random() % 4 == 0;
          const RowPredicate chosen = sweep ? RowPredicate([](const Row&) { return true; }) : predicate;
          RowId limit_before = 0;
          {
            // The inner block ends the shared lock before DeleteWhere runs.
            std::shared_lock lock(table.mutex());
            limit_before = table.RowIdLimitUnsafe();
          }
          const std::int64_t removed = kelvane::testing::DeleteWhere(table, chosen);
          EXPECT_EQ(removed, model.Delete(chosen));
          deleted += removed;
          std::shared_lock lock(table.mutex());
          // Row ids are not visible in the results, so a drop of the id limit across a delete is
          // how a compaction is recognised.
          if (removed > 0 && table.RowIdLimitUnsafe() < limit_before) ++compactions;
          break;
        }
        case 2:
        case 3: {
          const RowPredicate predicate = RandomPredicate(random);
          Row updates;
          static const char* const kColumns[] = {"name", "mail", "n", "f", "id", "bogus"};
          const std::string column = kColumns[random() % 6];
          Value v = RandomValue(random);
          // Statements only ever set the auto-increment column to numbers (their literals are
          // converted to INT first), which the index builder can key again.
          while (column == "id" && !v.is_int() && !v.is_float()) v = RandomValue(random);
          updates.Set(column, std::move(v));
          // The second column makes some updates touch two columns at once; if n was already
          // chosen, this replaces its value.
          if (random() % 3 == 0) updates.Set("n", Value(static_cast<std::int64_t>(random() % 10)));
          Expected<std::int64_t> count = kelvane::testing::UpdateWhere(table, predicate, updates);
          std::int64_t model_count = 0;
          model_error = model.Update(predicate, updates, &model_count);
          if (count) {
            EXPECT_EQ(*count, model_count);
            updated += *count;
          } else {
            table_error = count.error().message();
          }
          break;
        }
        default: {
          const Row row = RandomRow(random);
          const Status status = table.Insert(row);
          if (!status) table_error = status.error().message();
          inserted += status.has_value() ? 1 : 0;
          model_error = model.Insert(row);
          break;
        }
      }
      // These stop at the first difference, because once table and model have diverged every later
      // step would only report follow-on mismatches. SCOPED_TRACE gives the seed and step to
      // replay.
      ASSERT_EQ(table_error, model_error);
      ASSERT_EQ(kelvane::testing::SelectAll(table), model.rows());
      ASSERT_EQ(table.LastInsertId(), model.last_insert_id());
      // The expected text is encoded from the model's plain rows and the other from the table's
      // own storage, so both encoding paths must agree.
      Expected<std::string> expected = EncodeRows(model.rows());
      ASSERT_TRUE(expected.has_value());
      ASSERT_EQ(Saved(table), *expected);
    }
    // Indexes kept up change by change must equal those rebuilt from the rows that remain.
    EXPECT_EQ(testing::SnapshotIndexes(table), testing::RebuiltIndexes(table));
  }
  // The seeds are fixed and the draws use mt19937 with plain remainders, so these totals do not
  // vary from run to run. A change to the generators above shifts them and may need new floors.
  EXPECT_GT(inserted, 3000);
  EXPECT_GT(updated, 300);
  EXPECT_GT(deleted, 2000);
  EXPECT_GT(compactions, 40);
}

}  // namespace
}  // namespace kelvane::storage
