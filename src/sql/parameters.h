// Parameters: the values a request sends for the `?` placeholders of its statement, put into the
// statement's literals before it is planned. A parameter is a value, never SQL text: whatever
// it holds (quotes included) goes in as the literal of its kind.
//
// Stateless functions; safe from any thread.

#ifndef KELVANE_SQL_PARAMETERS_H_
#define KELVANE_SQL_PARAMETERS_H_

#include <span>
#include <vector>

#include "base/error.h"
#include "sql/ast.h"
#include "value/value.h"

namespace kelvane::sql {

// The literals that stand for the `?` placeholders of `statement`, in the order of the `?`s.
// They point into the statement, which must outlive them and keep its shape (binding only
// changes the literals' values).
std::vector<Literal*> Placeholders(Statement& statement);

// The placeholders under `expression` alone, in order.
std::vector<Literal*> Placeholders(Expression& expression);

// Makes placeholders[i] the literal of `params[i]`: an integer, a float, a text, a boolean or
// null, each as the literal of that kind written in the statement would be. Every field of each
// literal is set, so the same placeholders may be bound again with other values. Fails with
// "statement has N parameters, but the request sent M" when the counts differ, or
// "parameter N: arrays and objects are no values" (N counted from 1).
Status BindPlaceholders(std::span<Literal* const> placeholders,
                        std::span<const value::Value> params);

// Makes placeholders[i] the literal `literals[i]` (moved from), as if the statement had been
// written with it; the counts must agree.
void BindLiterals(std::span<Literal* const> placeholders, std::span<Literal> literals);

// BindPlaceholders over the placeholders of `statement`.
Status BindParameters(Statement& statement, std::span<const value::Value> params);

}  // namespace kelvane::sql

#endif  // KELVANE_SQL_PARAMETERS_H_
