// The query server's wire forms: reading the statement out of one request value and writing one
// reply.
//
// Thread-safe: the functions keep no state.

#ifndef KELVANE_SERVER_WIRE_H_
#define KELVANE_SERVER_WIRE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "query/result.h"

namespace kelvane::server {

// The reply to one request as it goes on the wire: compact JSON with the members Columns,
// Metadata, Rows, Message, RowsAffected and Error in this order, then a line feed. A list the
// result does not hold is null, an empty one []; each row's entries go out in key order. Fails
// with "json: unsupported value: NaN" (or "+Inf", "-Inf") for a float that JSON cannot hold.
Expected<std::string> EncodeReply(const query::Result& result);

// The statement text of one request, `text` being one whole JSON value: the member "query",
// matched without regard to letter case; "" when the member is missing or null, or the value is
// null. Fails when the text is not valid JSON, is neither an object nor null, or holds a query
// that is not a string.
Expected<std::string> DecodeRequest(std::string_view text);

}  // namespace kelvane::server

#endif  // KELVANE_SERVER_WIRE_H_
