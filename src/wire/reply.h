// The reply form of the query server's protocol, for both ends: the server writes a Result as
// one line of compact JSON, the client reads that line back into the Result.
//
// A reply has the members Columns, Metadata, Rows, Message, RowsAffected and Error, in this
// order, then a line feed. A list the result does not hold is null, an empty one []; each row's
// entries go out in key order.
//
// Stateless functions; safe from any thread.

#ifndef KELVANE_WIRE_REPLY_H_
#define KELVANE_WIRE_REPLY_H_

#include <absl/functional/function_ref.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "query/result.h"

namespace kelvane::wire {

inline constexpr std::string_view kColumnsMember = "Columns";
inline constexpr std::string_view kMetadataMember = "Metadata";
inline constexpr std::string_view kRowsMember = "Rows";
inline constexpr std::string_view kMessageMember = "Message";
inline constexpr std::string_view kRowsAffectedMember = "RowsAffected";
inline constexpr std::string_view kErrorMember = "Error";
inline constexpr std::string_view kNameMember = "Name";
inline constexpr std::string_view kTypeMember = "Type";

// The size of the pieces that WriteReply hands on.
inline constexpr std::size_t kReplyBlockBytes = 64 * 1024;

// Writes the reply to `result`, its line feed included, to `send` in pieces: each piece but the
// last holds at least `block_bytes` bytes and at most one row more, so the reply is never held
// whole. The pieces joined are exactly EncodeReply's text. A float that JSON cannot hold fails
// with "json: unsupported value: NaN" (or "+Inf", "-Inf") before anything is sent; a failure of
// `send` stops the writing and is returned as it is.
Status WriteReply(const query::Result& result, std::size_t block_bytes,
                  absl::FunctionRef<Status(std::string_view)> send);

// The whole reply to `result` in one text; fails as WriteReply does.
Expected<std::string> EncodeReply(const query::Result& result);

// A reply that carries nothing but the error `message`.
query::Result ErrorReply(std::string message);

// The Result of one reply line (its line feed may be left on). Columns, Metadata and Rows are
// absent when null; each row's entries are put under the labels of Columns (entries under other
// keys become the row's extras). Numbers under a label whose Metadata type is INT stay exact
// integers when written as integers; every other number reads as a float, as the server's floats
// do. Fails with "invalid JSON: ..." or "bad reply: <why>" when the text is not a reply.
Expected<query::Result> DecodeReply(std::string_view text);

}  // namespace kelvane::wire

#endif  // KELVANE_WIRE_REPLY_H_
