// Engine: runs statement texts for one conversation (the shell, or one TCP connection).
//
// It tokenizes, parses, carries out the database statements itself through the shared
// Registry, and sends every other statement through the planner and the executor against the
// database it has selected with USE. The selected database is its only state.
//
// Not thread-safe: an engine belongs to one thread. The databases and the registry it uses are
// shared and guard themselves.

#ifndef KELVANE_ENGINE_ENGINE_H_
#define KELVANE_ENGINE_ENGINE_H_

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/statement_cache.h"
#include "query/result.h"
#include "sql/ast.h"
#include "storage/database.h"
#include "storage/registry.h"

namespace kelvane::engine {

class Engine {
 public:
  // An engine with `db` selected (null: none) over `registry`, which must outlive it.
  Engine(std::shared_ptr<storage::Database> db, storage::Registry* registry);

  // Runs one statement, its `?` placeholders taking `params` in order. A statement with
  // placeholders is kept parsed (see StatementCache): sent again, it is only bound anew. Failures
  // name their stage first ("lexer error: ", "parse error: ", "parameter error: ",
  // "planning error: ", "execution error: ", ...).
  Expected<query::Result> Execute(std::string_view sql, std::span<const value::Value> params = {});

  // A check that every parsed statement must pass before it runs; its failure is Execute's
  // failure, unwrapped. The query server checks roles with it.
  using StatementCheck = std::function<Status(const sql::Statement&)>;
  void set_statement_check(StatementCheck check) { check_ = std::move(check); }

  // The names of the selected database's tables; fails with "no database selected".
  Expected<std::vector<std::string>> ListTables() const;

  // How many statements this engine keeps parsed.
  std::size_t kept_statements() const { return statements_.size(); }

  // The selected database, or null when none is selected.
  const std::shared_ptr<storage::Database>& database() const { return db_; }

 private:
  std::shared_ptr<storage::Database> db_;
  storage::Registry* registry_;
  StatementCheck check_;
  StatementCache statements_;
};

}  // namespace kelvane::engine

#endif  // KELVANE_ENGINE_ENGINE_H_
