// Engine: runs statement texts for one conversation (the shell, or one TCP connection).
//
// It tokenizes, parses, carries out the database statements itself through the shared
// Registry, and sends every other statement through the planner and the executor against the
// database it has selected with USE. Its state is the selected database and the statements (and
// plans) it keeps for its conversation.
//
// Not thread-safe: an engine belongs to one thread. The databases and the registry it uses are
// shared and guard themselves.

#ifndef KELVANE_ENGINE_ENGINE_H_
#define KELVANE_ENGINE_ENGINE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/statement_cache.h"
#include "query/result.h"
#include "query/plan.h"
#include "sql/ast.h"
#include "sql/token.h"
#include "storage/database.h"
#include "storage/registry.h"

namespace kelvane::engine {

class Engine {
 public:
  // An engine with `db` selected (null: none) over `registry`, which must outlive it.
  Engine(std::shared_ptr<storage::Database> db, storage::Registry* registry);

  // Runs one statement, its `?` placeholders taking `params` in order. A statement with
  // placeholders is kept by its text, a data statement without them by its shape, with its plan
  // where the plan allows (see StatementCache): sent again, it is only bound anew, and answers as
  // if read afresh. Failures
  // name their stage first ("lexer error: ", "parse error: ", "parameter error: ",
  // "planning error: ", "execution error: ", ...).
  Expected<query::Result> Execute(std::string_view sql, std::span<const value::Value> params = {});

  // A check that every parsed statement must pass before it runs; its failure is Execute's
  // failure, unwrapped. The query server checks roles with it.
  using StatementCheck = std::function<Status(const sql::Statement&)>;
  void set_statement_check(StatementCheck check) { check_ = std::move(check); }

  // The names of the selected database's tables; fails with "no database selected".
  Expected<std::vector<std::string>> ListTables() const;

  // How many statements this engine keeps parsed: by their text (those with placeholders) and by
  // their shape (the others).
  std::size_t kept_statements() const { return statements_.size(); }
  std::size_t kept_shapes() const { return shapes_.size(); }

  // The selected database, or null when none is selected.
  const std::shared_ptr<storage::Database>& database() const { return db_; }

 private:
  // The statement kept for the shape of `tokens` (a data statement's, without `?`), its literals
  // bound from the tokens; kept now if it was not. Null when the tokens have no shape to keep
  // or their literals do not read (the parser then reports them).
  PreparedStatement* FindOrKeepShape(std::span<const sql::Token> tokens);

  // Drops the kept plans once the selected database's catalogue has changed (or another one is
  // selected), so that they keep no replaced table alive.
  void ForgetStalePlans();

  // The plan for `statement` against db_: the kept one rebound to its values, or a new one, kept
  // with `prepared` when it may be, else put into `fresh`.
  Expected<const query::PlanNode*> PlanOf(const sql::Statement& statement,
                                          PreparedStatement* prepared,
                                          std::optional<query::PlanNode>& fresh);

  std::shared_ptr<storage::Database> db_;
  storage::Registry* registry_;
  StatementCheck check_;
  StatementCache statements_;
  StatementCache shapes_;
  std::uint64_t seen_catalog_version_ = 0;
};

}  // namespace kelvane::engine

#endif  // KELVANE_ENGINE_ENGINE_H_
