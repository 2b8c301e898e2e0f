// SeqSink: sends log records to a Seq log server as CLEF events (one compact JSON object per
// line, POSTed to <base>/api/events/raw?clef).
//
// Records are queued by the caller and sent by one background worker, so a log call costs only
// the queueing. Each POST carries every event queued when the worker takes them, up to a bound
// in events and bytes. A server that is absent, does not answer or answers that it is unavailable
// costs nothing visible: the events of that POST are dropped and counted, and the worker backs off
// (doubling pauses up to a limit) instead of trying again for every event. While it backs off,
// events queue up and a full queue drops new events instead of holding up the caller; otherwise a
// log call waits while the queue is full.
//
// Thread-safe: Handle may be called from any thread, Close from any thread, once or more.

#ifndef KELVANE_LOG_SEQ_SINK_H_
#define KELVANE_LOG_SEQ_SINK_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/mutex.h"
#include "log/handler.h"
#include "log/record.h"

namespace kelvane::log {

struct SeqOptions {
  // Most events per POST; the worker sends as soon as it holds this many.
  std::size_t batch_size = 1;
  // The worker wakes at least this often and then sends what it holds, however few.
  std::chrono::milliseconds flush_interval{500};
  // Most bytes per POST, unless a single event is larger (it then goes alone).
  std::size_t max_batch_bytes = std::size_t{1} << 20;
  Level min_level = Level::kDebug;
  // Whether each event carries the call site as the property "source".
  bool add_source = true;
  // Log calls wait while this many events are queued.
  std::size_t queue_capacity = 10000;
  std::chrono::milliseconds connect_timeout{500};
  // Upper bound for one POST, connection included.
  std::chrono::milliseconds request_timeout{2000};
  // Upper bound for Close to send what is still queued.
  std::chrono::milliseconds close_timeout{2000};
  // The first pause after a failed POST; each further failure doubles it, up to max_backoff.
  std::chrono::milliseconds min_backoff{1000};
  std::chrono::milliseconds max_backoff{30000};
};

class SeqPoster;  // The HTTP side, private to seq_sink.cpp.

class SeqSink final : public Handler {
  struct Passkey {};

 public:
  // A sink for the server at `base_url` (e.g. "http://localhost:5341") with its worker running,
  // or null when the HTTP client cannot be set up. Does not contact the server.
  static std::shared_ptr<SeqSink> Create(std::string base_url, SeqOptions options = {});

  SeqSink(Passkey, std::unique_ptr<SeqPoster> poster, SeqOptions options);
  // Closes the sink.
  ~SeqSink() override;

  SeqSink(const SeqSink&) = delete;
  SeqSink& operator=(const SeqSink&) = delete;

  bool Enabled(Level level) const override;

  // Queues the record's event, waiting while the queue is full (dropping the event instead while
  // the sink backs off). Never fails; after Close the record is dropped without being counted.
  Status Handle(const Record& record) override ABSL_LOCKS_EXCLUDED(mutex_);

  // Sends what is still queued, giving up after the close timeout, then stops and joins the
  // worker. While backing off it still tries once; if that fails, the rest is dropped. Later
  // calls return at once.
  void Close() ABSL_LOCKS_EXCLUDED(close_mutex_, mutex_);

  // The number of events that were queued but never delivered: refused or lost POSTs, events
  // that found the queue full while the sink backed off, and what Close could not send.
  std::uint64_t dropped() const ABSL_LOCKS_EXCLUDED(mutex_);

 private:
  struct Batch {
    std::string body;  // events joined by line feeds
    std::size_t events = 0;
  };

  void RunWorker() ABSL_LOCKS_EXCLUDED(mutex_);
  // Takes up to one batch from the queue.
  Batch TakeBatchLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  // Starts or lengthens the pause after a failed POST.
  void BackOffLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  const SeqOptions options_;
  // Used by the worker alone once it runs.
  const std::unique_ptr<SeqPoster> poster_;

  mutable Mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable space_ready_;
  std::deque<std::string> queue_ ABSL_GUARDED_BY(mutex_);
  bool closing_ ABSL_GUARDED_BY(mutex_) = false;
  // Set by a failed POST, cleared by a delivered one; no POST starts before retry_at_.
  bool backing_off_ ABSL_GUARDED_BY(mutex_) = false;
  std::chrono::milliseconds backoff_ ABSL_GUARDED_BY(mutex_){0};
  std::chrono::steady_clock::time_point retry_at_ ABSL_GUARDED_BY(mutex_);
  std::uint64_t dropped_ ABSL_GUARDED_BY(mutex_) = 0;

  // Serialises Close, so that one caller joins the worker.
  Mutex close_mutex_ ABSL_ACQUIRED_BEFORE(mutex_);
  std::thread worker_ ABSL_GUARDED_BY(close_mutex_);
};

// The CLEF event for `record` without a line end: "@t" (UTC, seven fraction digits, "Z"),
// "@mt" (the message, braces doubled so that it reads as literal text), "@l" (Debug, Information,
// Warning, Error), then the attributes in order, then "source"
// ("file:line") when `add_source` holds. Attribute keys that begin with "@" get a second "@", as
// CLEF reserves them.
std::string FormatClefEvent(const Record& record, bool add_source);

// The CLEF level name of `level`.
std::string_view ClefLevelName(Level level);

}  // namespace kelvane::log

#endif  // KELVANE_LOG_SEQ_SINK_H_
