// Parameters: the values a request sends for the `?` placeholders of its statement, put into the
// statement's literals before it is planned. A parameter is a value, never SQL text: whatever
// it holds (quotes included) goes in as the literal of its kind.
//
// Stateless functions; safe from any thread.

#ifndef KELVANE_SQL_PARAMETERS_H_
#define KELVANE_SQL_PARAMETERS_H_

#include <span>

#include "base/error.h"
#include "sql/ast.h"
#include "value/value.h"

namespace kelvane::sql {

// Makes the placeholder number i of `statement` the literal of `params[i]`: an integer, a float,
// a text, a boolean or null, each as the literal of that kind written in the statement would
// be. Fails with "statement has N parameters, but the request sent M" when the counts differ, or
// "parameter N: arrays and objects are no values" (N counted from 1).
Status BindParameters(Statement& statement, std::span<const value::Value> params);

}  // namespace kelvane::sql

#endif  // KELVANE_SQL_PARAMETERS_H_
