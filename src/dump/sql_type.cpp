#include "dump/sql_type.h"

#include "value/column_type.h"
#include "value/type_rules.h"
#include "value/validators.h"

namespace kelvane::dump {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// PostgreSQL keeps times to the microsecond.
constexpr std::size_t kMaxFractionDigits = 6;

}  // namespace

std::string_view SqlType(std::string_view type, Dialect dialect, bool temporal_fits) {
  const value::TypeRules& rules = value::RulesOf(value::ResolveType(type));
  if (dialect == Dialect::kKelvane) {
    // A type that no statement declares holds no values: TEXT keeps what there is to keep.
    if (rules.id == value::TypeId::kOther) return value::kTypeText;
    if (rules.id == value::TypeId::kTime && !temporal_fits) return value::kTypeText;
    return rules.name;
  }
  if (dialect != Dialect::kPostgres) return rules.sqlite_type;
  if (rules.postgres_type_needs_fit && !temporal_fits) return "TEXT";
  return rules.postgres_type;
}

bool FitsKelvaneTime(std::string_view text) { return value::IsTimeOfDay(text); }

bool FitsPostgresDate(std::string_view text) {
  return value::IsDate(text) && text.substr(0, 4) != "0000";
}

std::optional<std::string> PostgresTimeOfDay(std::string_view text) {
  if (!value::IsTimeOfDay(text)) return std::nullopt;
  // The form is known good from here: hours of one or two digits, then ":MM", then maybe ":SS"
  // and a fraction.
  const std::size_t colon = text.find(':');
  std::string out;
  out.reserve(8 + 1 + kMaxFractionDigits);
  if (colon == 1) out.push_back('0');
  out.append(text.substr(0, colon + 3));
  std::string_view rest = text.substr(colon + 3);
  if (rest.empty()) {
    out.append(":00");
    return out;
  }
  out.append(rest.substr(0, 3));
  rest.remove_prefix(3);
  if (rest.empty()) return out;
  const std::string_view fraction = rest.substr(1);
  if (fraction.size() > kMaxFractionDigits) return std::nullopt;
  for (const char c : fraction) {
    if (!IsDigit(c)) return std::nullopt;
  }
  out.push_back('.');
  out.append(fraction);
  return out;
}

}  // namespace kelvane::dump
