// Measuring: wall-clock time and the process's resident memory.
//
// Resident memory is per process, and the benchmark keeps both systems in one process, so
// memory is always read as the growth across one step: the resident size before it, after it,
// and the peak reached during it (the kernel's high-water mark, reset before the step).
//
// Stateless functions; the readings concern the whole process, whatever thread asks.

#ifndef KELVANE_BENCH_MEASURE_H_
#define KELVANE_BENCH_MEASURE_H_

#include <chrono>
#include <cstdint>
#include <vector>

namespace kelvane::bench {

class Stopwatch {
 public:
  Stopwatch() : start_(Clock::now()) {}
  void Restart() { start_ = Clock::now(); }
  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point start_;
};

struct MemoryReading {
  std::int64_t rss_bytes = 0;   // VmRSS
  std::int64_t peak_bytes = 0;  // VmHWM
};

// The current VmRSS and VmHWM of this process (zeros when /proc cannot be read).
MemoryReading ReadMemory();

// Resets the process's VmHWM to its current VmRSS; false when the kernel refuses.
bool ResetPeakMemory();

// Memory use of one step: call Begin before it and End after it.
class MemoryProbe {
 public:
  void Begin();
  void End();
  // Resident growth from Begin to End.
  std::int64_t growth() const { return after_.rss_bytes - before_.rss_bytes; }
  // Highest resident size during the step, above the size at Begin; -1 when the peak could not
  // be reset before the step (the reading would then include earlier peaks).
  std::int64_t peak_growth() const {
    return peak_reset_ ? after_.peak_bytes - before_.rss_bytes : -1;
  }
  const MemoryReading& before() const { return before_; }
  const MemoryReading& after() const { return after_; }

 private:
  MemoryReading before_;
  MemoryReading after_;
  bool peak_reset_ = false;
};

// The p-th percentile (0..100) of `samples` by the nearest-rank rule; 0 for no samples.
// Reorders `samples`.
double Percentile(std::vector<double>& samples, double p);

}  // namespace kelvane::bench

#endif  // KELVANE_BENCH_MEASURE_H_
