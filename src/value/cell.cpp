/*
 * Builds, shares, frees and reads tagged cells, and compares and hashes them. The factories write
 * a tag and a payload. Texts that don't fit inline, arrays and objects get a heap block whose
 * count starts at 1, owned by the new cell. Copying goes through Retain and dropping through
 * Release, while a move hands the count over without touching it. Both find the count through the
 * tag, so the tag and the payload address must always change together. The free functions at the
 * end read cells only through kind() and the accessors, so they don't depend on how a text is
 * stored.
 */
#include "value/cell.h"

#include <absl/hash/hash.h>

#include <atomic>
#include <memory>
#include <utility>

namespace kelvane::value {

// A long text: its count, its size, then its bytes.
struct Cell::TextBlock {
  // Must be the first thing read through the tag: Count() picks the block type from it before
  // touching the count.
  std::atomic<std::uint64_t> count;
  std::size_t size;

  // The blocks are allocated as arrays of TextBlock, so that the bytes following the header are
  // suitably placed storage of our own.
  static std::size_t Units(std::size_t size) {
    // One unit for the header plus the bytes rounded up to whole units. With a 16-byte header, 16
    // bytes of text take 2 units and 17 take 3.
    return 1 + (size + sizeof(TextBlock) - 1) / sizeof(TextBlock);
  }
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
};

// An array or object: its count and the value.
struct Cell::BoxBlock {
  std::atomic<std::uint64_t> count;
  Value value;
};

Cell Cell::Int(std::int64_t number) {
  Cell cell(Tag::kInt);
  cell.Store(number);
  return cell;
}

Cell Cell::Float(double number) {
  Cell cell(Tag::kFloat);
  cell.Store(number);
  return cell;
}

Cell Cell::Bool(bool flag) {
  Cell cell(Tag::kBool);
  cell.Store<std::uint64_t>(flag ? 1 : 0);
  return cell;
}

Cell Cell::Text(std::string_view text) {
  if (text.size() <= kInlineCapacity) {
    Cell cell(Tag::kInlineText);
    // The length shares byte 0 with the tag, which is why inline texts stop at 15 bytes, the most
    // four bits can hold. A 3-byte text gives 0x35: length 3, tag 5.
    cell.raw_[0] |= static_cast<unsigned char>(text.size() << 4);
    if (!text.empty()) std::memcpy(cell.raw_ + 1, text.data(), text.size());
    return cell;
  }
  std::allocator<TextBlock> allocator;
  // Only the header is constructed; the units after it stay raw storage that the memcpy below
  // fills.
  TextBlock* block = std::construct_at(allocator.allocate(TextBlock::Units(text.size())));
  block->count.store(1, std::memory_order_relaxed);
  block->size = text.size();
  std::memcpy(block->bytes(), text.data(), text.size());
  Cell cell(Tag::kSharedText);
  cell.Store(block);
  return cell;
}

Cell Cell::FromValue(const Value& v) {
  switch (v.kind()) {
    case Kind::kNull:
      return Null();
    case Kind::kInt:
      return Int(v.AsInt());
    case Kind::kFloat:
      return Float(v.AsFloat());
    case Kind::kString:
      return Text(v.AsString());
    case Kind::kBool:
      return Bool(v.AsBool());
    case Kind::kArray:
    case Kind::kObject: {
      std::allocator<BoxBlock> allocator;
      BoxBlock* block = std::construct_at(allocator.allocate(1));
      block->count.store(1, std::memory_order_relaxed);
      block->value = v;
      Cell cell(v.is_array() ? Tag::kArray : Tag::kObject);
      cell.Store(block);
      return cell;
    }
  }
  return Cell();
}

// Copies the bits first, so Retain finds the block through this cell's own tag and payload.
Cell::Cell(const Cell& other) {
  std::memcpy(raw_, other.raw_, sizeof(raw_));
  if (is_shared()) Retain();
}

Cell::Cell(Cell&& other) noexcept {
  std::memcpy(raw_, other.raw_, sizeof(raw_));
  // Zero bytes read as absent, so the source's destructor releases nothing and the count now
  // belongs to this cell.
  std::memset(other.raw_, 0, sizeof(other.raw_));
}

Cell& Cell::operator=(const Cell& other) {
  if (this == &other) return *this;
  // The new block is retained before the old one is released. If both cells share one block, its
  // count goes from 2 to 3 and back to 2, never nearing zero.
  if (other.is_shared()) other.Retain();
  Release();
  std::memcpy(raw_, other.raw_, sizeof(raw_));
  return *this;
}

Cell& Cell::operator=(Cell&& other) noexcept {
  if (this == &other) return *this;
  Release();
  std::memcpy(raw_, other.raw_, sizeof(raw_));
  std::memset(other.raw_, 0, sizeof(other.raw_));
  return *this;
}

// Requires a shared cell: for any other tag the payload is not an address.
std::atomic<std::uint64_t>& Cell::Count() const {
  return tag() == Tag::kSharedText ? Load<TextBlock*>()->count : Load<BoxBlock*>()->count;
}

// Relaxed is enough because the caller already holds a count, so the block cannot be freed
// meanwhile.
void Cell::Retain() const { Count().fetch_add(1, std::memory_order_relaxed); }

void Cell::Release() {
  if (!is_shared()) return;
  // fetch_sub returns the count before the decrement, so 1 means this was the last owner.
  // Acquire-release ordering makes the other owners' use of the block happen before it is
  // destroyed.
  if (Count().fetch_sub(1, std::memory_order_acq_rel) == 1) {
    if (tag() == Tag::kSharedText) {
      TextBlock* block = Load<TextBlock*>();
      // Deallocation needs the same unit count as the allocation, so it is worked out from the
      // size before the header is destroyed.
      const std::size_t units = TextBlock::Units(block->size);
      std::destroy_at(block);
      std::allocator<TextBlock>().deallocate(block, units);
    } else {
      BoxBlock* block = Load<BoxBlock*>();
      std::destroy_at(block);
      std::allocator<BoxBlock>().deallocate(block, 1);
    }
  }
  // Marks the cell absent so that a second Release does nothing. The stale address stays in the
  // payload, but no absent cell reads it.
  raw_[0] = static_cast<unsigned char>(Tag::kAbsent);
}

CellKind Cell::kind() const {
  switch (tag()) {
    case Tag::kAbsent:
      return CellKind::kAbsent;
    case Tag::kNull:
      return CellKind::kNull;
    case Tag::kInt:
      return CellKind::kInt;
    case Tag::kFloat:
      return CellKind::kFloat;
    case Tag::kBool:
      return CellKind::kBool;
    // Both storage forms are one kind to callers.
    case Tag::kInlineText:
    case Tag::kSharedText:
      return CellKind::kText;
    case Tag::kArray:
      return CellKind::kArray;
    case Tag::kObject:
      return CellKind::kObject;
  }
  return CellKind::kAbsent;
}

std::string_view Cell::AsText() const {
  if (tag() == Tag::kInlineText) {
    // This view points into the cell itself, so moving, assigning or destroying the cell ends it,
    // even if a copy lives on.
    return std::string_view(reinterpret_cast<const char*>(raw_ + 1), raw_[0] >> 4);
  }
  TextBlock* block = Load<TextBlock*>();
  return std::string_view(block->bytes(), block->size);
}

const Value& Cell::AsBoxed() const { return Load<BoxBlock*>()->value; }

Value Cell::ToValue() const {
  switch (kind()) {
    case CellKind::kAbsent:
    case CellKind::kNull:
      return Value();
    case CellKind::kInt:
      return Value(AsInt());
    case CellKind::kFloat:
      return Value(AsFloat());
    case CellKind::kBool:
      return Value(AsBool());
    case CellKind::kText:
      return Value(AsText());
    case CellKind::kArray:
    case CellKind::kObject:
      return AsBoxed();
  }
  return Value();
}

std::string_view TypeName(const Cell& cell) {
  switch (cell.kind()) {
    case CellKind::kAbsent:
    case CellKind::kNull:
      return "<nil>";
    case CellKind::kInt:
      return "int64";
    case CellKind::kFloat:
      return "float64";
    case CellKind::kBool:
      return "bool";
    case CellKind::kText:
      return "string";
    case CellKind::kArray:
    case CellKind::kObject:
      return TypeName(cell.AsBoxed());
  }
  return "<nil>";
}

// Texts and boxed values are appended straight from the cell; only the small scalar kinds go
// through a temporary Value.
void AppendCell(std::string* out, const Cell& cell) {
  switch (cell.kind()) {
    case CellKind::kText:
      out->append(cell.AsText());
      return;
    case CellKind::kInt:
    case CellKind::kFloat:
    case CellKind::kBool:
    case CellKind::kNull:
    case CellKind::kAbsent:
      AppendValue(out, cell.ToValue());
      return;
    case CellKind::kArray:
    case CellKind::kObject:
      AppendValue(out, cell.AsBoxed());
      return;
  }
}

bool KeysEqual(const Cell& a, const Cell& b) {
  const CellKind kind = a.kind();
  // No conversion between kinds: the integer 1 and the float 1.0 are different keys, unlike in
  // CompareCells, which compares them as numbers.
  if (kind != b.kind()) return false;
  switch (kind) {
    case CellKind::kAbsent:
      return false;
    case CellKind::kNull:
      return true;
    case CellKind::kInt:
      return a.AsInt() == b.AsInt();
    case CellKind::kFloat:
      // A NaN equals nothing, itself included, so a NaN key is never found again by lookup.
      return a.AsFloat() == b.AsFloat();
    case CellKind::kBool:
      return a.AsBool() == b.AsBool();
    case CellKind::kText:
      return a.AsText() == b.AsText();
    case CellKind::kArray:
    case CellKind::kObject:
      return a.AsBoxed() == b.AsBoxed();
  }
  return false;
}

// The kind goes into each hash, so the integer 1 and the boolean true feed different input.
std::size_t HashKey(const Cell& cell) {
  const CellKind kind = cell.kind();
  switch (kind) {
    case CellKind::kAbsent:
    case CellKind::kNull:
      return absl::HashOf(static_cast<int>(kind));
    case CellKind::kInt:
      return absl::HashOf(static_cast<int>(kind), cell.AsInt());
    case CellKind::kFloat: {
      // -0.0 equals 0.0, so both must hash alike.
      const double number = cell.AsFloat() == 0 ? 0.0 : cell.AsFloat();
      return absl::HashOf(static_cast<int>(kind), number);
    }
    case CellKind::kBool:
      return absl::HashOf(static_cast<int>(kind), cell.AsBool());
    case CellKind::kText:
      return absl::HashOf(static_cast<int>(kind), cell.AsText());
    case CellKind::kArray:
    case CellKind::kObject:
      return absl::HashOf(static_cast<int>(kind), cell.AsBoxed());
  }
  return 0;
}

// Expects CompareCells to have taken the pairs of numbers already; here the integer 10 and the
// float 10.0 would be unequal. Text pairs support every operator, other pairs only equality: the
// integer 1 against the text "1" is true for kNotEqual and false for the rest.
bool CompareNonNumericCells(const Cell& left, CompareOp op, const Cell& right) {
  if (op == CompareOp::kUnknown) return false;
  if (left.is_text() && right.is_text()) return Ordered(left.AsText(), op, right.AsText());
  switch (op) {
    case CompareOp::kEqual:
      return KeysEqual(left, right);
    case CompareOp::kNotEqual:
      return !KeysEqual(left, right);
    default:
      return false;
  }
}

}  // namespace kelvane::value
