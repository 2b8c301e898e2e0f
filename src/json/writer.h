// Writing JSON text: the indented form of the files we store and the compact form of replies.
//
// Indented: two spaces per level; a non-empty object or array opens at the end of its line,
// puts each member or element on a line of its own (with "," at the end of all but the last)
// and closes on a line of its own at the opener's indentation; "{}" and "[]" when empty; a
// member is the quoted key, ":", a space and the value; no line end after the last line.
// Compact: no spaces or line ends at all.
//
// Strings escape '"' and '\\' with a backslash; \n \r \t \b \f as such; other bytes below 0x20
// and "<", ">", "&" as \u00XX (lower-case hex); U+2028 and U+2029 as \u2028 and \u2029; every
// byte that is not part of valid UTF-8 becomes U+FFFD (written raw). Floats take the shortest
// digits that read back as the same double, in plain decimal without a fraction when whole
// (42, 0.5, 100000000000000000000), in exponent form when the magnitude is below 1e-6 or at least
// 1e21 (1e-7, 2.5e-8, 1e+21); -0 is "-0". NaN and infinities cannot be written.
//
// A Writer appends to a string it does not own and allocates nothing beyond that string's
// growth. It is not thread-safe; use one per output.

#ifndef KELVANE_JSON_WRITER_H_
#define KELVANE_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "value/cell.h"
#include "value/row.h"
#include "value/value.h"

namespace kelvane::json {

enum class Layout {
  kIndented,  // files
  kCompact,   // replies on the wire
};

// Appends `text` as a JSON string, quoted and escaped as described above.
void AppendString(std::string* out, std::string_view text);

// Appends `number` in decimal.
void AppendInt(std::string* out, std::int64_t number);

// Appends `number` in the JSON float form above; fails as Writer::Float does, appending nothing.
Status AppendFloat(std::string* out, double number);

class Writer {
 public:
  // Appends to *out, which must outlive the writer. Existing content is kept. A writer of a
  // value nested `depth` levels deep in a larger text (a row in an array: 1) lays it out as it
  // would be laid out there, after the indentation that precedes an element at that depth.
  Writer(std::string* out, Layout layout, int depth = 0);

  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // The calls below write one value each, or a key, or an object's or array's bounds. The caller
  // keeps them well-formed: one top-level value, a Key before each value inside an object, none
  // inside an array, and every Begin matched by its End.
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The name of the next member of the current object.
  void Key(std::string_view key);

  void String(std::string_view text);
  void Int(std::int64_t number);
  // Fails with "json: unsupported value: NaN" (or "+Inf", "-Inf") and writes nothing then.
  Status Float(double number);
  void Bool(bool flag);
  void Null();

  // Any value, arrays and objects recursively (objects in their key order). Fails on a NaN or
  // infinite float anywhere inside, leaving what came before it written: callers that get an
  // error discard the output.
  Status WriteValue(const value::Value& v);
  // A row as an object, its entries in key order. Fails as WriteValue does.
  Status WriteRow(const value::Row& row);
  // The value a present cell holds, as WriteValue writes it (an absent cell as null).
  Status WriteCell(const value::Cell& cell);

 private:
  // Puts the separator and line break that come before a value or key at the current position.
  void Separate();
  void NewLine(int depth);

  std::string* const out_;
  const bool indented_;
  int depth_ = 0;
  // Whether the innermost open object or array has no member or element yet.
  bool empty_ = true;
  // Whether a key was just written, so that its value follows on the same line.
  bool after_key_ = false;
};

}  // namespace kelvane::json

#endif  // KELVANE_JSON_WRITER_H_
