/*
 * Walks one JSON object front to back and collects each member's key and the source text of its
 * value. The parser is lazy and works over a padded copy of the input, so members are read in
 * order, key before value, and an error can surface at any step; the first one ends the walk.
 */
#include "json/object_members.h"

#include <simdjson.h>

#include "json/simdjson_errors.h"

namespace kelvane::json {

namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;
using simdjson::SUCCESS;

// The text of `value`: whole for arrays and objects, the token for everything else.
error_code RawText(od::value& value, std::string_view* out) {
  od::json_type type;
  if (error_code e = value.type().get(type)) return e;
  // An array or object needs raw_json, which goes on to the closing bracket; its token would be
  // just the opening one. A scalar's token may carry the white space after it.
  if (type == od::json_type::array) {
    od::array array;
    if (error_code e = value.get_array().get(array)) return e;
    return array.raw_json().get(*out);
  }
  if (type == od::json_type::object) {
    od::object object;
    if (error_code e = value.get_object().get(object)) return e;
    return object.raw_json().get(*out);
  }
  *out = value.raw_json_token();
  return SUCCESS;
}

}  // namespace

Expected<std::vector<ObjectMember>> ObjectMembers(std::string_view text) {
  const simdjson::padded_string padded(text);
  od::parser parser;
  od::document doc;
  if (error_code e = parser.iterate(padded).get(doc)) return Fail(internal::InvalidJson(e));
  od::json_type type;
  if (error_code e = doc.type().get(type)) return Fail(internal::InvalidJson(e));
  // The type comes from the first token alone, so [1 2] is reported as an array, not as invalid
  // JSON.
  if (type != od::json_type::object) {
    return Failf("cannot read {} into an object", type == od::json_type::array     ? "array"
                                                  : type == od::json_type::string  ? "string"
                                                  : type == od::json_type::number  ? "number"
                                                  : type == od::json_type::boolean ? "bool"
                                                                                   : "null");
  }
  od::object object;
  if (error_code e = doc.get_object().get(object)) return Fail(internal::InvalidJson(e));
  std::vector<ObjectMember> members;
  for (auto field_result : object) {
    od::field field;
    if (error_code e = std::move(field_result).get(field)) return Fail(internal::InvalidJson(e));
    std::string_view key;
    if (error_code e = field.unescaped_key().get(key)) return Fail(internal::InvalidJson(e));
    std::string_view value_text;
    if (error_code e = RawText(field.value(), &value_text)) return Fail(internal::InvalidJson(e));
    // Copies, because both views point into locals. Repeated keys all stay: {"a":1,"a":2} gives
    // two members.
    members.push_back({std::string(key), std::string(value_text)});
  }
  // OUT_OF_BOUNDS is the good case: nothing follows the object. After {"a":1} x the location is
  // readable, so TRAILING_CONTENT is reported.
  if (auto end = doc.current_location(); end.error() != simdjson::OUT_OF_BOUNDS) {
    return Fail(
        internal::InvalidJson(end.error() != SUCCESS ? end.error() : simdjson::TRAILING_CONTENT));
  }
  return members;
}

}  // namespace kelvane::json
