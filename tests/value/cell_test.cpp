/*
 * Checks the cell form of a value: conversion from and to Value, ownership of texts through copies
 * and moves, and the two ways cells are matched. Key matching separates kinds and must agree with
 * hashing, while comparison operators treat an integer and a float as numbers. The same pair can
 * therefore be unequal as keys and equal under an operator.
 */
#include "value/cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::value {
namespace {

TEST(CellTest, KindsRoundTripThroughValues) {
  // At 40 bytes this is well past the 15 that fit inside a cell.
  const std::string long_text(40, 'x');
  const std::vector<Value> values = {
      Value::Null(),
      Value(0),
      Value(INT64_MIN),
      Value(INT64_MAX),
      Value(-0.5),
      Value(1e300),
      Value(true),
      Value(false),
      Value(""),
      Value("fifteen bytes!!"),
      Value("sixteen bytes!!!"),
      Value(long_text),
      Value(Array{Value(1), Value("a")}),
      Value(Object{{"k", Value(2)}}),
  };
  for (const Value& v : values) {
    const Cell cell = Cell::FromValue(v);
    EXPECT_FALSE(cell.is_absent()) << FormatValue(v);
    EXPECT_EQ(cell.ToValue(), v) << FormatValue(v);
  }
  // A default cell is absent, which is a state apart from null: the null value in the list above
  // must not read as absent.
  EXPECT_TRUE(Cell().is_absent());
  EXPECT_TRUE(Cell::Null().is_null());
  EXPECT_TRUE(Cell::Int(3).is_number() && Cell::Float(3).is_number());
  EXPECT_FALSE(Cell::Text("3").is_number());
}

TEST(CellTest, TextsInlineAndSharedSurviveCopiesAndMoves) {
  // 15 bytes fit in the cell, 16 do not; both must read back whole after copies and moves.
  for (const std::string& text : {std::string(15, 'a'), std::string(16, 'b'),
                                  std::string(1000, 'c'), std::string("nul\0inside", 10)}) {
    // The explicit length of 10 in the last text keeps the bytes after the NUL, so a cell that
    // stopped at the NUL would fail here.
    Cell original = Cell::Text(text);
    Cell copy = original;
    Cell moved = std::move(original);
    Cell assigned;
    assigned = copy;
    EXPECT_EQ(copy.AsText(), text);
    EXPECT_EQ(moved.AsText(), text);
    EXPECT_EQ(assigned.AsText(), text);
    // Overwriting one copy leaves the others as they were.
    copy = Cell::Int(1);
    EXPECT_EQ(moved.AsText(), text);
    // Unlike the first assignment, this one replaces a text that the target already holds.
    assigned = std::move(moved);
    EXPECT_EQ(assigned.AsText(), text);
  }
}

TEST(CellTest, KeysCompareAndHashAlike) {
  const struct {
    Cell a;
    Cell b;
    bool equal;
  } cases[] = {
      {Cell::Int(1), Cell::Int(1), true},
      {Cell::Int(1), Cell::Float(1.0), false},  // keys differ by kind
      {Cell::Float(0.0), Cell::Float(-0.0), true},
      {Cell::Text("abc"), Cell::Text("abc"), true},
      {Cell::Text(std::string(30, 'z')), Cell::Text(std::string(30, 'z')), true},
      {Cell::Text("abc"), Cell::Text("abd"), false},
      {Cell::Bool(true), Cell::Bool(true), true},
      {Cell::Null(), Cell::Null(), true},
      {Cell(), Cell(), false},  // absent is no key
      {Cell::FromValue(Value(Array{Value(1)})), Cell::FromValue(Value(Array{Value(1)})), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeysEqual(c.a, c.b), c.equal);
    // Only equal keys must share a hash; unequal ones may collide, so nothing is asserted for
    // them. The pair 0.0 and -0.0 matters most: the bits differ, yet the hashes must not.
    if (c.equal) {
      EXPECT_EQ(HashKey(c.a), HashKey(c.b));
    }
  }
}

TEST(CellTest, ComparisonsFollowTheValueRules) {
  EXPECT_TRUE(CompareCells(Cell::Int(2), CompareOp::kLess, Cell::Float(2.5)));
  // Int 2 equals Float 2.0 here, although Int 1 and Float 1.0 are different keys in the test
  // above.
  EXPECT_TRUE(CompareCells(Cell::Float(2.0), CompareOp::kEqual, Cell::Int(2)));
  // Bytes decide: 'Z' is 0x5A and 'a' is 0x61.
  EXPECT_TRUE(CompareCells(Cell::Text("Zebra"), CompareOp::kLess, Cell::Text("apple")));
  EXPECT_TRUE(CompareCells(Cell::Text("5"), CompareOp::kNotEqual, Cell::Int(5)));
  EXPECT_FALSE(CompareCells(Cell::Text("5"), CompareOp::kEqual, Cell::Int(5)));
  // Booleans have equality but no order, so true is not greater than false.
  EXPECT_FALSE(CompareCells(Cell::Bool(true), CompareOp::kGreater, Cell::Bool(false)));
  EXPECT_TRUE(CompareCells(Cell::Bool(true), CompareOp::kEqual, Cell::Bool(true)));
  EXPECT_EQ(TypeName(Cell::Null()), "<nil>");
  EXPECT_EQ(TypeName(Cell::Text("x")), "string");
}

}  // namespace
}  // namespace kelvane::value
