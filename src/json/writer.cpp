/*
 * Appends JSON text to a caller's string, with free functions for single scalars and a Writer that
 * adds commas, line breaks and indentation around them. Values and keys pass through Separate,
 * which decides from the depth and two flags what must precede them; the Begin and End calls move
 * the depth and reset the flags. WriteValue, WriteCell and WriteRow walk stored data and drive
 * those same calls. Output goes straight to the string, so an error partway through a container
 * leaves the text before it in place.
 */
#include "json/writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <system_error>

#include "base/utf8.h"

namespace kelvane::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that go into a string as they are. Everything else is escaped, or, from 0x80 on,
// checked for UTF-8.
constexpr std::array<bool, 256> kPlainBytes = [] {
  // Starts all false, so control bytes and bytes from 0x80 on stay non-plain; 0x7F is inside the
  // loop's range and is copied as it is.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) plain[c] = false;
  return plain;
}();

void AppendEscaped(std::string* out, unsigned char c) {
  switch (c) {
    case '"':
      out->append("\\\"");
      return;
    case '\\':
      out->append("\\\\");
      return;
    case '\n':
      out->append("\\n");
      return;
    case '\r':
      out->append("\\r");
      return;
    case '\t':
      out->append("\\t");
      return;
    case '\b':
      out->append("\\b");
      return;
    case '\f':
      out->append("\\f");
      return;
    default: {
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out->append(escape, sizeof(escape));
      return;
    }
  }
}

}  // namespace

void AppendInt(std::string* out, std::int64_t number) {
  // The longest int64, -9223372036854775808, takes 20 characters, so the conversion always fits
  // and its error code needs no check.
  char buffer[24];
  const std::to_chars_result converted = std::to_chars(buffer, buffer + sizeof(buffer), number);
  out->append(buffer, converted.ptr);
}

void AppendString(std::string* out, std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  out->push_back('"');
  // Runs of bytes that need no change are copied in one piece.
  std::size_t run = 0;
  // Bytes from run up to i are accepted but not yet copied. Each replacement first flushes them,
  // then sets run to the byte after the replaced input; skipping either step would lose or repeat
  // text.
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = bytes[i];
    if (kPlainBytes[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const auto [code_point, length] = DecodeCharacter(text.substr(i));
      // U+2028 and U+2029 end lines in JavaScript, so they are escaped.
      const bool separator = code_point == 0x2028 || code_point == 0x2029;
      if (code_point != kInvalidCharacter && !separator) {
        // A valid character just extends the run, so it is copied unchanged with its neighbours.
        i += length;
        continue;
      }
      out->append(text, run, i - run);
      if (separator) {
        out->append(code_point == 0x2028 ? "\\u2028" : "\\u2029");
      } else {
        out->append(kReplacementCharacter);
      }
      i += length;
      run = i;
      continue;
    }
    out->append(text, run, i - run);
    AppendEscaped(out, c);
    ++i;
    run = i;
  }
  // Flushes what follows the last replacement, or the whole text if there was none; the length is
  // zero when the text ended in a replaced character.
  out->append(text, run, n - run);
  out->push_back('"');
}

namespace {

// Appends `number`, which must be finite, in the forms described in the header.
void AppendFiniteFloat(std::string* out, double number) {
  // Zero is below 1e-6 too, so it is excluded by name and takes the plain form.
  const double magnitude = std::fabs(number);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    // The shortest round-trip digits, as "[-]d[.ddd]e(+|-)xx".
    char buffer[32];
    const std::to_chars_result converted =
        std::to_chars(buffer, buffer + sizeof(buffer), number, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(converted.ptr - buffer));
    // Exponents printed with two digits lose a leading zero: e-07 becomes e-7. Positive
    // exponents are at least 21 here and so never have one.
    const std::size_t n = scientific.size();
    // With a two-digit exponent the sign sits third from the end: 2.5e-08 is cut to 2.5e- and then
    // gets its 8. In 1e-100 that position holds the 1, so three-digit exponents pass through
    // whole.
    if (scientific[n - 3] == '-' && scientific[n - 2] == '0') {
      out->append(scientific.substr(0, n - 2));
      out->push_back(scientific[n - 1]);
    } else {
      out->append(scientific);
    }
    return;
  }
  value::AppendPlainFloat(out, number);
}

}  // namespace

Status AppendFloat(std::string* out, double number) {
  if (std::isnan(number)) return Fail("json: unsupported value: NaN");
  if (std::isinf(number)) {
    return Fail(number > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  }
  AppendFiniteFloat(out, number);
  return Ok();
}

Writer::Writer(std::string* out, Layout layout, int depth)
    : out_(out), indented_(layout == Layout::kIndented), depth_(depth) {}

void Writer::NewLine(int depth) {
  out_->push_back('\n');
  out_->append(static_cast<std::size_t>(depth) * 2, ' ');
}

// A value after a key needs nothing in front, as Key has already placed the comma and line break
// for the whole member; it just uses up the flag. At depth 0 there are no siblings to separate
// from.
void Writer::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (!empty_) out_->push_back(',');
  empty_ = false;
  if (indented_) NewLine(depth_);
}

void Writer::BeginObject() {
  Separate();
  out_->push_back('{');
  ++depth_;
  empty_ = true;
}

void Writer::EndObject() {
  // The depth drops before the line break so that the closing brace lines up with the line that
  // opened the object. An object still empty skips the break and comes out as {}.
  --depth_;
  if (!empty_ && indented_) NewLine(depth_);
  out_->push_back('}');
  // The container just closed is a value of the one around it, which is therefore not empty.
  empty_ = false;
}

void Writer::BeginArray() {
  Separate();
  out_->push_back('[');
  ++depth_;
  empty_ = true;
}

void Writer::EndArray() {
  --depth_;
  if (!empty_ && indented_) NewLine(depth_);
  out_->push_back(']');
  empty_ = false;
}

void Writer::Key(std::string_view key) {
  Separate();
  AppendString(out_, key);
  out_->push_back(':');
  if (indented_) out_->push_back(' ');
  // Makes the Separate call of the next value return early; without it a comma or line break would
  // land between the key and its value.
  after_key_ = true;
}

void Writer::String(std::string_view text) {
  Separate();
  AppendString(out_, text);
}

void Writer::Int(std::int64_t number) {
  Separate();
  AppendInt(out_, number);
}

Status Writer::Float(double number) {
  // Tested before Separate, because that call may already append a comma and change the flags. For
  // these numbers AppendFloat just returns the error.
  if (std::isnan(number) || std::isinf(number)) return AppendFloat(out_, number);
  Separate();
  AppendFiniteFloat(out_, number);
  return Ok();
}

void Writer::Bool(bool flag) {
  Separate();
  out_->append(flag ? "true" : "false");
}

void Writer::Null() {
  Separate();
  out_->append("null");
}

// Recurses once per nesting level, so stack use grows with the depth of the value. An early error
// return skips the matching End call, which leaves depth_ raised and the container open; the
// writer should not be used further after that.
Status Writer::WriteValue(const value::Value& v) {
  switch (v.kind()) {
    case value::Kind::kNull:
      Null();
      return Ok();
    case value::Kind::kInt:
      Int(v.AsInt());
      return Ok();
    case value::Kind::kFloat:
      return Float(v.AsFloat());
    case value::Kind::kString:
      String(v.AsString());
      return Ok();
    case value::Kind::kBool:
      Bool(v.AsBool());
      return Ok();
    case value::Kind::kArray:
      BeginArray();
      for (const value::Value& element : v.AsArray()) {
        if (Status status = WriteValue(element); !status) return status;
      }
      EndArray();
      return Ok();
    case value::Kind::kObject:
      BeginObject();
      for (const auto& [key, member] : v.AsObject()) {
        Key(key);
        if (Status status = WriteValue(member); !status) return status;
      }
      EndObject();
      return Ok();
  }
  return Ok();
}

Status Writer::WriteCell(const value::Cell& cell) {
  switch (cell.kind()) {
    case value::CellKind::kInt:
      Int(cell.AsInt());
      return Ok();
    case value::CellKind::kFloat:
      return Float(cell.AsFloat());
    case value::CellKind::kText:
      String(cell.AsText());
      return Ok();
    case value::CellKind::kBool:
      Bool(cell.AsBool());
      return Ok();
    case value::CellKind::kAbsent:
    case value::CellKind::kNull:
      Null();
      return Ok();
    case value::CellKind::kArray:
    case value::CellKind::kObject:
      // Nested data is handed over as a value::Value, so arrays and objects in cells share
      // WriteValue's layout and its errors.
      return WriteValue(cell.AsBoxed());
  }
  return Ok();
}

Status Writer::WriteRow(const value::Row& row) {
  BeginObject();
  for (const auto& [key, member] : row) {
    Key(key);
    if (Status status = WriteValue(member); !status) return status;
  }
  EndObject();
  return Ok();
}

}  // namespace kelvane::json
