// Splitting a JSON object into its members, each value kept as the text it is written as, so that
// a caller can read each member by rules of its own (ParseValue, or ParseRows with exact integers
// for some keys).
//
// Stateless; safe from any thread.

#ifndef KELVANE_JSON_OBJECT_MEMBERS_H_
#define KELVANE_JSON_OBJECT_MEMBERS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvane::json {

struct ObjectMember {
  std::string key;   // unescaped
  std::string text;  // the value's JSON text, as written
};

// The members of the object `text`, in text order. The values are not checked beyond finding
// where each ends: read them with the functions of reader.h. Fails with "invalid JSON: ..." when
// the text is not an object, or "cannot read <kind> into an object" for another kind of value.
Expected<std::vector<ObjectMember>> ObjectMembers(std::string_view text);

}  // namespace kelvane::json

#endif  // KELVANE_JSON_OBJECT_MEMBERS_H_
