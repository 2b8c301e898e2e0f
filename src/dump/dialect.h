// Dialect: the SQL engine a dump is written for: PostgreSQL, SQLite, or Kelvane itself (a script
// the shell reads back, one statement a line).
//
// Pure functions; safe from any thread.

#ifndef KELVANE_DUMP_DIALECT_H_
#define KELVANE_DUMP_DIALECT_H_

#include <optional>
#include <string_view>

namespace kelvane::dump {

enum class Dialect { kPostgres, kSqlite, kKelvane };

// The dialect a command line names: "postgres", "sqlite" or "kelvane", exactly; nullopt for
// anything else.
std::optional<Dialect> ParseDialect(std::string_view name);

// "postgres", "sqlite" or "kelvane".
std::string_view DialectName(Dialect dialect);

// "PostgreSQL", "SQLite" or "Kelvane", for texts people read.
std::string_view EngineName(Dialect dialect);

}  // namespace kelvane::dump

#endif  // KELVANE_DUMP_DIALECT_H_
