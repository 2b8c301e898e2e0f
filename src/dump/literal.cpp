#include "dump/literal.h"

#include <charconv>
#include <cmath>

#include "dump/text_repair.h"

namespace kelvane::dump {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// SQLite: the text's bytes as a blob literal cast to text, which keeps NUL bytes.
void AppendTextThroughBlob(std::string* out, std::string_view text) {
  out->append("CAST(X'");
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out->push_back(kHexDigits[byte >> 4]);
    out->push_back(kHexDigits[byte & 0xF]);
  }
  out->append("' AS TEXT)");
}

// Below this magnitude SQLite's reader (at least up to 3.40) scales through an inexact power of
// ten and misses the last bit even for 17 digits.
constexpr double kSqliteExactDigitsFloor = 1e-280;

// 2^62, the largest power of two SQLite reads as an integer.
constexpr std::string_view kTwoToThe62 = "4611686018427387904";

// SQLite: `number` as a product SQLite evaluates exactly: its 53-bit significand, made a float,
// divided by powers of two (each division exact, since every partial result is representable).
// Only for tiny magnitudes, whose digits SQLite cannot read exactly.
void AppendSqliteExactTinyFloat(std::string* out, double number) {
  int exponent = 0;
  const double fraction = std::frexp(number, &exponent);  // number = fraction * 2^exponent
  const auto significand = static_cast<std::int64_t>(std::ldexp(fraction, 53));
  int shift = 53 - exponent;  // number = significand / 2^shift, shift > 0 here
  out->push_back('(');
  AppendIntLiteral(out, significand);
  out->append(" * 1.0");
  for (; shift > 62; shift -= 62) {
    out->append(" / ");
    out->append(kTwoToThe62);
  }
  out->append(" / ");
  AppendIntLiteral(out, std::int64_t{1} << shift);
  out->push_back(')');
}

}  // namespace

void AppendIntLiteral(std::string* out, std::int64_t number) {
  char buffer[24];
  const std::to_chars_result converted = std::to_chars(buffer, buffer + sizeof(buffer), number);
  out->append(buffer, converted.ptr);
}

namespace {

// Kelvane: the shortest digits that read back exactly, always with a fraction so that the value
// reads as a float, and never in exponent form, which its lexer does not read.
void AppendKelvaneFloat(std::string* out, double number) {
  if (!std::isfinite(number)) {
    // Stored data holds none; there is no literal for one.
    out->append("NULL");
    return;
  }
  // The fixed form of the largest double has 309 digits.
  char buffer[400];
  const std::to_chars_result converted =
      std::to_chars(buffer, buffer + sizeof(buffer), number, std::chars_format::fixed);
  const std::string_view digits(buffer, converted.ptr);
  out->append(digits);
  if (digits.find('.') == std::string_view::npos) out->append(".0");
}

// Kelvane: a control character (a line break above all) cannot stand inside a quoted text of a
// script that is read one statement a line, so runs of them go out as CHAR(code, ...) joined
// to the quoted runs by ||.
void AppendKelvaneText(std::string* out, std::string_view text) {
  const auto is_control = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  };
  if (text.empty()) {
    out->append("''");
    return;
  }
  bool first = true;
  while (!text.empty()) {
    if (!first) out->append(" || ");
    first = false;
    std::size_t run = 0;
    if (is_control(text.front())) {
      out->append("CHAR(");
      for (; run < text.size() && is_control(text[run]); ++run) {
        if (run > 0) out->append(", ");
        AppendIntLiteral(out, static_cast<unsigned char>(text[run]));
      }
      out->push_back(')');
    } else {
      while (run < text.size() && !is_control(text[run])) ++run;
      AppendQuoted(out, text.substr(0, run));
    }
    text.remove_prefix(run);
  }
}

}  // namespace

void AppendFloatLiteral(std::string* out, double number, Dialect dialect) {
  if (dialect == Dialect::kKelvane) {
    AppendKelvaneFloat(out, number);
    return;
  }
  const bool postgres = dialect == Dialect::kPostgres;
  if (std::isnan(number)) {
    out->append(postgres ? "'NaN'" : "NULL");
    return;
  }
  if (std::isinf(number)) {
    if (postgres) {
      out->append(number > 0 ? "'Infinity'" : "'-Infinity'");
    } else {
      out->append(number > 0 ? "9e999" : "-9e999");
    }
    return;
  }
  char buffer[32];
  if (postgres) {
    if (number == 0 && std::signbit(number)) {
      // A bare -0 is the integer zero negated; the text goes through the float parser instead.
      out->append("'-0'");
      return;
    }
    // PostgreSQL reads decimal text with correct rounding, so the shortest form comes back.
    const std::to_chars_result converted = std::to_chars(buffer, buffer + sizeof(buffer), number);
    out->append(buffer, converted.ptr);
    return;
  }
  if (number != 0 && std::fabs(number) < kSqliteExactDigitsFloor) {
    AppendSqliteExactTinyFloat(out, number);
    return;
  }
  // SQLite (3.40 at least) rounds twice when it reads decimals, and the shortest form of about
  // one value in 10^5 comes back a bit off; 17 digits lie close enough to the double to survive.
  const std::to_chars_result converted =
      std::to_chars(buffer, buffer + sizeof(buffer), number, std::chars_format::general, 17);
  out->append(buffer, converted.ptr);
}

void AppendBoolLiteral(std::string* out, bool flag, Dialect dialect) {
  if (dialect != Dialect::kSqlite) {
    out->append(flag ? "TRUE" : "FALSE");
  } else {
    out->push_back(flag ? '1' : '0');
  }
}

void AppendQuoted(std::string* out, std::string_view text) {
  out->push_back('\'');
  for (std::size_t quote = text.find('\''); quote != std::string_view::npos;
       quote = text.find('\'')) {
    const std::size_t run = quote + 1;
    out->append(text.substr(0, run));
    out->push_back('\'');
    text.remove_prefix(run);
  }
  out->append(text);
  out->push_back('\'');
}

void AppendTextLiteral(std::string* out, std::string_view text, Dialect dialect) {
  if (dialect == Dialect::kKelvane) {
    // A NUL byte is a control character like the others: CHAR(0) keeps it.
    if (IsClean(text, NulBytes::kKeep)) {
      AppendKelvaneText(out, text);
    } else {
      std::string repaired;
      AppendRepaired(&repaired, text, NulBytes::kKeep);
      AppendKelvaneText(out, repaired);
    }
    return;
  }
  const NulBytes nul = dialect == Dialect::kPostgres ? NulBytes::kReplace : NulBytes::kKeep;
  std::string repaired;
  if (!IsClean(text, nul)) {
    AppendRepaired(&repaired, text, nul);
    text = repaired;
  }
  if (nul == NulBytes::kKeep && text.find('\0') != std::string_view::npos) {
    AppendTextThroughBlob(out, text);
    return;
  }
  AppendQuoted(out, text);
}

}  // namespace kelvane::dump
