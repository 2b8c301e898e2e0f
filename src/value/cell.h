// Cell: one value as tables and results store it, in 16 bytes.
//
// A cell holds what a row may hold under one key: nothing at all (absent: the row has no such
// key), null, a 64-bit integer, a 64-bit float, a boolean, a text, or (only under keys that are
// not columns) a JSON array or object. A text of up to 15 bytes sits inside the cell; a longer
// one, and an array or object, lives in an immutable reference-counted block that copies of the
// cell share, so copying a cell never copies text.
//
// Layout: byte 0 holds the tag in its low four bits and, for an inline text, the text's length
// in its high four bits; bytes 1 to 15 hold an inline text, and bytes 8 to 15 the payload of
// every other kind (integer, float, boolean, or the block's address).
//
// A cell is a value type. Distinct cells may be used from different threads at once, and so may
// copies sharing one block (its count is atomic); one cell must not be written while it is read.

#ifndef KELVANE_VALUE_CELL_H_
#define KELVANE_VALUE_CELL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "value/compare.h"
#include "value/value.h"

namespace kelvane::value {

enum class CellKind : std::uint8_t { kAbsent, kNull, kInt, kFloat, kBool, kText, kArray, kObject };

class Cell {
 public:
  // Absent.
  Cell() { std::memset(raw_, 0, sizeof(raw_)); }

  static Cell Null() { return Cell(Tag::kNull); }
  static Cell Int(std::int64_t number);
  static Cell Float(double number);
  static Cell Bool(bool flag);
  static Cell Text(std::string_view text);
  // The cell holding `v` (arrays and objects shared, not copied).
  static Cell FromValue(const Value& v);

  Cell(const Cell& other);
  Cell(Cell&& other) noexcept;
  Cell& operator=(const Cell& other);
  Cell& operator=(Cell&& other) noexcept;
  ~Cell() { Release(); }

  CellKind kind() const;
  bool is_absent() const { return tag() == Tag::kAbsent; }
  bool is_null() const { return tag() == Tag::kNull; }
  bool is_int() const { return tag() == Tag::kInt; }
  bool is_float() const { return tag() == Tag::kFloat; }
  bool is_bool() const { return tag() == Tag::kBool; }
  bool is_text() const { return tag() == Tag::kInlineText || tag() == Tag::kSharedText; }
  bool is_number() const { return is_int() || is_float(); }

  // Accessors; each requires the matching kind. AsText is valid while this cell, or a copy
  // sharing its block, lives unchanged.
  std::int64_t AsInt() const { return Load<std::int64_t>(); }
  double AsFloat() const { return Load<double>(); }
  bool AsBool() const { return Load<std::uint64_t>() != 0; }
  std::string_view AsText() const;
  // An array or object cell's value.
  const Value& AsBoxed() const;

  // The value this cell holds; requires a present cell.
  Value ToValue() const;

 private:
  enum class Tag : std::uint8_t {
    kAbsent,
    kNull,
    kInt,
    kFloat,
    kBool,
    kInlineText,
    kSharedText,
    kArray,
    kObject,
  };
  static constexpr std::size_t kInlineCapacity = 15;
  static constexpr std::size_t kPayloadOffset = 8;

  struct TextBlock;
  struct BoxBlock;

  explicit Cell(Tag tag) {
    std::memset(raw_, 0, sizeof(raw_));
    raw_[0] = static_cast<unsigned char>(tag);
  }

  Tag tag() const { return static_cast<Tag>(raw_[0] & 0x0f); }
  bool is_shared() const { return tag() >= Tag::kSharedText; }

  template <typename T>
  T Load() const {
    T out;
    std::memcpy(&out, raw_ + kPayloadOffset, sizeof(T));
    return out;
  }
  template <typename T>
  void Store(T v) {
    std::memcpy(raw_ + kPayloadOffset, &v, sizeof(T));
  }

  // The count of a shared cell's block: one per cell sharing it.
  std::atomic<std::uint64_t>& Count() const;
  void Retain() const;
  void Release();

  alignas(8) unsigned char raw_[16];
};

static_assert(sizeof(Cell) == 16);

// The type name that messages print, as TypeName of the held value ("int64", "string", ...);
// "<nil>" for null. Requires a present cell.
std::string_view TypeName(const Cell& cell);

// Appends the default text form of the held value, as AppendValue; requires a present cell.
void AppendCell(std::string* out, const Cell& cell);

// Whether two cells are equal keys: present, of the same kind, and equal (floats by ==; texts by
// bytes; arrays and objects by content). Absent cells are never equal keys.
bool KeysEqual(const Cell& a, const Cell& b);

// A hash agreeing with KeysEqual (0.0 and -0.0 hash alike).
std::size_t HashKey(const Cell& cell);

// KeysEqual and HashKey as the functors of a hash container of cells.
struct CellKeyHash {
  std::size_t operator()(const Cell& cell) const { return HashKey(cell); }
};
struct CellKeyEqual {
  bool operator()(const Cell& a, const Cell& b) const { return KeysEqual(a, b); }
};

// CompareCells for the pairs that are not two numbers.
bool CompareNonNumericCells(const Cell& left, CompareOp op, const Cell& right);

// WHERE comparison of two present cells, exactly as Compare on the values they hold.
inline bool CompareCells(const Cell& left, CompareOp op, const Cell& right) {
  if (left.is_number() && right.is_number()) {
    // Numbers of either kind compare in double precision.
    const double a = left.is_int() ? static_cast<double>(left.AsInt()) : left.AsFloat();
    const double b = right.is_int() ? static_cast<double>(right.AsInt()) : right.AsFloat();
    return Ordered(a, op, b);
  }
  return CompareNonNumericCells(left, op, right);
}

}  // namespace kelvane::value

#endif  // KELVANE_VALUE_CELL_H_
