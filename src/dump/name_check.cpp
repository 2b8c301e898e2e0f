/*
 * Fails when two names would become one in the target engine, or when the engine or a statement
 * cannot take a name at all. For PostgreSQL and SQLite each name is reduced to the key the engine
 * compares by, and a map from key to first name finds the clash; table names are settled before
 * any column is looked at. Kelvane takes a separate path without clash checks, where each name
 * must be writable as it stands. The first problem found ends the check and becomes the message.
 */
#include "dump/name_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/shared_mutex.h"
#include "base/utf8.h"
#include "dump/identifier.h"
#include "dump/text_repair.h"
#include "value/quote.h"

namespace kelvane::dump {

namespace {

// PostgreSQL's NAMEDATALEN less its terminating NUL.
constexpr std::size_t kPostgresNameBytes = 63;

// Compared byte for byte with column names, so "xmin" is refused and "XMIN" passes.
constexpr std::array<std::string_view, 6> kPostgresSystemColumns = {"tableoid", "xmin", "cmin",
                                                                    "xmax",     "cmax", "ctid"};

// The name as the engine identifies it: repaired as the dump writes it, then folded (SQLite) or
// cut at a character boundary (PostgreSQL).
std::string EngineKey(std::string_view name, Dialect dialect) {
  std::string key;
  AppendRepaired(&key, name, NulBytes::kReplace);
  if (dialect == Dialect::kSqlite) {
    for (char& c : key) {
      // Only ASCII letters fold: "ID" and "id" share the key "id", while "É" and "é" keep two keys
      // because their bytes lie outside A to Z.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
  }
  // Whole characters are taken while they fit. With 62 ASCII bytes followed by a two-byte
  // character, 62 + 2 = 64 exceeds 63, so the key ends at 62 and holds no half character; a name
  // of exactly 63 bytes is kept whole. The loop needs a decoded length above zero to move on.
  std::size_t end = 0;
  while (end < key.size()) {
    const std::size_t length = DecodeCharacter(std::string_view(key).substr(end)).length;
    if (end + length > kPostgresNameBytes) break;
    end += length;
  }
  key.resize(end);
  return key;
}

// Fails when two of `names` have one engine key. `what` names their kind in the message.
Status CheckDistinct(const std::vector<std::string_view>& names, Dialect dialect,
                     std::string_view what) {
  // The keys are owned by the map, but the values are views into the caller's names, which must
  // outlive this call.
  std::map<std::string, std::string_view> seen;
  for (const std::string_view name : names) {
    auto [it, added] = seen.emplace(EngineKey(name, dialect), name);
    // The same name listed twice is no clash, since the table plan declares such a column once.
    // For SQLite, "Id" and then "id" give one key but two names, so the check fails.
    if (added || it->second == name) continue;
    const std::string_view why =
        dialect == Dialect::kSqlite
            ? "differ only in letter case, which SQLite does not tell apart"
            : "are the same in their first 63 bytes, all that PostgreSQL keeps";
    return Failf("{} {} and {} {}", what, QuoteIdentifier(it->second), QuoteIdentifier(name), why);
  }
  return Ok();
}

// Folds the name but not the prefix, which must therefore stay in lower case: "SQLite_x" matches,
// while "sqlite" is one byte short and does not.
bool StartsWithSqlitePrefix(std::string_view name) {
  constexpr std::string_view kPrefix = "sqlite_";
  if (name.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

// Whether a Kelvane statement can hold `name` exactly: as a quoted name, which holds any
// character but a control character, and only valid UTF-8 (the shell repairs the rest).
bool IsWritableInKelvane(std::string_view name) {
  if (name.empty() || !IsClean(name, NulBytes::kReplace)) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Without the cast, a platform with signed char would see the bytes of non-ASCII characters as
    // negative, hence below 0x20, and refuse such names.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

constexpr std::string_view kUnwritable =
    "holds a control character or bytes that are not UTF-8, which no statement can name";

// Kelvane keeps every name apart (letter case included) and takes any name a statement can
// write; a table's name must also be a directory's.
Status CheckKelvaneNames(const storage::Database& database) {
  for (const std::shared_ptr<storage::Table>& table : database.Tables()) {
    const std::string& name = table->name();
    const std::string shown = value::Quote(name);
    if (!IsWritableInKelvane(name)) return Failf("table {} {}", shown, kUnwritable);
    // The dots count only as the whole name, so ".a" passes, while a slash anywhere refuses the
    // name, as in "a/b".
    if (name == "." || name == ".." || name.find('/') != std::string::npos) {
      return Failf("table {} has a name that no directory can have", shown);
    }
    for (const storage::Column& column : table->schema().columns) {
      if (!IsWritableInKelvane(column.name)) {
        return Failf("table {}: column {} {}", shown, value::Quote(column.name), kUnwritable);
      }
    }
    // The index list is read under the table's lock; the name and schema above are read without it
    // because they do not change after loading. Each pass takes and releases its own table's lock,
    // on the early return too.
    ReaderLock lock(table->mutex());
    for (const storage::IndexMeta& index : table->CreatedIndexesUnsafe()) {
      if (!IsWritableInKelvane(index.name)) {
        return Failf("table {}: index {} {}", shown, value::Quote(index.name), kUnwritable);
      }
    }
  }
  return Ok();
}

}  // namespace

Status CheckNames(const storage::Database& database, Dialect dialect) {
  if (dialect == Dialect::kKelvane) return CheckKelvaneNames(database);
  // Keeps the tables alive for the whole function, since the views collected below point into
  // their names.
  const std::vector<std::shared_ptr<storage::Table>> all = database.Tables();
  std::vector<std::string_view> tables;
  for (const std::shared_ptr<storage::Table>& table : all) {
    const std::string& name = table->name();
    if (dialect == Dialect::kSqlite && StartsWithSqlitePrefix(name)) {
      return Failf("table {}: SQLite keeps names beginning with sqlite_ for itself",
                   QuoteIdentifier(name));
    }
    tables.push_back(name);
  }
  if (Status distinct = CheckDistinct(tables, dialect, "tables"); !distinct) return distinct;

  for (const std::shared_ptr<storage::Table>& table : all) {
    const std::string& name = table->name();
    std::vector<std::string_view> columns;
    for (const storage::Column& column : table->schema().columns) {
      if (dialect == Dialect::kPostgres) {
        for (const std::string_view system : kPostgresSystemColumns) {
          if (column.name == system) {
            return Failf("table {}: column {} has the name of a PostgreSQL system column",
                         QuoteIdentifier(name), QuoteIdentifier(column.name));
          }
        }
      }
      columns.push_back(column.name);
    }
    if (Status distinct = CheckDistinct(columns, dialect, "columns"); !distinct) {
      // CheckDistinct sees only the column names, so the table is named here.
      return Fail(
          std::move(distinct.error()).Wrap(fmt::format("table {}: ", QuoteIdentifier(name))));
    }
  }
  return Ok();
}

}  // namespace kelvane::dump
