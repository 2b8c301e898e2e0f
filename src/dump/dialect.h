// Dialect: the SQL engine a dump is written for.
//
// Pure functions; safe from any thread.

#ifndef KELVANE_DUMP_DIALECT_H_
#define KELVANE_DUMP_DIALECT_H_

#include <optional>
#include <string_view>

namespace kelvane::dump {

enum class Dialect { kPostgres, kSqlite };

// The dialect a command line names: "postgres" or "sqlite", exactly; nullopt for anything else.
std::optional<Dialect> ParseDialect(std::string_view name);

// "postgres" or "sqlite".
std::string_view DialectName(Dialect dialect);

// "PostgreSQL" or "SQLite", for texts people read.
std::string_view EngineName(Dialect dialect);

}  // namespace kelvane::dump

#endif  // KELVANE_DUMP_DIALECT_H_
