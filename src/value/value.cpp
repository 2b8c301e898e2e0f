/*
 * Compares values and renders them as text. AppendValue switches on the kind and calls itself for
 * the elements of arrays and objects; floats go through AppendFloat, which picks exponent notation
 * or hands over to AppendPlainFloat. The append functions add to the caller's string, so a nested
 * value is built in one buffer, and FormatValue and FormatFloat merely supply an empty one.
 */
#include "value/value.h"

#include <charconv>
#include <cmath>
#include <cstddef>

namespace kelvane::value {

bool operator==(const Value& a, const Value& b) {
  // The accessors below need the matching kind, so this test guards `b` as well as telling int 5
  // from float 5.0.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::kNull:
      return true;
    case Kind::kInt:
      return a.AsInt() == b.AsInt();
    case Kind::kFloat:
      // Plain floating-point comparison: 0.0 equals -0.0, and a NaN equals nothing, itself
      // included, so an array holding one differs from an equal-looking array.
      return a.AsFloat() == b.AsFloat();
    case Kind::kString:
      return a.AsString() == b.AsString();
    case Kind::kBool:
      return a.AsBool() == b.AsBool();
    case Kind::kArray:
      return a.AsArray() == b.AsArray();
    case Kind::kObject:
      return a.AsObject() == b.AsObject();
  }
  return false;
}

std::string_view TypeName(const Value& v) {
  switch (v.kind()) {
    case Kind::kNull:
      return "<nil>";
    case Kind::kInt:
      return "int64";
    case Kind::kFloat:
      return "float64";
    case Kind::kString:
      return "string";
    case Kind::kBool:
      return "bool";
    case Kind::kArray:
      return "[]interface {}";
    case Kind::kObject:
      return "map[string]interface {}";
  }
  return "<nil>";
}

// `number` must be finite, as "inf" and "nan" have no exponent to find. For 1234.5 the scientific
// form is "1.2345e+03": digits "12345", exponent 3, hence four integer digits and "1234.5".
void AppendPlainFloat(std::string* out, double number) {
  // The shortest round-trip digits, as "[-]d[.ddd]e(+|-)xx", laid out again without exponent.
  char buffer[32];
  const std::to_chars_result converted =
      std::to_chars(buffer, buffer + sizeof(buffer), number, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(converted.ptr - buffer));
  if (scientific.front() == '-') {
    out->push_back('-');
    scientific.remove_prefix(1);
  }
  const std::size_t e = scientific.find('e');
  char digits[24];
  std::size_t digit_count = 0;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits[digit_count++] = c;
  }
  int exponent = 0;
  // from_chars accepts a leading minus but not a plus, so a plus is stepped over.
  std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+'),
                  scientific.data() + scientific.size(), exponent);

  if (exponent < 0) {
    out->append("0.");
    // The digits start at decimal place -exponent: 1.2e-06 puts five zeros after "0." and gives
    // "0.0000012".
    out->append(static_cast<std::size_t>(-exponent - 1), '0');
    out->append(digits, digit_count);
    return;
  }
  const std::size_t integer_digits = static_cast<std::size_t>(exponent) + 1;
  // Too few digits to reach the units place are padded with zeros: 1e+20 has one digit and needs
  // 21. Zero arrives as "0e+00" and stays "0".
  if (digit_count <= integer_digits) {
    out->append(digits, digit_count);
    out->append(integer_digits - digit_count, '0');
  } else {
    out->append(digits, integer_digits);
    out->push_back('.');
    out->append(digits + integer_digits, digit_count - integer_digits);
  }
}

namespace {

// Appends the default text form of `number`: plain notation when the decimal exponent of its
// first significant digit lies in [-4, 6), that is from 1e-4 up to below 1e+06, exponent
// notation ("1.5e+06") otherwise.
void AppendFloat(std::string* out, double number) {
  // NaN and the infinities must leave before AppendPlainFloat, which takes finite numbers.
  if (std::isnan(number)) {
    out->append("NaN");
    return;
  }
  if (std::isinf(number)) {
    out->append(number > 0 ? "+Inf" : "-Inf");
    return;
  }
  const double magnitude = std::fabs(number);
  // Zero is excluded because it is below 1e-4 and would otherwise print as "0e+00".
  if (magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e6)) {
    // to_chars already writes this form: shortest digits, at least two exponent digits.
    char buffer[32];
    const std::to_chars_result converted =
        std::to_chars(buffer, buffer + sizeof(buffer), number, std::chars_format::scientific);
    out->append(buffer, converted.ptr);
    return;
  }
  AppendPlainFloat(out, number);
}

}  // namespace

void AppendValue(std::string* out, const Value& v) {
  switch (v.kind()) {
    case Kind::kNull:
      out->append("<nil>");
      return;
    case Kind::kInt: {
      // The longest 64-bit integer text, "-9223372036854775808", takes 20 characters, so the
      // conversion fits.
      char buffer[24];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), v.AsInt());
      out->append(buffer, end);
      return;
    }
    case Kind::kFloat:
      AppendFloat(out, v.AsFloat());
      return;
    case Kind::kString:
      // Strings go in without quotes or escapes, so the text does not tell kinds apart: the string
      // "1" and the integer 1 print alike.
      out->append(v.AsString());
      return;
    case Kind::kBool:
      out->append(v.AsBool() ? "true" : "false");
      return;
    case Kind::kArray: {
      out->push_back('[');
      bool first = true;
      for (const Value& element : v.AsArray()) {
        if (!first) out->push_back(' ');
        first = false;
        AppendValue(out, element);
      }
      out->push_back(']');
      return;
    }
    case Kind::kObject: {
      out->append("map[");
      bool first = true;
      // Members print in stored order, which Object keeps sorted by key, so equal keys line up in
      // the text of two objects.
      for (const auto& [key, member] : v.AsObject()) {
        if (!first) out->push_back(' ');
        first = false;
        out->append(key);
        out->push_back(':');
        AppendValue(out, member);
      }
      out->push_back(']');
      return;
    }
  }
}

std::string FormatValue(const Value& v) {
  std::string out;
  AppendValue(&out, v);
  return out;
}

std::string FormatFloat(double number) {
  std::string out;
  AppendFloat(&out, number);
  return out;
}

}  // namespace kelvane::value
