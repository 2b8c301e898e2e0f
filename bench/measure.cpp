#include "bench/measure.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

namespace kelvane::bench {

MemoryReading ReadMemory() {
  MemoryReading reading;
  std::ifstream status("/proc/self/status");
  std::string line;
  // Lines read "VmRSS:     123456 kB".
  auto kilobytes = [](const std::string& text) {
    return std::stoll(text.substr(text.find_first_of("0123456789"))) * 1024;
  };
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) reading.rss_bytes = kilobytes(line);
    if (line.starts_with("VmHWM:")) reading.peak_bytes = kilobytes(line);
  }
  return reading;
}

bool ResetPeakMemory() {
  // Writing 5 to clear_refs resets the high-water mark (Linux 4.0 and later).
  std::ofstream clear("/proc/self/clear_refs");
  if (!clear) return false;
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

void MemoryProbe::Begin() {
  peak_reset_ = ResetPeakMemory();
  before_ = ReadMemory();
  // A kernel that ignored the reset leaves a peak above the current size.
  if (before_.peak_bytes > before_.rss_bytes + (1 << 20)) peak_reset_ = false;
}

void MemoryProbe::End() { after_ = ReadMemory(); }

double Percentile(std::vector<double>& samples, double p) {
  if (samples.empty()) return 0;
  const auto rank = static_cast<std::size_t>(
      std::max(1.0, std::ceil(p / 100.0 * static_cast<double>(samples.size()))));
  const std::size_t index = std::min(rank, samples.size()) - 1;
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index),
                   samples.end());
  return samples[index];
}

}  // namespace kelvane::bench
