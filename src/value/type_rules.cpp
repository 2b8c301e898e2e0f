/*
 * Keeps what differs between column types as data in one constant table, so that supporting code
 * looks a rule up instead of branching on the type. ResolveType turns a type's written name into a
 * TypeId, and RulesOf turns that id into its row by using the id's number as the index. The two
 * agree only while row i describes the TypeId whose value is i, so rows and enumerators must keep
 * the same order.
 */
#include "value/type_rules.h"

#include <array>

#include "value/validators.h"

namespace kelvane::value {

namespace {

// A type's flag in a `literal_types` mask. The result is eight bits wide, so a TypeId of 8 or more
// would shift out and leave 0, a type whose literals no column takes.
constexpr std::uint8_t Bit(TypeId type) { return std::uint8_t{1} << static_cast<unsigned>(type); }

using enum TypeId;
using String = TypeRules::StringLiteral;

// clang-format off
constexpr std::array<TypeRules, 8> kRules = {{
    // id      name         literals             string literal          check          word
    //   insert kind        stored form  stored kind        form           expected words
    //   invalid_email  postgres  sqlite  needs fit
    {kInt,    kTypeInt,    Bit(kInt),           String::kRefusedAsValue, nullptr,       "",
       CellKind::kInt,   false,      CellKind::kInt,   nullptr,       "integer",
       false,         "BIGINT",           "INTEGER", false},
    {kFloat,  kTypeFloat,  Bit(kInt) | Bit(kFloat), String::kRefusedAsValue, nullptr,   "",
       CellKind::kFloat, false,      CellKind::kFloat, nullptr,       "Float (number)",
       false,         "DOUBLE PRECISION", "REAL",    false},
    {kText,   kTypeText,   Bit(kText),          String::kRefusedAsType,  nullptr,       "",
       CellKind::kText,  false,      CellKind::kText,  nullptr,       "string",
       false,         "TEXT",             "TEXT",    false},
    {kBool,   kTypeBool,   Bit(kBool),          String::kRefusedAsValue, nullptr,       "",
       CellKind::kBool,  false,      CellKind::kBool,  nullptr,       "boolean",
       false,         "BOOLEAN",          "INTEGER", false},
    {kDate,   kTypeDate,   Bit(kDate),          String::kChecked,        ValidateDate,  "date",
       CellKind::kAbsent, false,     CellKind::kText,  IsDate,        "date/time string",
       false,         "DATE",             "TEXT",    true},
    {kTime,   kTypeTime,   Bit(kTime),          String::kChecked,        ValidateTime,  "time",
       CellKind::kAbsent, false,     CellKind::kText,  IsStoredTime,  "date/time string",
       false,         "TIME",             "TEXT",    true},
    {kEmail,  kTypeEmail,  Bit(kEmail),         String::kChecked,        ValidateEmail, "email",
       CellKind::kAbsent, true,      CellKind::kText,  MatchesStoredEmailPattern, "string",
       true,          "TEXT",             "TEXT",    false},
    {kOther,  "",          0,                   String::kRefusedAsType,  nullptr,       "",
       CellKind::kAbsent, false,     CellKind::kAbsent, nullptr,      "",
       false,         "TEXT",             "TEXT",    false},
}};
// clang-format on

}  // namespace

// Compares names byte for byte, so a spelling that differs in letter case does not match.
TypeId ResolveType(std::string_view name) {
  for (const TypeRules& rules : kRules) {
    if (rules.id != kOther && rules.name == name) return rules.id;
  }
  // An unknown or empty name is no error here; it becomes kOther.
  return kOther;
}

// The index is not checked: a new TypeId needs its own row, and a larger array size, before it is
// passed here.
const TypeRules& RulesOf(TypeId type) { return kRules[static_cast<std::size_t>(type)]; }

}  // namespace kelvane::value
