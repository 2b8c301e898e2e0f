// Stream: the bytes of one connection, plain or TLS, with a deadline on every wait.
//
// Both ends of the protocol talk through a Stream over a connected socket that it does not own.
// The socket is used in non-blocking mode and every wait goes through poll, so that a peer that
// stops sending or reading never holds a thread past its deadline, and a shutdown of the socket
// from another thread (the server stopping) ends any wait at once. Writes never raise SIGPIPE.
//
// Failures are the bare reason ("connection reset by peer", "i/o timeout", "tls: ..."): callers
// put the operation and the peer in front, as their messages require.
//
// Not thread-safe: one thread reads and writes a stream; another may shut its socket down.

#ifndef KELVANE_WIRE_STREAM_H_
#define KELVANE_WIRE_STREAM_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"

namespace kelvane::wire {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

// The reason a wait that reached its deadline fails with.
inline constexpr std::string_view kTimeoutReason = "i/o timeout";

class Stream {
 public:
  virtual ~Stream() = default;

  // Reads what has arrived, at most into.size() bytes, waiting for something until `deadline`.
  // Returns the count, 0 at the end of the input. Fails with the reason, "i/o timeout" once the
  // deadline has passed, or "interrupted" when the cancel descriptor became readable first (then
  // interrupted() holds).
  virtual Expected<std::size_t> Read(std::span<char> into, Deadline deadline) = 0;

  // Sends all of `bytes` by `deadline`; fails with the reason, "i/o timeout" at the deadline.
  virtual Status Write(std::string_view bytes, Deadline deadline) = 0;

  // Ends the stream politely where the protocol has a way to (TLS's close_notify), without
  // waiting for the peer. The socket itself is left to its owner.
  virtual void Close() {}

  // Whether the last Read stopped because a cancel descriptor became readable.
  bool interrupted() const { return interrupted_; }
  // The cancel descriptor that stopped the last Read, or -1.
  int interrupted_by() const { return interrupted_by_; }

  // From now on `fd` ends a Read as the cancel descriptor does (-1: no second one).
  void set_second_cancel_fd(int fd) { second_cancel_fd_ = fd; }

 protected:
  // `fd`: the connected socket; `cancel_fd`: a descriptor whose readability ends a Read (-1:
  // none).
  Stream(int fd, int cancel_fd);

  // Waits until `fd` is ready for `events` (POLLIN, POLLOUT), the deadline passes (fails with
  // "i/o timeout") or the cancel descriptor becomes readable during a wait for input (fails with
  // "interrupted").
  Status WaitFor(short events, Deadline deadline);

  const int fd_;
  const int cancel_fd_;
  int second_cancel_fd_ = -1;
  bool interrupted_ = false;
  int interrupted_by_ = -1;
};

// Sends all of `bytes` on the socket `fd` by `deadline`, each send non-blocking, without
// SIGPIPE; fails with the bare reason ("broken pipe", "i/o timeout").
Status SendAll(int fd, std::string_view bytes, Deadline deadline);

// A stream without encryption. Puts `fd` in non-blocking mode.
class PlainStream final : public Stream {
 public:
  PlainStream(int fd, int cancel_fd = -1);

  Expected<std::size_t> Read(std::span<char> into, Deadline deadline) override;
  Status Write(std::string_view bytes, Deadline deadline) override;
};

// Waits until `fd` has a byte to read and returns it without taking it, or nullopt at the end of
// the input. Fails as Stream::Read does (without a cancel descriptor).
Expected<std::optional<unsigned char>> PeekByte(int fd, Deadline deadline);

}  // namespace kelvane::wire

#endif  // KELVANE_WIRE_STREAM_H_
