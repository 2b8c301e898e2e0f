#include "value/value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kelvane::value {

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::kNull:
      return true;
    case Kind::kInt:
      return a.AsInt() == b.AsInt();
    case Kind::kFloat:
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

namespace {

// Appends the shortest round-trip form of `number`: plain notation when the decimal exponent
// of the first significant digit lies in [-4, 6), exponent notation ("1.5e+06") otherwise.
void AppendFloat(std::string* out, double number) {
  if (std::isnan(number)) {
    out->append("NaN");
    return;
  }
  if (std::isinf(number)) {
    out->append(number > 0 ? "+Inf" : "-Inf");
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+06".
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), number,
                                 std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  bool negative = false;
  if (sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

  if (negative) out->push_back('-');
  if (exponent < -4 || exponent >= 6) {
    out->push_back(digits[0]);
    if (digits.size() > 1) {
      out->push_back('.');
      out->append(digits, 1);
    }
    out->push_back('e');
    out->push_back(exponent < 0 ? '-' : '+');
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out->push_back('0');
    out->append(std::to_string(magnitude));
    return;
  }
  if (exponent < 0) {
    out->append("0.");
    out->append(static_cast<std::size_t>(-exponent - 1), '0');
    out->append(digits);
    return;
  }
  const std::size_t integer_digits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= integer_digits) {
    out->append(digits);
    out->append(integer_digits - digits.size(), '0');
  } else {
    out->append(digits, 0, integer_digits);
    out->push_back('.');
    out->append(digits, integer_digits);
  }
}

}  // namespace

void AppendValue(std::string* out, const Value& v) {
  switch (v.kind()) {
    case Kind::kNull:
      out->append("<nil>");
      return;
    case Kind::kInt: {
      char buffer[24];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), v.AsInt());
      out->append(buffer, end);
      return;
    }
    case Kind::kFloat:
      AppendFloat(out, v.AsFloat());
      return;
    case Kind::kString:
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
