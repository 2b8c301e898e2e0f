// StatementCache: the statements with `?` placeholders that one conversation has run, parsed and
// keyed by their text, so that a statement sent again with new parameters is only bound anew:
// it skips the lexer and the parser.
//
// An entry holds the syntax tree and the list of its placeholders, which each run binds in place
// before planning. Nothing in it depends on a database or a schema (the plan is made afresh
// every run, against the tables as they are then), so no schema change can make an entry stale.
//
// Bounded: at most kMaxEntries entries and kMaxTextBytes bytes of statement text, the least
// recently used leaving first; a text longer than kMaxStatementBytes is never kept.
//
// Not thread-safe: a cache belongs to its conversation's engine.

#ifndef KELVANE_ENGINE_STATEMENT_CACHE_H_
#define KELVANE_ENGINE_STATEMENT_CACHE_H_

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sql/ast.h"

namespace kelvane::engine {

// A parsed statement and the literals of its placeholders, which point into it.
struct PreparedStatement {
  sql::Statement statement;
  std::vector<sql::Literal*> placeholders;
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
