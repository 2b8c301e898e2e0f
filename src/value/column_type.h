// ColumnType: the type of a column as written in its table's meta.json, resolved once to the
// type it names.
//
// Exactly seven names mean something ("INT", "FLOAT", "TEXT", "BOOL", "DATE", "TIME", "EMAIL"),
// compared byte for byte; any other name may stand in a file and is carried along as kOther
// (conversion refuses every literal for it, stored-row validation refuses any value in it). What
// each type accepts is in value/type_rules.h.
//
// A plain value type, safe to share between threads once built.

#ifndef KELVANE_VALUE_COLUMN_TYPE_H_
#define KELVANE_VALUE_COLUMN_TYPE_H_

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane::value {

inline constexpr std::string_view kTypeInt = "INT";
inline constexpr std::string_view kTypeFloat = "FLOAT";
inline constexpr std::string_view kTypeText = "TEXT";
inline constexpr std::string_view kTypeBool = "BOOL";
inline constexpr std::string_view kTypeDate = "DATE";
inline constexpr std::string_view kTypeTime = "TIME";
inline constexpr std::string_view kTypeEmail = "EMAIL";

// The types a column can have, and kOther for every name that is none of them.
enum class TypeId : std::uint8_t { kInt, kFloat, kText, kBool, kDate, kTime, kEmail, kOther };

// The type named exactly `name`, or kOther.
TypeId ResolveType(std::string_view name);

class ColumnType {
 public:
  ColumnType() : ColumnType(std::string(kTypeText)) {}
  // Implicit: a type is written as its name.
  ColumnType(std::string name) : name_(std::move(name)), id_(ResolveType(name_)) {}
  ColumnType(const char* name) : ColumnType(std::string(name)) {}
  ColumnType(std::string_view name) : ColumnType(std::string(name)) {}

  // The name as the file writes it.
  const std::string& name() const { return name_; }
  operator const std::string&() const { return name_; }
  TypeId id() const { return id_; }

  friend bool operator==(const ColumnType& a, const ColumnType& b) { return a.name_ == b.name_; }
  friend bool operator==(const ColumnType& a, std::string_view b) { return a.name_ == b; }
  friend bool operator==(const ColumnType& a, const char* b) { return a.name_ == b; }

 private:
  std::string name_;
  TypeId id_;
};

}  // namespace kelvane::value

template <>
struct fmt::formatter<kelvane::value::ColumnType> : fmt::formatter<std::string_view> {
  auto format(const kelvane::value::ColumnType& type, fmt::format_context& context) const {
    return fmt::formatter<std::string_view>::format(type.name(), context);
  }
};

#endif  // KELVANE_VALUE_COLUMN_TYPE_H_
