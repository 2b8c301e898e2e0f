/*
 * Turns raw measurements into short readable text and prints the collected rows as a Markdown
 * table. The Format functions pick a unit by magnitude and leave the digits to Significant or
 * Thousands. Print goes over the rows twice, first to find the column widths and then to write the
 * padded lines.
 */
#include "bench/report.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace kelvane::bench {
namespace {

// Three significant digits.
std::string Significant(double value) {
  if (value >= 100) return fmt::format("{:.0f}", value);
  if (value >= 10) return fmt::format("{:.1f}", value);
  return fmt::format("{:.2f}", value);
}

// Puts a comma before each group of three digits counted from the right: "-1234567" has n = 7, so
// commas fall at i = 1 and i = 4, giving "-1,234,567". The sign is set aside first, or "-123456"
// would become "-,123,456".
std::string Thousands(std::string digits) {
  const bool negative = !digits.empty() && digits[0] == '-';
  std::string out;
  const std::size_t first = negative ? 1 : 0;
  const std::size_t n = digits.size() - first;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[first + i]);
  }
  return negative ? "-" + out : out;
}

}  // namespace

std::string FormatSeconds(double seconds) {
  if (seconds >= 1) return Significant(seconds) + " s";
  if (seconds >= 1e-3) return Significant(seconds * 1e3) + " ms";
  if (seconds >= 1e-6) return Significant(seconds * 1e6) + " µs";
  return Significant(seconds * 1e9) + " ns";
}

// Negative input gives "n/a", which covers the -1 that MemoryProbe::peak_growth returns. KiB is
// the smallest unit, so 512 bytes print as "0.50 KiB".
std::string FormatBytes(std::int64_t bytes) {
  if (bytes < 0) return "n/a";
  const auto b = static_cast<double>(bytes);
  if (b >= 1024.0 * 1024 * 1024) return Significant(b / (1024.0 * 1024 * 1024)) + " GiB";
  if (b >= 1024.0 * 1024) return Significant(b / (1024.0 * 1024)) + " MiB";
  return Significant(b / 1024.0) + " KiB";
}

std::string FormatRate(double per_second) {
  if (per_second < 100) return Significant(per_second) + "/s";
  return Thousands(fmt::format("{:.0f}", per_second)) + "/s";
}

// Above 1 means Kelvane cost more: 3 against 2 gives "×1.50". A cost of zero or less on either
// side gives "n/a", which also rules out division by zero.
std::string FormatRatio(double kelvane_cost, double peer_cost) {
  if (peer_cost <= 0 || kelvane_cost <= 0) return "n/a";
  const double ratio = kelvane_cost / peer_cost;
  if (ratio >= 100) return "×" + Thousands(fmt::format("{:.0f}", ratio));
  return "×" + Significant(ratio);
}

std::string FormatCount(std::int64_t count) { return Thousands(fmt::format("{}", count)); }

void Report::Print(std::FILE* out) const {
  const std::array<std::string, 6> header = {"Workload",       "Kelvane",        "SQLite",
                                             "Kelvane/SQLite", "Kelvane memory", "Notes"};
  auto cells = [](const ReportRow& row) {
    return std::array<std::string, 6>{row.workload, row.kelvane, row.peer,
                                      row.ratio,    row.memory,  row.notes};
  };
  // Widths in characters (UTF-8 continuation bytes do not count) keep the columns aligned in a
  // terminal as well.
  auto width = [](const std::string& text) {
    // Continuation bytes have the form 10xxxxxx, so the mask leaves 0x80 for them alone; "×1.50"
    // is six bytes but counts as five.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
  };
  std::array<std::size_t, 6> widths{};
  for (std::size_t i = 0; i < 6; ++i) widths[i] = width(header[i]);
  for (const ReportRow& row : rows_) {
    const auto c = cells(row);
    for (std::size_t i = 0; i < 6; ++i) widths[i] = std::max(widths[i], width(c[i]));
  }
  auto print_line = [&](const std::array<std::string, 6>& c) {
    std::string line = "|";
    for (std::size_t i = 0; i < 6; ++i) {
      // The subtraction cannot wrap below zero, because widths[i] is the maximum over the header
      // and all rows.
      line += " " + c[i] + std::string(widths[i] - width(c[i]), ' ') + " |";
    }
    fmt::print(out, "{}\n", line);
  };
  print_line(header);
  std::array<std::string, 6> rule;
  for (std::size_t i = 0; i < 6; ++i) rule[i] = std::string(widths[i], '-');
  print_line(rule);
  for (const ReportRow& row : rows_) print_line(cells(row));
}

}  // namespace kelvane::bench
