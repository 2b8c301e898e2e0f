/*
 * Turns one statement text into a result. Execute first obtains a bound syntax tree, from the
 * cache keyed by text, from the cache keyed by shape, or by parsing, and then picks a handler by
 * the statement's type. Database statements go to the registry and may change the selection in
 * db_, table and index statements go to their own functions, and what remains is planned by PlanOf
 * and run by the executor. Stale plans are dropped before either cache is searched, because the
 * catalogue may have moved on since the last call.
 */
#include "engine/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "engine/table_statements.h"
#include "query/executor.h"
#include "query/planner.h"
#include "sql/lexer.h"
#include "sql/parameters.h"
#include "sql/parser.h"
#include "sql/statement_shape.h"
#include "storage/durability.h"

namespace kelvane::engine {

namespace {

query::Result MessageResult(std::string message) {
  query::Result result;
  result.message = std::move(message);
  return result;
}

}  // namespace

Engine::Engine(std::shared_ptr<storage::Database> db, storage::Registry* registry)
    : db_(std::move(db)), registry_(registry) {}

// Reads the literals out of the tokens before looking up the shape, since a hit and a miss both
// bind them. A miss parses the shape with placeholders in place of its literals, binds it and
// compares it with a plain parse before keeping it. Null is no error: Execute then parses the
// tokens itself.
PreparedStatement* Engine::FindOrKeepShape(std::span<const sql::Token> tokens) {
  std::optional<sql::StatementShape> shape = sql::ShapeOf(tokens);
  // The length limit applies to the shape's key here, not to the text as sent: a key of more than
  // 8192 bytes is not kept.
  if (!shape || !StatementCache::Keeps(shape->key)) return nullptr;
  std::vector<sql::Literal> literals;
  literals.reserve(shape->literals.size());
  for (const std::size_t i : shape->literals) {
    Expected<sql::Literal> literal = sql::LiteralOfToken(tokens[i]);
    // The parser reports it, as it would without the shape.
    if (!literal) return nullptr;
    literals.push_back(*std::move(literal));
  }
  if (PreparedStatement* kept = shapes_.Find(shape->key)) {
    sql::BindLiterals(kept->placeholders, literals);
    return kept;
  }
  auto shaped = sql::Parse(sql::ShapeTokens(tokens, *shape));
  if (!shaped) return nullptr;
  auto prepared = std::make_unique<PreparedStatement>();
  prepared->statement = *std::move(shaped);
  prepared->placeholders = sql::Placeholders(prepared->statement);
  // Literals are matched to placeholders by position, so a differing count would leave no sound
  // pairing.
  if (prepared->placeholders.size() != literals.size()) return nullptr;
  prepared->plan_rebindable = query::ValuesRebindable(prepared->statement);
  sql::BindLiterals(prepared->placeholders, literals);
  // Kept only when the shape, its literals put back, reads as the statement itself does.
  auto written = sql::Parse(std::vector<sql::Token>(tokens.begin(), tokens.end()));
  if (!written ||
      sql::StatementString(*written) != sql::StatementString(prepared->statement)) {
    return nullptr;
  }
  // The raw pointer is taken before ownership moves into the cache. It stays good after the
  // insertion, which evicts older entries first and then puts this one at the front.
  PreparedStatement* kept = prepared.get();
  shapes_.Insert(shape->key, std::move(prepared));
  return kept;
}

void Engine::ForgetStalePlans() {
  // With no database selected the version counts as 0, which is also the initial value of
  // seen_catalog_version_, so a new engine without a database has nothing to forget.
  const std::uint64_t version = db_ != nullptr ? db_->catalog_version() : 0;
  if (version == seen_catalog_version_) return;
  statements_.ForgetPlans();
  shapes_.ForgetPlans();
  seen_catalog_version_ = version;
}

Expected<query::Result> Engine::Execute(std::string_view sql,
                                        std::span<const value::Value> params) {
  ForgetStalePlans();
  // A statement kept by its text has `?` placeholders, bound to `params` below; one kept by its
  // shape has had its own literals bound already.
  PreparedStatement* prepared = statements_.Find(sql);
  bool bound = false;
  std::unique_ptr<PreparedStatement> unkept;
  std::optional<sql::Statement> parsed;
  if (prepared == nullptr) {
    auto tokens = sql::Tokenize(sql);
    if (!tokens) return Fail(std::move(tokens.error()).Wrap("lexer error: "));
    const bool placeholders = std::ranges::any_of(
        *tokens, [](const sql::Token& token) { return token.type == sql::TokenType::kQuestion; });
    // A statement without `?` that still comes with parameters skips the shape cache, so that
    // BindParameters below gets to judge them.
    if (!placeholders && params.empty()) {
      prepared = FindOrKeepShape(*tokens);
      bound = prepared != nullptr;
    }
    if (prepared == nullptr) {
      // The tokens can be moved from now, as FindOrKeepShape only viewed them and has returned.
      auto statement = sql::Parse(*std::move(tokens));
      if (!statement) return Fail(std::move(statement.error()).Wrap("parse error: "));
      if (placeholders) {
        unkept = std::make_unique<PreparedStatement>();
        unkept->statement = *std::move(statement);
        unkept->placeholders = sql::Placeholders(unkept->statement);
        unkept->plan_rebindable = query::ValuesRebindable(unkept->statement);
        prepared = unkept.get();
        // Moving the unique_ptr leaves the statement where it is on the heap, so `prepared` stays
        // valid. A text too long to keep stays owned by `unkept` until Execute returns.
        if (StatementCache::Keeps(sql)) statements_.Insert(sql, std::move(unkept));
      } else {
        parsed = *std::move(statement);
      }
    }
  }
  // A statement kept by its text still holds the values of its previous run, so it is bound again
  // on each call, even when `params` is empty.
  if (prepared != nullptr && !bound) {
    if (Status bound_now = sql::BindPlaceholders(prepared->placeholders, params); !bound_now) {
      return Fail(std::move(bound_now).error().Wrap("parameter error: "));
    }
  } else if (parsed && !params.empty()) {
    if (Status bound_now = sql::BindParameters(*parsed, params); !bound_now) {
      return Fail(std::move(bound_now).error().Wrap("parameter error: "));
    }
  }
  // Exactly one source is set by now: `parsed` is filled only where `prepared` stayed null.
  const sql::Statement& statement = prepared != nullptr ? prepared->statement : *parsed;
  // Runs after binding and before any effect, for kept statements as well as new ones, so a cache
  // hit does not skip the check.
  if (check_) {
    if (Status allowed = check_(statement); !allowed) return Fail(allowed.error());
  }

  // The database statements come before the test for a selected database, because they work
  // without one.
  if (const auto* create = std::get_if<sql::CreateDatabaseStatement>(&statement)) {
    if (Status created = registry_->Create(create->name); !created) return Fail(created.error());
    return MessageResult(fmt::format("Database '{}' created", create->name));
  }
  if (const auto* drop = std::get_if<sql::DropDatabaseStatement>(&statement)) {
    // Cleared before the registry runs: whatever happens to the directory, the database no
    // longer belongs to the catalogue, and its further changes would never be saved.
    if (db_ != nullptr && db_->CurrentName() == drop->name) db_.reset();
    if (Status dropped = registry_->Drop(drop->name); !dropped) return Fail(dropped.error());
    return MessageResult(fmt::format("Database '{}' dropped", drop->name));
  }
  if (const auto* alter = std::get_if<sql::AlterDatabaseStatement>(&statement)) {
    // The selection is cleared before the rename is tried, so whether it succeeds or fails, this
    // engine needs a new USE to go on.
    if (db_ != nullptr && db_->CurrentName() == alter->name) db_.reset();
    if (Status renamed = registry_->Rename(alter->name, alter->new_name); !renamed) {
      return Fail(renamed.error());
    }
    return MessageResult(
        fmt::format("Database renamed from '{}' to '{}'", alter->name, alter->new_name));
  }
  if (const auto* use = std::get_if<sql::UseDatabaseStatement>(&statement)) {
    // db_ is assigned only once the load has succeeded; a failed USE leaves the earlier selection
    // in place.
    auto db = registry_->Get(use->name);
    if (!db) {
      return Fail(
          std::move(db.error()).Wrap(fmt::format("failed to load database '{}': ", use->name)));
    }
    db_ = *std::move(db);
    return MessageResult(fmt::format("Switched to database '{}'", use->name));
  }

  // Also ahead of the null test: listing databases needs no selection, and Show itself refuses to
  // list tables without one.
  if (const auto* show = std::get_if<sql::ShowStatement>(&statement)) {
    return Show(*show, db_.get(), *registry_);
  }
  if (db_ == nullptr) {
    return Fail("no database selected. Use 'USE <database_name>' to select one");
  }
  // A dropped journalled database takes no more changes, even ones that would match no row.
  if (db_->durability != nullptr && (std::holds_alternative<sql::InsertStatement>(statement) ||
                                     std::holds_alternative<sql::UpdateStatement>(statement) ||
                                     std::holds_alternative<sql::DeleteStatement>(statement))) {
    if (std::optional<Error> ended = db_->durability->Ended()) {
      return Fail(std::move(*ended).Wrap("execution error: "));
    }
  }
  if (const auto* create = std::get_if<sql::CreateTableStatement>(&statement)) {
    return CreateTable(*create, *db_);
  }
  if (const auto* drop = std::get_if<sql::DropTableStatement>(&statement)) {
    return DropTable(*drop, *db_);
  }
  if (const auto* alter = std::get_if<sql::AlterTableStatement>(&statement)) {
    return AlterTable(*alter, *db_);
  }
  if (const auto* create_index = std::get_if<sql::CreateIndexStatement>(&statement)) {
    return CreateIndex(*create_index, *db_);
  }
  if (const auto* drop_index = std::get_if<sql::DropIndexStatement>(&statement)) {
    return DropIndex(*drop_index, *db_);
  }
  if (const auto* describe = std::get_if<sql::DescribeStatement>(&statement)) {
    return Describe(*describe, *db_);
  }
  // Declared here because `node` may point into it; it must outlive the call to query::Execute.
  std::optional<query::PlanNode> fresh;
  Expected<const query::PlanNode*> node = PlanOf(statement, prepared, fresh);
  if (!node) return Fail(std::move(node.error()).Wrap("planning error: "));
  auto result = query::Execute(**node, *db_);
  if (!result) return Fail(std::move(result.error()).Wrap("execution error: "));
  return result;
}

// Returns a pointer into either `prepared` or `fresh`, so the plan is valid only while its holder
// lives and is not planned again. A kept plan is reused when its version equals the database's
// current one; otherwise a new plan is made and replaces it.
Expected<const query::PlanNode*> Engine::PlanOf(const sql::Statement& statement,
                                                PreparedStatement* prepared,
                                                std::optional<query::PlanNode>& fresh) {
  // Read before planning, so that a catalogue change during planning leaves the plan marked with
  // the older version. If 7 is read here and the catalogue moves to 8 meanwhile, the plan is kept
  // under 7, and the next run sees 8 and plans again.
  const std::uint64_t version = db_->catalog_version();
  if (prepared != nullptr && prepared->plan && prepared->plan->catalog_version == version) {
    if (Status rebound = query::RebindValues(statement, prepared->plan->node); !rebound) {
      return Fail(std::move(rebound).error());
    }
    return &prepared->plan->node;
  }
  auto plan = query::Plan(statement, *db_);
  if (!plan) return Fail(std::move(plan).error());
  // A plan that would not suit other values goes into `fresh` and serves this run alone, even if
  // its statement is kept.
  if (prepared != nullptr && prepared->plan_rebindable) {
    prepared->plan = KeptPlan{version, *std::move(plan)};
    return &prepared->plan->node;
  }
  fresh = *std::move(plan);
  return &*fresh;
}

Expected<std::vector<std::string>> Engine::ListTables() const {
  if (db_ == nullptr) return Fail("no database selected");
  return db_->TableNames();
}

}  // namespace kelvane::engine
