#include "dump/dialect.h"

namespace kelvane::dump {

std::optional<Dialect> ParseDialect(std::string_view name) {
  if (name == "postgres") return Dialect::kPostgres;
  if (name == "sqlite") return Dialect::kSqlite;
  return std::nullopt;
}

std::string_view DialectName(Dialect dialect) {
  return dialect == Dialect::kPostgres ? "postgres" : "sqlite";
}

std::string_view EngineName(Dialect dialect) {
  return dialect == Dialect::kPostgres ? "PostgreSQL" : "SQLite";
}

}  // namespace kelvane::dump
