// ColumnType: the type of a column as written in its table's meta.json.
//
// A column type is text. Exactly seven names mean something ("INT", "FLOAT", "TEXT", "BOOL",
// "DATE", "TIME", "EMAIL"), compared byte for byte; any other name may stand in a file and is
// carried along (conversion refuses every literal for it, stored-row validation refuses any value
// in it).

#ifndef KELVANE_VALUE_COLUMN_TYPE_H_
#define KELVANE_VALUE_COLUMN_TYPE_H_

#include <string>
#include <string_view>

namespace kelvane::value {

using ColumnType = std::string;

inline constexpr std::string_view kTypeInt = "INT";
inline constexpr std::string_view kTypeFloat = "FLOAT";
inline constexpr std::string_view kTypeText = "TEXT";
inline constexpr std::string_view kTypeBool = "BOOL";
inline constexpr std::string_view kTypeDate = "DATE";
inline constexpr std::string_view kTypeTime = "TIME";
inline constexpr std::string_view kTypeEmail = "EMAIL";

}  // namespace kelvane::value

#endif  // KELVANE_VALUE_COLUMN_TYPE_H_
