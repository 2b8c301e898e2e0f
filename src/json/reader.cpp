#include "json/reader.h"

#include <simdjson.h>

#include <algorithm>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "json/repair.h"
#include "json/row_member.h"
#include "json/simdjson_errors.h"

namespace kelvane::json {
namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;
using simdjson::SUCCESS;

static_assert(kInputPadding >= simdjson::SIMDJSON_PADDING);

// Deeper nesting is refused rather than risking the stack: the walk below recurses per level.
// It stays below simdjson's own limit, which debug builds of the parser assert on.
constexpr int kMaxDepth = 1000;
static_assert(kMaxDepth < static_cast<int>(simdjson::DEFAULT_MAX_DEPTH));

std::string_view KindName(od::json_type type) {
  switch (type) {
    case od::json_type::array:
      return "array";
    case od::json_type::object:
      return "object";
    case od::json_type::number:
      return "number";
    case od::json_type::string:
      return "string";
    case od::json_type::boolean:
      return "bool";
    case od::json_type::null:
      return "null";
  }
  return "value";
}

// The error for a token that starts like true, false or null but is not one of them. The
// on-demand getters report it as a type mismatch, which would mislead.
template <typename V>
error_code BadLiteral(V& v) {
  simdjson::simdjson_result<std::string_view> token(v.raw_json_token());
  std::string_view text;
  if (std::move(token).get(text) == SUCCESS && !text.empty()) {
    if (text.front() == 't') return simdjson::T_ATOM_ERROR;
    if (text.front() == 'f') return simdjson::F_ATOM_ERROR;
  }
  return simdjson::N_ATOM_ERROR;
}

// `text` without the white space at its end. simdjson 3.0.1 misreads a top-level null that
// white space follows, and that white space means nothing anyway.
std::string_view TrimEnd(std::string_view text) {
  const std::size_t end = text.find_last_not_of(" \t\n\r");
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

// Whether the token at `v`, without the white space after it, is exactly `literal`.
template <typename V>
bool IsExactToken(V& v, std::string_view literal) {
  simdjson::simdjson_result<std::string_view> token(v.raw_json_token());
  std::string_view text;
  if (std::move(token).get(text) != SUCCESS) return false;
  return TrimEnd(text) == literal;
}

// Brings object members into value::Object order: sorted by key bytes, and of equal keys only
// the last one in the text.
void Canonicalize(value::Object* members) {
  auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (std::adjacent_find(members->begin(), members->end(), [](const auto& a, const auto& b) {
        return !(a.first < b.first);
      }) == members->end()) {
    return;
  }
  std::stable_sort(members->begin(), members->end(), by_key);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members->size(); ++i) {
    if (i + 1 < members->size() && (*members)[i + 1].first == (*members)[i].first) continue;
    if (kept != i) (*members)[kept] = std::move((*members)[i]);
    ++kept;
  }
  members->resize(kept);
}

template <typename V>
error_code ReadValue(V& v, int depth, value::Value* out);

error_code ReadArray(od::array array, int depth, value::Value* out) {
  value::Array elements;
  for (auto element_result : array) {
    od::value element;
    if (error_code e = std::move(element_result).get(element)) return e;
    value::Value item;
    if (error_code e = ReadValue(element, depth, &item)) return e;
    elements.push_back(std::move(item));
  }
  *out = value::Value(std::move(elements));
  return SUCCESS;
}

error_code ReadObject(od::object object, int depth, value::Value* out) {
  value::Object members;
  for (auto field_result : object) {
    od::field field;
    if (error_code e = std::move(field_result).get(field)) return e;
    std::string_view key;
    if (error_code e = field.unescaped_key().get(key)) return e;
    value::Value member;
    if (error_code e = ReadValue(field.value(), depth, &member)) return e;
    members.emplace_back(std::string(key), std::move(member));
  }
  Canonicalize(&members);
  *out = value::Value(std::move(members));
  return SUCCESS;
}

// Reads the value at `v` (a document or a value inside one) into *out; `depth` counts the
// arrays and objects around it.
template <typename V>
error_code ReadValue(V& v, int depth, value::Value* out) {
  od::json_type type;
  if (error_code e = v.type().get(type)) return e;
  switch (type) {
    case od::json_type::number: {
      // get_double reads integer literals of any length too, rounding them to nearest.
      double number;
      if (error_code e = v.get_double().get(number)) return e;
      *out = value::Value(number);
      return SUCCESS;
    }
    case od::json_type::string: {
      std::string_view text;
      if (error_code e = v.get_string().get(text)) return e;
      *out = value::Value(text);
      return SUCCESS;
    }
    case od::json_type::boolean: {
      bool flag;
      if (v.get_bool().get(flag) != SUCCESS) return BadLiteral(v);
      // The parser takes a whole document such as `falsex` for false: check the token.
      if constexpr (std::is_same_v<V, od::document>) {
        if (!IsExactToken(v, flag ? "true" : "false")) return BadLiteral(v);
      }
      *out = value::Value(flag);
      return SUCCESS;
    }
    case od::json_type::null: {
      bool is_null = false;
      if (v.is_null().get(is_null) != SUCCESS || !is_null) return BadLiteral(v);
      if constexpr (std::is_same_v<V, od::document>) {
        if (!IsExactToken(v, "null")) return BadLiteral(v);
      }
      *out = value::Value();
      return SUCCESS;
    }
    case od::json_type::array: {
      if (depth >= kMaxDepth) return simdjson::DEPTH_ERROR;
      od::array array;
      if (error_code e = v.get_array().get(array)) return e;
      return ReadArray(array, depth + 1, out);
    }
    case od::json_type::object: {
      if (depth >= kMaxDepth) return simdjson::DEPTH_ERROR;
      od::object object;
      if (error_code e = v.get_object().get(object)) return e;
      return ReadObject(object, depth + 1, out);
    }
  }
  return simdjson::TAPE_ERROR;
}

// Fails unless the whole input has been consumed.
error_code CheckEnd(od::document& doc) {
  auto location = doc.current_location();
  if (location.error() == simdjson::OUT_OF_BOUNDS) return SUCCESS;
  if (location.error() != SUCCESS) return location.error();
  return simdjson::TRAILING_CONTENT;
}

// One attempt at parsing: either the result, or simdjson's error code (which the caller may cure
// by repairing the input), or a shape error of our own with the code left SUCCESS.
template <typename T>
struct Attempt {
  Expected<T> result;
  error_code code = SUCCESS;

  static Attempt Failed(error_code code) {
    return {std::unexpected(internal::InvalidJson(code)), code};
  }
};

Attempt<value::Value> AttemptValue(simdjson::padded_string_view input) {
  od::parser parser;
  od::document doc;
  if (error_code e = parser.iterate(input).get(doc)) return Attempt<value::Value>::Failed(e);
  value::Value result;
  if (error_code e = ReadValue(doc, 0, &result)) return Attempt<value::Value>::Failed(e);
  if (error_code e = CheckEnd(doc)) return Attempt<value::Value>::Failed(e);
  return {std::move(result)};
}

// Reads a member of a row: as ReadValue, except that a number written as an integer that fits
// in 64 bits stays that exact integer when the member's key is one of `exact_integer_keys`.
error_code ReadMember(od::value& v, std::string_view key,
                      std::span<const std::string> exact_integer_keys, value::Value* out) {
  if (std::find(exact_integer_keys.begin(), exact_integer_keys.end(), key) !=
      exact_integer_keys.end()) {
    od::json_type type;
    if (error_code e = v.type().get(type)) return e;
    od::number_type number_type;
    if (type == od::json_type::number && v.get_number_type().get(number_type) == SUCCESS &&
        number_type == od::number_type::signed_integer) {
      std::int64_t number;
      if (error_code e = v.get_int64().get(number)) return e;
      *out = value::Value(number);
      return SUCCESS;
    }
  }
  return ReadValue(v, 2, out);
}

Attempt<std::vector<value::Row>> AttemptRows(simdjson::padded_string_view input,
                                             std::span<const std::string> exact_integer_keys) {
  using Result = Attempt<std::vector<value::Row>>;
  od::parser parser;
  od::document doc;
  if (error_code e = parser.iterate(input).get(doc)) return Result::Failed(e);
  od::json_type type;
  if (error_code e = doc.type().get(type)) return Result::Failed(e);

  std::vector<value::Row> rows;
  // A shape error is reported only once the rest of the text has proven well-formed, so that
  // a syntax error anywhere takes precedence, as it would with a validating parser.
  std::optional<Error> shape_error;
  if (type == od::json_type::array) {
    od::array array;
    if (error_code e = doc.get_array().get(array)) return Result::Failed(e);
    std::size_t width = 0;
    for (auto element_result : array) {
      od::value element;
      if (error_code e = std::move(element_result).get(element)) return Result::Failed(e);
      od::json_type element_type;
      if (error_code e = element.type().get(element_type)) return Result::Failed(e);
      if (element_type == od::json_type::object && !shape_error) {
        od::object object;
        if (error_code e = element.get_object().get(object)) return Result::Failed(e);
        value::Row& row = rows.emplace_back();
        // Rows of one file mostly have the same width; one allocation per row then suffices.
        row.reserve(width);
        for (auto field_result : object) {
          od::field field;
          if (error_code e = std::move(field_result).get(field)) return Result::Failed(e);
          std::string_view key;
          if (error_code e = field.unescaped_key().get(key)) return Result::Failed(e);
          value::Value member;
          if (error_code e = ReadMember(field.value(), key, exact_integer_keys, &member)) {
            return Result::Failed(e);
          }
          // Files store keys sorted, so this appends; unsorted or duplicated keys fall back.
          row.Append(std::string(key), std::move(member));
        }
        width = row.size();
        continue;
      }
      value::Value element_value;
      if (error_code e = ReadValue(element, 1, &element_value)) return Result::Failed(e);
      if (shape_error) continue;
      if (element_type == od::json_type::null) {
        rows.emplace_back();
      } else {
        shape_error = Error(fmt::format("cannot read {} into a row", KindName(element_type)));
      }
    }
  } else {
    value::Value top;
    if (error_code e = ReadValue(doc, 0, &top)) return Result::Failed(e);
    if (type != od::json_type::null) {
      shape_error = Error(fmt::format("cannot read {} into a list of rows", KindName(type)));
    }
  }
  if (error_code e = CheckEnd(doc)) return Result::Failed(e);
  if (shape_error) return {std::unexpected(std::move(*shape_error))};
  return {std::move(rows)};
}

// Runs `attempt` over `input` (the padded form of `text`); when simdjson refuses the text for a
// reason that the input repair may cure, runs it once more over the repaired text.
template <typename T, typename AttemptFn>
Expected<T> ParseWithRepair(std::string_view text, simdjson::padded_string_view input,
                            AttemptFn&& attempt) {
  Attempt<T> first = attempt(input);
  if (first.result || !internal::MayBeRepairable(first.code)) return std::move(first.result);
  std::optional<std::string> repaired = internal::RepairInput(text, internal::NumberRepair::kNone);
  if (!repaired) return std::move(first.result);
  const simdjson::padded_string padded(*repaired);
  return std::move(attempt(padded).result);
}

}  // namespace

Expected<value::Value> ReadRowMember(simdjson::ondemand::value& v) {
  value::Value member;
  // At depth 2, inside the top-level array and the row's object, as AttemptRows reads it.
  if (error_code e = ReadValue(v, 2, &member)) return std::unexpected(internal::InvalidJson(e));
  return member;
}

Expected<value::Value> ParseValue(std::string_view text) {
  text = TrimEnd(text);
  const simdjson::padded_string padded(text);
  return ParseWithRepair<value::Value>(text, padded, &AttemptValue);
}

Expected<std::vector<value::Row>> ParseRows(std::string_view text,
                                            std::span<const std::string> exact_integer_keys) {
  text = TrimEnd(text);
  const simdjson::padded_string padded(text);
  return ParseWithRepair<std::vector<value::Row>>(
      text, padded,
      [&](simdjson::padded_string_view input) { return AttemptRows(input, exact_integer_keys); });
}

Expected<std::vector<value::Row>> ParseRows(const std::string& text,
                                            std::span<const std::string> exact_integer_keys) {
  if (text.capacity() - text.size() >= kInputPadding) {
    const std::string_view trimmed = TrimEnd(text);
    return ParseWithRepair<std::vector<value::Row>>(
        trimmed, simdjson::padded_string_view(trimmed.data(), trimmed.size(), text.capacity()),
        [&](simdjson::padded_string_view input) { return AttemptRows(input, exact_integer_keys); });
  }
  return ParseRows(std::string_view(text), exact_integer_keys);
}

Expected<std::vector<value::Row>> ParseRows(const char* text) {
  return ParseRows(std::string_view(text));
}

}  // namespace kelvane::json
