// SeqSink: sends log records to a Seq log server as CLEF events (one compact JSON object per
// line, POSTed to <base>/api/events/raw?clef).
//
// Records are queued by the caller and sent by one background worker, so a log call costs only
// the queueing; it waits only while the queue is full. A server that is absent or does not answer
// costs nothing visible: posts time out quickly and failed events are dropped without a report.
//
// Thread-safe: Handle may be called from any thread, Close from any thread, once or more.

#ifndef KELVANE_LOG_SEQ_SINK_H_
#define KELVANE_LOG_SEQ_SINK_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"
#include "log/handler.h"
#include "log/record.h"

namespace kelvane::log {

struct SeqOptions {
  // Events per POST; the worker sends as soon as it holds this many.
  std::size_t batch_size = 1;
  // The worker wakes at least this often and then sends what it holds, however few.
  std::chrono::milliseconds flush_interval{500};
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

  // Queues the record's event, waiting while the queue is full. Never fails; after Close the
  // record is dropped.
  Status Handle(const Record& record) override;

  // Sends what is still queued, giving up after the close timeout, then stops and joins the
  // worker. Later calls return at once.
  void Close();

 private:
  void RunWorker();
  // Takes up to one batch from the queue, joined by line feeds. Requires mutex_ held.
  std::string TakeBatchLocked();

  const SeqOptions options_;
  // Used by the worker alone once it runs.
  const std::unique_ptr<SeqPoster> poster_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable space_ready_;
  std::deque<std::string> queue_;
  bool closing_ = false;

  std::mutex close_mutex_;
  std::thread worker_;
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
