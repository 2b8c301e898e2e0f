// The client's side of the query server's wire forms: the request for one statement, and one
// reply read back into the Result the server encoded, so that the shell prints it as it prints a
// local result.
//
// Pure functions; safe from any thread.

#ifndef KELVANE_CLIENT_REPLY_H_
#define KELVANE_CLIENT_REPLY_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "query/result.h"

namespace kelvane::client {

// {"query":"<statement>"} and a line feed.
std::string EncodeRequest(std::string_view statement);

// The Result of one reply line (its line feed may be left on). Columns, Metadata and Rows are
// absent when null; each row's entries are put under the labels of Columns (entries under other
// keys become the row's extras). Numbers under a label whose Metadata type is INT stay exact
// integers when written as integers; every other number reads as a float, as the server's floats
// do. Fails with "invalid JSON: ..." or "bad reply: <why>" when the text is not a reply.
Expected<query::Result> DecodeReply(std::string_view text);

}  // namespace kelvane::client

#endif  // KELVANE_CLIENT_REPLY_H_
