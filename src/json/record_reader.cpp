/*
 * Fills a caller's variables from one JSON object by field name. The text is parsed into a
 * document held by a local parser, members whose keys match a known field are kept in text order
 * with that field's index, and the caller's callback then pulls fields from that list in whatever
 * order it likes. Lists of nested objects work the same way, with one reader per element. Readers
 * point into the parser's document, so they are usable only while the callback runs.
 */
#include "json/record_reader.h"

#include <simdjson.h>

#include <optional>
#include <utility>

#include "json/repair.h"
#include "json/simdjson_errors.h"

namespace kelvane::json {
namespace {

namespace dom = simdjson::dom;
using simdjson::error_code;
using simdjson::SUCCESS;

std::string_view KindName(const dom::element& element) {
  switch (element.type()) {
    case dom::element_type::ARRAY:
      return "array";
    case dom::element_type::OBJECT:
      return "object";
    // The parser's three number kinds count as one in error messages.
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE:
      return "number";
    case dom::element_type::STRING:
      return "string";
    case dom::element_type::BOOL:
      return "bool";
    case dom::element_type::NULL_VALUE:
      return "null";
  }
  return "value";
}

// The code point at text[*i] folded as Go folds names for matching, advancing *i past it.
// ASCII letters fold to upper case; the Kelvin sign and the long s fold to K and S, the only
// non-ASCII characters that fold to ASCII letters. Other bytes stand for themselves, which is
// exact as long as field names are ASCII.
char32_t NextFolded(std::string_view text, std::size_t* i) {
  // *i must be below text.size(), which EqualFold checks before each call. As an example of the
  // folding, 'k' is 107 and becomes 107 - 32 = 75, 'K'.
  const auto c = static_cast<unsigned char>(text[*i]);
  if (c < 0x80) {
    ++*i;
    return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
  }
  const std::string_view rest = text.substr(*i);
  if (rest.starts_with("\xE2\x84\xAA")) {  // U+212A KELVIN SIGN
    *i += 3;
    return U'K';
  }
  if (rest.starts_with("\xC5\xBF")) {  // U+017F LATIN SMALL LETTER LONG S
    *i += 2;
    return U'S';
  }
  ++*i;
  // The offset keeps these bytes apart from ASCII results: 0xC3 becomes 0x1C3. Other multi-byte
  // characters are thus compared byte by byte, with case intact.
  return 0x100 + c;
}

}  // namespace

// Each side advances on its own because equal names can differ in length: the Kelvin sign takes
// three bytes and k one, so sizes cannot be compared up front.
bool EqualFold(std::string_view key, std::string_view name) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < key.size() && j < name.size()) {
    if (NextFolded(key, &i) != NextFolded(name, &j)) return false;
  }
  // Both sides must be used up: "id" against "ids" leaves the loop with j at 2 of 3.
  return i == key.size() && j == name.size();
}

namespace {

// The field that a member named `key` fills: the exact match, else the first match without
// regard to case.
std::optional<std::size_t> MatchField(std::string_view key, RecordReader::FieldNames fields) {
  // The exact pass has to finish before folding starts: with fields "id" and "ID", the key "ID"
  // gives index 1, where folding alone would stop at 0.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == key) return i;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (EqualFold(key, fields[i])) return i;
  }
  return std::nullopt;
}

}  // namespace

// The field is an index into the reader's field names; the value is a handle into the parser's
// document, not a copy of the data.
struct RecordReader::Member {
  std::size_t field;
  dom::element value;
};

namespace {

std::vector<RecordReader::Member> MatchMembers(dom::object object,
                                               RecordReader::FieldNames fields) {
  std::vector<RecordReader::Member> members;
  for (const dom::key_value_pair member : object) {
    // Members that match no field are dropped without an error. Repeated ones all stay, so that a
    // later one can override an earlier one when the field is read.
    if (std::optional<std::size_t> field = MatchField(member.key, fields)) {
      members.push_back({*field, member.value});
    }
  }
  return members;
}

}  // namespace

RecordReader::RecordReader(FieldNames fields, std::vector<Member> members, std::string path)
    : fields_(fields), path_(std::move(path)), members_(std::move(members)) {}

// Defined here, where Member is complete, because destroying the vector of members needs that.
RecordReader::~RecordReader() = default;

Expected<std::size_t> RecordReader::FieldIndex(std::string_view field) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] == field) return i;
  }
  // An undeclared name is an error, not an absent field; otherwise a misspelt name would quietly
  // leave the caller's default in place.
  return Failf("field {}{} is not one of the record's fields", path_, field);
}

namespace {

std::unexpected<Error> TypeError(const dom::element& element, std::string_view path,
                                 std::string_view field, std::string_view type) {
  // The path is empty or ends with a dot, so it joins the field directly: "columns." and "name"
  // give "columns.name".
  return Failf("cannot read {} into field {}{} of type {}", KindName(element), path, field, type);
}

}  // namespace

// Without a matching member *out stays as the caller set it. A null is passed over too, so
// {"a":"x","a":null} yields "x". After a type error *out may hold the value of an earlier
// duplicate.
Status RecordReader::ReadString(std::string_view field, std::string* out) const {
  const Expected<std::size_t> index = FieldIndex(field);
  if (!index) return std::unexpected(index.error());
  for (const Member& member : members_) {
    if (member.field != *index || member.value.is_null()) continue;
    std::string_view text;
    if (member.value.get_string().get(text) != SUCCESS) {
      return TypeError(member.value, path_, field, "string");
    }
    out->assign(text);
  }
  return Ok();
}

// Absent and null members leave *out alone, as in ReadString. 7 is accepted, while 7.0, 7e0 and
// 9223372036854775808 are type errors.
Status RecordReader::ReadInt(std::string_view field, std::int64_t* out) const {
  const Expected<std::size_t> index = FieldIndex(field);
  if (!index) return std::unexpected(index.error());
  for (const Member& member : members_) {
    if (member.field != *index || member.value.is_null()) continue;
    // The parser keeps integer literals apart from fractions and exponents, and puts those
    // above the int64 range into uint64: only the int64 kind fits.
    if (member.value.type() != dom::element_type::INT64) {
      return TypeError(member.value, path_, field, "int64");
    }
    *out = member.value.get_int64().value_unsafe();
  }
  return Ok();
}

Status RecordReader::ReadBool(std::string_view field, bool* out) const {
  const Expected<std::size_t> index = FieldIndex(field);
  if (!index) return std::unexpected(index.error());
  for (const Member& member : members_) {
    if (member.field != *index || member.value.is_null()) continue;
    if (member.value.get_bool().get(*out) != SUCCESS) {
      return TypeError(member.value, path_, field, "bool");
    }
  }
  return Ok();
}

Status RecordReader::ReadStringList(std::string_view field, std::vector<std::string>* out) const {
  const Expected<std::size_t> index = FieldIndex(field);
  if (!index) return std::unexpected(index.error());
  for (const Member& member : members_) {
    if (member.field != *index) continue;
    // Unlike for scalars, null has an effect here: it empties the list, even one filled by an
    // earlier duplicate.
    if (member.value.is_null()) {
      out->clear();
      continue;
    }
    dom::array array;
    if (member.value.get_array().get(array) != SUCCESS) {
      return TypeError(member.value, path_, field, "list of strings");
    }
    // Strings already in the list survive resize, and a null element assigns nothing, so ["a","b"]
    // followed by a duplicate [null,"c"] ends as ["a","c"].
    out->resize(array.size());
    std::size_t i = 0;
    for (const dom::element element : array) {
      std::string_view text;
      if (element.get_string().get(text) == SUCCESS) {
        (*out)[i].assign(text);
      } else if (!element.is_null()) {
        return TypeError(element, path_, field, "string");
      }
      // Nulls advance the index too, so later elements keep their positions.
      ++i;
    }
  }
  return Ok();
}

// The caller's list is reached only through the callbacks: resize sets its length and read fills
// slot i. A null element gets no read call, so its slot stays as resize left it.
Status RecordReader::ReadRecordListImpl(
    std::string_view field, FieldNames element_fields, absl::FunctionRef<void(std::size_t)> resize,
    absl::FunctionRef<Status(std::size_t, const RecordReader&)> read) const {
  const Expected<std::size_t> index = FieldIndex(field);
  if (!index) return std::unexpected(index.error());
  for (const Member& member : members_) {
    if (member.field != *index) continue;
    if (member.value.is_null()) {
      resize(0);
      continue;
    }
    dom::array array;
    if (member.value.get_array().get(array) != SUCCESS) {
      return TypeError(member.value, path_, field, "list of records");
    }
    resize(array.size());
    std::size_t i = 0;
    for (const dom::element element : array) {
      dom::object object;
      if (element.get_object().get(object) == SUCCESS) {
        // The longer path makes errors inside the element name the whole way to the field. This
        // reader lasts for one element, so read must not keep a reference to it.
        const RecordReader reader(element_fields, MatchMembers(object, element_fields),
                                  fmt::format("{}{}.", path_, field));
        // The first failing element ends the read; slots before it stay filled.
        if (Status status = read(i, reader); !status) return status;
      } else if (!element.is_null()) {
        return TypeError(element, path_, field, "record");
      }
      ++i;
    }
  }
  return Ok();
}

Status ReadRecord(std::string_view text, RecordReader::FieldNames fields,
                  absl::FunctionRef<Status(const RecordReader&)> read) {
  dom::parser parser;
  dom::element root;
  error_code code = parser.parse(text.data(), text.size()).get(root);
  if (code != SUCCESS && internal::MayBeRepairable(code)) {
    if (std::optional<std::string> repaired =
            internal::RepairInput(text, internal::NumberRepair::kBlankNonIntegers)) {
      // The parsed document lives in the parser, so root stays valid once the repaired text is
      // gone. If there is nothing to repair, the first error code stands.
      code = parser.parse(*repaired).get(root);
    }
  }
  if (code != SUCCESS) return std::unexpected(internal::InvalidJson(code));

  dom::object object;
  if (root.get_object().get(object) == SUCCESS) {
    return read(RecordReader(fields, MatchMembers(object, fields), ""));
  }
  // A top-level null is a record without members: read still runs, and the declared fields it asks
  // for are left untouched.
  if (root.is_null()) return read(RecordReader(fields, {}, ""));
  return Failf("cannot read {} into a record", KindName(root));
}

}  // namespace kelvane::json
