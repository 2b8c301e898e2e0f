/*
 * Maps dialects to and from fixed names; DialectName gives back exactly the spelling that
 * ParseDialect accepts, so the two must change together.
 */
#include "dump/dialect.h"

namespace kelvane::dump {

std::optional<Dialect> ParseDialect(std::string_view name) {
  if (name == "postgres") return Dialect::kPostgres;
  if (name == "sqlite") return Dialect::kSqlite;
  if (name == "kelvane") return Dialect::kKelvane;
  return std::nullopt;
}

std::string_view DialectName(Dialect dialect) {
  switch (dialect) {
    case Dialect::kPostgres:
      return "postgres";
    case Dialect::kSqlite:
      return "sqlite";
    case Dialect::kKelvane:
      // Leaving the switch reaches the final return, so the function returns a name whatever value
      // it is given.
      break;
  }
  return "kelvane";
}

std::string_view EngineName(Dialect dialect) {
  switch (dialect) {
    case Dialect::kPostgres:
      return "PostgreSQL";
    case Dialect::kSqlite:
      return "SQLite";
    case Dialect::kKelvane:
      break;
  }
  return "Kelvane";
}

}  // namespace kelvane::dump
