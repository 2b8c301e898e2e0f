#include "log/seq_sink.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

#include "json/writer.h"

namespace kelvane::log {

namespace {

using SteadyClock = std::chrono::steady_clock;

// libcurl's global state is set up once per process, before any handle exists, and is never torn
// down: the sink may still be closing while static objects are destroyed.
bool InitCurlOnce() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The server's reply is of no interest; without this libcurl would print it on stdout.
std::size_t DiscardBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// `message` as a message template that shows it literally: braces would otherwise mark holes.
std::string AsTemplate(std::string_view message) {
  std::string text;
  for (const char c : message) {
    text += c;
    if (c == '{' || c == '}') text += c;
  }
  return text;
}

std::string FormatUtcTicks(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Seven fraction digits: the resolution Seq keeps.
  using Ticks = duration<std::int64_t, std::ratio<1, 10'000'000>>;
  const auto ticks = floor<Ticks>(time);
  const auto day = floor<days>(ticks);
  const year_month_day date(day);
  const hh_mm_ss clock(ticks - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:07}Z", int(date.year()),
                     unsigned(date.month()), unsigned(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

}  // namespace

// One reusable HTTP connection to the server's raw ingestion endpoint.
class SeqPoster {
 public:
  static std::unique_ptr<SeqPoster> Create(std::string endpoint, const SeqOptions& options) {
    if (!InitCurlOnce()) return nullptr;
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (handle == nullptr) return nullptr;
    std::unique_ptr<curl_slist, SlistDeleter> headers(
        curl_slist_append(nullptr, "Content-Type: application/vnd.serilog.clef"));
    // An empty "Expect:" keeps libcurl from waiting for a 100-continue on larger batches.
    if (headers == nullptr || curl_slist_append(headers.get(), "Expect:") == nullptr) {
      return nullptr;
    }
    auto poster = std::make_unique<SeqPoster>(std::move(endpoint), std::move(handle),
                                              std::move(headers), options);
    if (!poster->Configure()) return nullptr;
    return poster;
  }

  SeqPoster(std::string endpoint, std::unique_ptr<CURL, CurlDeleter> handle,
            std::unique_ptr<curl_slist, SlistDeleter> headers, const SeqOptions& options)
      : endpoint_(std::move(endpoint)),
        handle_(std::move(handle)),
        headers_(std::move(headers)),
        options_(options) {}

  // Makes a POST in progress give up at `deadline`, and bounds every later one by it.
  void AbortAt(SteadyClock::time_point deadline) {
    abort_at_.store(deadline.time_since_epoch().count());
  }

  enum class Outcome {
    kDelivered,
    // The server took the request and refused these events (a 4xx answer): trying again would
    // not help.
    kRefused,
    // Not sent: no connection, no answer in time, an answer that the server is unavailable, or
    // the close deadline has passed.
    kUnavailable,
  };

  // Sends `body` and tells how it went.
  Outcome Post(const std::string& body) {
    auto timeout = options_.request_timeout;
    const SteadyClock::time_point deadline{SteadyClock::duration(abort_at_.load())};
    const auto now = SteadyClock::now();
    if (deadline <= now) return Outcome::kUnavailable;
    if (deadline - now < timeout) {
      timeout = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    }
    CURL* handle = handle_.get();
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    if (curl_easy_perform(handle) != CURLE_OK) return Outcome::kUnavailable;
    long status = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
      return Outcome::kUnavailable;
    }
    if (status >= 200 && status < 300) return Outcome::kDelivered;
    if (status == 429 || status >= 500) return Outcome::kUnavailable;
    return Outcome::kRefused;
  }

 private:
  bool Configure() {
    CURL* handle = handle_.get();
    const auto set = [&](CURLoption option, auto value) {
      return curl_easy_setopt(handle, option, value) == CURLE_OK;
    };
    return set(CURLOPT_URL, endpoint_.c_str()) && set(CURLOPT_POST, 1L) &&
           set(CURLOPT_HTTPHEADER, headers_.get()) && set(CURLOPT_WRITEFUNCTION, &DiscardBody) &&
           // Timeouts must not raise signals in a multi-threaded program.
           set(CURLOPT_NOSIGNAL, 1L) &&
           set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count())) &&
           // The server is on this machine: a proxy from the environment has no business here.
           set(CURLOPT_PROXY, "") && set(CURLOPT_NOPROGRESS, 0L) &&
           set(CURLOPT_XFERINFOFUNCTION, &SeqPoster::OnProgress) && set(CURLOPT_XFERINFODATA, this);
  }

  // Lets Close cut short a POST that is waiting on a slow server.
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* poster = static_cast<const SeqPoster*>(self);
    return SteadyClock::now().time_since_epoch().count() >= poster->abort_at_.load() ? 1 : 0;
  }

  const std::string endpoint_;
  const std::unique_ptr<CURL, CurlDeleter> handle_;
  const std::unique_ptr<curl_slist, SlistDeleter> headers_;
  const SeqOptions options_;
  std::atomic<SteadyClock::rep> abort_at_{
      SteadyClock::time_point::max().time_since_epoch().count()};
};

std::string_view ClefLevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "Debug";
    case Level::kInfo:
      return "Information";
    case Level::kWarn:
      return "Warning";
    case Level::kError:
      return "Error";
  }
  return "Information";
}

std::string FormatClefEvent(const Record& record, bool add_source) {
  std::string event;
  json::Writer writer(&event, json::Layout::kCompact);
  writer.BeginObject();
  writer.Key("@t");
  writer.String(FormatUtcTicks(record.time));
  writer.Key("@mt");
  writer.String(AsTemplate(record.message));
  writer.Key("@l");
  writer.String(ClefLevelName(record.level));
  for (const Attr& attr : record.attrs) {
    writer.Key(attr.key.starts_with('@') ? "@" + attr.key : attr.key);
    switch (attr.value.kind()) {
      case AttrValue::Kind::kText:
      case AttrValue::Kind::kError:
        writer.String(attr.value.text());
        break;
      case AttrValue::Kind::kInt:
        writer.Int(attr.value.number());
        break;
      case AttrValue::Kind::kBool:
        writer.Bool(attr.value.flag());
        break;
    }
  }
  if (add_source) {
    writer.Key("source");
    writer.String(fmt::format("{}:{}", record.source.file_name(), record.source.line()));
  }
  writer.EndObject();
  return event;
}

std::shared_ptr<SeqSink> SeqSink::Create(std::string base_url, SeqOptions options) {
  while (base_url.ends_with('/')) base_url.pop_back();
  auto poster = SeqPoster::Create(base_url + "/api/events/raw?clef", options);
  if (poster == nullptr) return nullptr;
  options.batch_size = std::max<std::size_t>(options.batch_size, 1);
  options.queue_capacity = std::max<std::size_t>(options.queue_capacity, 1);
  options.min_backoff = std::max(options.min_backoff, std::chrono::milliseconds(1));
  options.max_backoff = std::max(options.max_backoff, options.min_backoff);
  try {
    return std::make_shared<SeqSink>(Passkey{}, std::move(poster), options);
  } catch (const std::system_error&) {
    return nullptr;  // The worker thread could not be started.
  }
}

SeqSink::SeqSink(Passkey, std::unique_ptr<SeqPoster> poster, SeqOptions options)
    : options_(options), poster_(std::move(poster)), worker_([this] { RunWorker(); }) {}

SeqSink::~SeqSink() { Close(); }

bool SeqSink::Enabled(Level level) const {
  return static_cast<int>(level) >= static_cast<int>(options_.min_level);
}

Status SeqSink::Handle(const Record& record) {
  std::string event = FormatClefEvent(record, options_.add_source);
  MutexLock lock(mutex_);
  lock.Wait(space_ready_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    return closing_ || backing_off_ || queue_.size() < options_.queue_capacity;
  });
  if (closing_) return Ok();
  if (queue_.size() >= options_.queue_capacity) {
    // The server is away: waiting for room could take until the pause ends.
    ++dropped_;
    return Ok();
  }
  queue_.push_back(std::move(event));
  if (queue_.size() >= options_.batch_size) work_ready_.notify_one();
  return Ok();
}

void SeqSink::Close() {
  MutexLock close_lock(close_mutex_);
  {
    MutexLock lock(mutex_);
    if (!closing_) {
      closing_ = true;
      poster_->AbortAt(SteadyClock::now() + options_.close_timeout);
    }
  }
  work_ready_.notify_all();
  space_ready_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::uint64_t SeqSink::dropped() const {
  MutexLock lock(mutex_);
  return dropped_;
}

SeqSink::Batch SeqSink::TakeBatchLocked() {
  Batch batch;
  while (batch.events < options_.batch_size && !queue_.empty()) {
    const std::string& event = queue_.front();
    if (batch.events > 0 && batch.body.size() + 1 + event.size() > options_.max_batch_bytes) break;
    if (batch.events > 0) batch.body += '\n';
    batch.body += event;
    ++batch.events;
    queue_.pop_front();
  }
  return batch;
}

void SeqSink::BackOffLocked() {
  backoff_ = backing_off_ ? std::min(backoff_ * 2, options_.max_backoff) : options_.min_backoff;
  backing_off_ = true;
  retry_at_ = SteadyClock::now() + backoff_;
}

void SeqSink::RunWorker() {
  MutexLock lock(mutex_);
  while (true) {
    if (backing_off_ && !closing_ && SteadyClock::now() < retry_at_) {
      // Events keep queueing meanwhile; they go out together once the pause is over.
      lock.WaitUntil(work_ready_, retry_at_,
                     [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return closing_; });
      continue;
    }
    lock.WaitFor(work_ready_, options_.flush_interval, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
      return closing_ || queue_.size() >= options_.batch_size;
    });
    if (queue_.empty()) {
      if (closing_) return;
      continue;
    }
    // While closing, the poster refuses to start once the close deadline has passed, so the
    // rest of the queue is given up at once.
    const Batch batch = TakeBatchLocked();
    lock.Unlock();
    space_ready_.notify_all();
    const SeqPoster::Outcome outcome = poster_->Post(batch.body);
    lock.Lock();
    if (outcome == SeqPoster::Outcome::kDelivered) {
      backing_off_ = false;
      continue;
    }
    dropped_ += batch.events;
    if (outcome == SeqPoster::Outcome::kUnavailable) {
      BackOffLocked();
      // Callers waiting for room now drop their events instead.
      space_ready_.notify_all();
      if (closing_) {
        dropped_ += queue_.size();
        queue_.clear();
        return;
      }
    }
  }
}

}  // namespace kelvane::log
