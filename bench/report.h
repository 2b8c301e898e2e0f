// The benchmark's report: one table, printed as Markdown so that it can go into the README as
// it is, and the text forms of times, rates, sizes and ratios used in it.
//
// Not thread-safe; the driver fills and prints it from one thread.

#ifndef KELVANE_BENCH_REPORT_H_
#define KELVANE_BENCH_REPORT_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kelvane::bench {

struct ReportRow {
  std::string workload;
  std::string kelvane;
  std::string peer;    // SQLite, or another named peer
  std::string ratio;   // Kelvane's cost over the peer's: above 1 means Kelvane is slower
  std::string memory;  // Kelvane's resident growth (peak) where it matters
  std::string notes;
};

class Report {
 public:
  void Add(ReportRow row) { rows_.push_back(std::move(row)); }
  void Print(std::FILE* out) const;

 private:
  std::vector<ReportRow> rows_;
};

// "812 ns", "4.31 µs", "17.2 ms", "3.05 s": three significant digits.
std::string FormatSeconds(double seconds);
// "1.21 GiB", "356 MiB", "12.0 KiB" (binary units); a negative size reads "n/a".
std::string FormatBytes(std::int64_t bytes);
// "12,345/s".
std::string FormatRate(double per_second);
// Kelvane's cost over the peer's, "×1,234" or "×0.82".
std::string FormatRatio(double kelvane_cost, double peer_cost);
// 1234567 -> "1,234,567".
std::string FormatCount(std::int64_t count);

}  // namespace kelvane::bench

#endif  // KELVANE_BENCH_REPORT_H_
