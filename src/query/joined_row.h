// JoinedRow: one row produced by a join, keyed by qualified names ("users.username").
//
// A plain value type with no synchronization; every joined row is new and private to the
// statement that made it.

#ifndef KELVANE_QUERY_JOINED_ROW_H_
#define KELVANE_QUERY_JOINED_ROW_H_

#include <string>
#include <string_view>
#include <utility>

#include "value/row.h"
#include "value/value.h"

namespace kelvane::query {

struct JoinedRow {
  // Qualified name -> value. Handed out as a plain row when a result is built.
  value::Row data;

  // The value under exactly `qualified_name`, or nullptr when the key is absent (a present key
  // may hold null). Valid until the row changes.
  const value::Value* Get(std::string_view qualified_name) const {
    return data.Get(qualified_name);
  }

  // Stores or replaces the value under `qualified_name`.
  void Set(std::string qualified_name, value::Value v) {
    data.Set(std::move(qualified_name), std::move(v));
  }

  friend bool operator==(const JoinedRow&, const JoinedRow&) = default;
};

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_JOINED_ROW_H_
