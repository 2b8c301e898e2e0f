// PendingBytes: one budget for the bytes that all connections hold for requests that have not
// arrived whole yet.
//
// Each connection may hold kFreeBytesPerConnection of an unfinished request on its own (the
// connection limit bounds those); beyond that it takes from this shared budget for what it has
// read, and gives back when the request is taken. When the budget is spent, the request that
// wants more is refused instead of growing, so that slow or abandoned senders cannot pile up
// memory: all connections together hold at most the budget, their free bytes, and one read
// each.
//
// Thread-safe (lock-free).

#ifndef KELVANE_SERVER_PENDING_BYTES_H_
#define KELVANE_SERVER_PENDING_BYTES_H_

#include <atomic>
#include <cstddef>

namespace kelvane::server {

class PendingBytes {
 public:
  static constexpr std::size_t kFreeBytesPerConnection = 64 * 1024;
  // 256 MiB.
  static constexpr std::size_t kDefaultLimit = std::size_t{256} << 20;

  explicit PendingBytes(std::size_t limit) : limit_(limit) {}

  // Takes `bytes` from the budget when that many are left; otherwise takes nothing and returns
  // false.
  bool TryTake(std::size_t bytes);
  // Gives back `bytes` taken earlier.
  void Give(std::size_t bytes) { taken_.fetch_sub(bytes); }

  std::size_t limit() const { return limit_; }
  std::size_t taken() const { return taken_.load(); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> taken_ = 0;
};

// The share of the budget that one connection holds, given back when it goes.
class PendingShare {
 public:
  explicit PendingShare(PendingBytes* budget) : budget_(budget) {}
  ~PendingShare() { budget_->Give(taken_); }
  PendingShare(const PendingShare&) = delete;
  PendingShare& operator=(const PendingShare&) = delete;

  // Makes the share cover `held` bytes of unfinished requests (beyond the free bytes), taking
  // from the budget or giving back as needed. Returns false, leaving the share as it was, when
  // the budget cannot cover them.
  bool Cover(std::size_t held);

 private:
  PendingBytes* const budget_;
  std::size_t taken_ = 0;
};

}  // namespace kelvane::server

#endif  // KELVANE_SERVER_PENDING_BYTES_H_
