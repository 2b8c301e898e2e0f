// Value: one datum of a row or of a statement literal.
//
// A value is null, a 64-bit signed integer, a 64-bit float, a byte string or a boolean. Rows
// read from files may also carry, under keys that are not columns, a JSON array or object; those
// are held behind shared immutable pointers and written back unchanged.
//
// Equality (operator==) is the equality of index keys: same kind and same value. The integer 5
// and the float 5.0 are different keys; comparison for WHERE conditions lives in compare.h.
//
// Values are immutable once built and safe to read from any number of threads.

#ifndef KELVANE_VALUE_VALUE_H_
#define KELVANE_VALUE_VALUE_H_

#include <absl/hash/hash.h>
#include <fmt/format.h>

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvane::value {

class Value;

// A JSON array carried in a row.
using Array = std::vector<Value>;
// A JSON object carried in a row: members sorted by key bytes, keys unique.
using Object = std::vector<std::pair<std::string, Value>>;

enum class Kind : std::uint8_t { kNull, kInt, kFloat, kString, kBool, kArray, kObject };

class Value {
 public:
  // Null.
  Value() = default;

  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T number) : rep_(static_cast<std::int64_t>(number)) {}
  Value(double number) : rep_(number) {}
  Value(bool flag) : rep_(flag) {}
  Value(std::string text) : rep_(std::move(text)) {}
  Value(std::string_view text) : rep_(std::string(text)) {}
  Value(const char* text) : rep_(std::string(text)) {}
  Value(Array array) : rep_(std::make_shared<const Array>(std::move(array))) {}
  Value(Object object) : rep_(std::make_shared<const Object>(std::move(object))) {}

  static Value Null() { return Value(); }

  Kind kind() const { return static_cast<Kind>(rep_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_int() const { return kind() == Kind::kInt; }
  bool is_float() const { return kind() == Kind::kFloat; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  // Accessors; each requires the matching kind.
  std::int64_t AsInt() const { return std::get<std::int64_t>(rep_); }
  double AsFloat() const { return std::get<double>(rep_); }
  const std::string& AsString() const { return std::get<std::string>(rep_); }
  bool AsBool() const { return std::get<bool>(rep_); }
  const Array& AsArray() const { return *std::get<ArrayPtr>(rep_); }
  const Object& AsObject() const { return *std::get<ObjectPtr>(rep_); }

  // Same kind and equal value; arrays and objects by content.
  friend bool operator==(const Value& a, const Value& b);

  template <typename H>
  friend H AbslHashValue(H state, const Value& v) {
    state = H::combine(std::move(state), v.rep_.index());
    switch (v.kind()) {
      case Kind::kNull:
        return state;
      case Kind::kInt:
        return H::combine(std::move(state), v.AsInt());
      case Kind::kFloat:
        return H::combine(std::move(state), v.AsFloat());
      case Kind::kString:
        return H::combine(std::move(state), v.AsString());
      case Kind::kBool:
        return H::combine(std::move(state), v.AsBool());
      case Kind::kArray:
        return H::combine(std::move(state), v.AsArray());
      case Kind::kObject:
        return H::combine(std::move(state), v.AsObject());
    }
    return state;
  }

 private:
  using ArrayPtr = std::shared_ptr<const Array>;
  using ObjectPtr = std::shared_ptr<const Object>;
  // The alternatives are in the order of Kind.
  std::variant<std::monostate, std::int64_t, double, std::string, bool, ArrayPtr, ObjectPtr> rep_;
};

// The type name that messages print for a value: "<nil>", "int64", "float64", "string",
// "bool", "[]interface {}" or "map[string]interface {}".
std::string_view TypeName(const Value& v);

// The default text form of a value: integers in decimal, floats in the shortest digits that read
// back exactly (exponent form below 1e-4 and from 1e+06 on: "1e+06", "0.0001", "1e-05"),
// strings as they are, "true"/"false", null as "<nil>"; arrays as "[a b]", objects as
// "map[k:v]".
std::string FormatValue(const Value& v);
void AppendValue(std::string* out, const Value& v);

// The default text form of a float alone, as in FormatValue.
std::string FormatFloat(double number);

// Appends finite `number` in plain decimal notation, whatever its magnitude, with the shortest
// digits that read back exactly: "42", "0.0000012", "100000000000000000000", "-0". The default
// text form and the JSON form use it within their ranges of plain notation.
void AppendPlainFloat(std::string* out, double number);

}  // namespace kelvane::value

template <>
struct fmt::formatter<kelvane::value::Value> : fmt::formatter<std::string_view> {
  auto format(const kelvane::value::Value& v, fmt::format_context& context) const {
    return fmt::formatter<std::string_view>::format(kelvane::value::FormatValue(v), context);
  }
};

#endif  // KELVANE_VALUE_VALUE_H_
