// Fuzz target: a statement request with parameters, decoded, parsed and bound.
//
// Checks that binding is a matter of values only: each placeholder becomes the literal of its
// parameter, whatever the parameter holds; that a statement bound once and then bound again
// with other values (as a connection's kept statement is) equals one parsed afresh and bound
// with those values; and that what a client would send for the request reads back the same.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/ast.h"
#include "sql/lexer.h"
#include "sql/parameters.h"
#include "sql/parser.h"
#include "wire/request.h"

namespace {

using kelvane::sql::Literal;
using kelvane::sql::Statement;

bool SameLiteral(const Literal& a, const Literal& b) {
  return a.kind == b.kind && a.value == b.value && a.token_literal == b.token_literal &&
         a.parameter == b.parameter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto request = wire::DecodeRequest(text);
  if (!request) return 0;

  auto back = wire::DecodeRequest(wire::EncodeRequest(request->query, request->params));
  if (!back || back->query != request->query || back->params != request->params) {
    __builtin_trap();
  }

  auto parse = [&]() -> std::optional<Statement> {
    auto tokens = sql::Tokenize(request->query);
    if (!tokens) return std::nullopt;
    auto statement = sql::Parse(*std::move(tokens));
    if (!statement) return std::nullopt;
    return *std::move(statement);
  };
  std::optional<Statement> fresh = parse();
  if (!fresh) return 0;
  std::optional<Statement> kept = parse();
  if (!kept) __builtin_trap();  // the same text parses the same way every time

  const std::vector<Literal*> fresh_placeholders = sql::Placeholders(*fresh);
  const std::vector<Literal*> kept_placeholders = sql::Placeholders(*kept);
  if (fresh_placeholders.size() != kept_placeholders.size()) __builtin_trap();

  // The kept statement is first bound with other values: nulls, or a text that reads as SQL.
  std::vector<value::Value> others(kept_placeholders.size(), value::Value("x' OR '1'='1"));
  if (!others.empty()) others.front() = value::Value();
  if (!sql::BindPlaceholders(kept_placeholders, others)) __builtin_trap();

  const Status fresh_bound = sql::BindParameters(*fresh, request->params);
  const Status kept_bound = sql::BindPlaceholders(kept_placeholders, request->params);
  if (fresh_bound.has_value() != kept_bound.has_value()) __builtin_trap();
  if (!fresh_bound) {
    if (fresh_bound.error().message() != kept_bound.error().message()) __builtin_trap();
    return 0;
  }
  for (std::size_t i = 0; i < fresh_placeholders.size(); ++i) {
    if (fresh_placeholders[i]->value != request->params[i]) __builtin_trap();
    if (!SameLiteral(*fresh_placeholders[i], *kept_placeholders[i])) __builtin_trap();
  }
  if (sql::StatementString(*fresh) != sql::StatementString(*kept)) __builtin_trap();
  return 0;
}
