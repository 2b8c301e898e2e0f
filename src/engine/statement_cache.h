// StatementCache: statements that one conversation has run, kept parsed (and, where they allow
// it, planned) under a key, so that a statement that comes again with other values is only
// bound anew: it skips the parser and, with a kept plan, the planner. The engine keeps two: the
// statements with `?` placeholders by their text, and the other data statements by their shape
// (sql/statement_shape.h), their literals being the values.
//
// An entry holds the syntax tree and the list of its placeholders, which each run binds in place.
// The tree depends on no database or schema. A kept plan does: it is used only while its
// database's catalogue is at the version it was made at (see Database::catalog_version), and the
// engine drops every kept plan when that version moves on, so that no plan keeps a dropped
// table alive for long.
//
// Bounded: at most kMaxEntries entries and kMaxTextBytes bytes of statement text, the least
// recently used leaving first; a text longer than kMaxStatementBytes is never kept.
//
// Not thread-safe: a cache belongs to its conversation's engine.

#ifndef KELVANE_ENGINE_STATEMENT_CACHE_H_
#define KELVANE_ENGINE_STATEMENT_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "query/plan.h"
#include "sql/ast.h"

namespace kelvane::engine {

// A plan made for a kept statement, and the catalogue version of its database then.
struct KeptPlan {
  std::uint64_t catalog_version = 0;
  query::PlanNode node;
};

// A parsed statement and the literals of its placeholders, which point into it.
struct PreparedStatement {
  sql::Statement statement;
  std::vector<sql::Literal*> placeholders;
  // Whether a plan of the statement stays right for other values once they are rebound (see
  // query::ValuesRebindable); decided before the first binding.
  bool plan_rebindable = false;
  std::optional<KeptPlan> plan;
};

class StatementCache {
 public:
  static constexpr std::size_t kMaxEntries = 64;
  static constexpr std::size_t kMaxTextBytes = 64 * 1024;
  static constexpr std::size_t kMaxStatementBytes = 8 * 1024;

  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The statement kept for `text`, now the most recently used; null when none is.
  PreparedStatement* Find(std::string_view text);

  // Whether a statement of this text may be kept: it is not too long.
  static bool Keeps(std::string_view text) { return text.size() <= kMaxStatementBytes; }

  // Keeps `prepared` for `text`, which Keeps and which is not kept yet, making room first.
  void Insert(std::string_view text, std::unique_ptr<PreparedStatement> prepared);

  // Drops every kept plan (the statements stay).
  void ForgetPlans();

  std::size_t size() const { return entries_.size(); }
  std::size_t text_bytes() const { return text_bytes_; }

 private:
  struct Entry {
    std::string text;
    // Behind a pointer: the placeholders point into the statement, which must not move.
    std::unique_ptr<PreparedStatement> prepared;
  };

  // Most recently used first.
  std::list<Entry> entries_;
  // Keys view the texts of entries_, whose nodes never move.
  std::unordered_map<std::string_view, std::list<Entry>::iterator> by_text_;
  std::size_t text_bytes_ = 0;
};

}  // namespace kelvane::engine

#endif  // KELVANE_ENGINE_STATEMENT_CACHE_H_
