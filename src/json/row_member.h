// Reading one member of a row straight off simdjson's on-demand parser, for a reader of data
// files that walks the document itself (storage/row_chunk.cpp) and must read the members it has
// no rules of its own for exactly as ParseRows reads them. It pulls in simdjson.h.
//
// Stateless; safe from any thread.

#ifndef KELVANE_JSON_ROW_MEMBER_H_
#define KELVANE_JSON_ROW_MEMBER_H_

#include <simdjson.h>

#include "base/error.h"
#include "value/value.h"

namespace kelvane::json {

// Reads the value at `v`, a member of an object that is an element of the document's top-level
// array, consuming all of it, by ParseRows' rules (without exact integers). Fails with
// "invalid JSON: ..." for text ParseRows would refuse there.
Expected<value::Value> ReadRowMember(simdjson::ondemand::value& v);

}  // namespace kelvane::json

#endif  // KELVANE_JSON_ROW_MEMBER_H_
