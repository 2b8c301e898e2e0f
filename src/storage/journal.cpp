#include "storage/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include "base/crc32c.h"
#include "base/file_io.h"
#include "log/logger.h"
#include "storage/database.h"
#include "storage/journal_files.h"
#include "storage/journal_record.h"

namespace kelvane::storage {

// One generation's file, open for appending. Shared by the journal and a writer flushing it, so
// that a rotation never closes a file that is being flushed.
class Journal::File {
 public:
  static Expected<std::shared_ptr<File>> Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(SystemError("open", path, errno));
    return std::make_shared<File>(fd, path);
  }

  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~File() { ::close(fd_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::string& path() const { return path_; }

  // Appends `line` whole; after a failure the file is cut back to `size_before`. Fails with
  // "write <path>: ..." (and, when the cut fails too, sets *broken).
  Status Append(std::string_view line, std::uint64_t size_before, bool* broken) {
    Status written = WriteAll(fd_, line, path_);
    if (written) return written;
    if (::ftruncate(fd_, static_cast<off_t>(size_before)) != 0) *broken = true;
    return written;
  }

  Status Sync() const {
    if (::fdatasync(fd_) != 0) return Fail(SystemError("sync", path_, errno));
    return Ok();
  }

 private:
  const int fd_;
  const std::string path_;
};

Journal::Journal(Database* database, SyncMode mode, std::uint64_t max_bytes, JournalPosition start,
                 std::function<void()> wants_checkpoint)
    : database_(database),
      mode_(mode),
      max_bytes_(max_bytes),
      wants_checkpoint_(std::move(wants_checkpoint)),
      directory_(database->path),
      name_(database->name),
      generation_(start.generation),
      bytes_(start.bytes),
      next_lsn_(start.next_lsn),
      synced_lsn_(start.next_lsn - 1) {
  if (bytes_ > 0) {
    // The file of the generation recovery ended in: new records follow its last whole one.
    Expected<std::shared_ptr<File>> file = File::Open(JournalPath(directory_, generation_));
    if (file) {
      file_ = *std::move(file);
    } else {
      failure_ = std::move(file.error()).Wrap("journal write failed: ");
      ++failure_count_;
    }
  }
  if (mode_ == SyncMode::kNormal) {
    flusher_ = std::jthread([this](std::stop_token stop) { FlushEverySecond(stop); });
  }
}

Journal::~Journal() {
  if (flusher_.joinable()) {
    flusher_.request_stop();
    flusher_.join();
  }
}

std::optional<Error> Journal::RefusalLocked() const {
  if (closed_) return Error(*closed_);
  if (failure_) {
    return Error(fmt::format("database '{}' refuses changes until a checkpoint succeeds: {}", name_,
                             failure_->message()));
  }
  return std::nullopt;
}

Status Journal::OpenFileLocked() {
  if (file_ != nullptr) return Ok();
  const std::string path = JournalPath(directory_, generation_);
  Expected<std::shared_ptr<File>> file = File::Open(path);
  if (!file) return Fail(std::move(file.error()));
  // The file's name must last as long as the records in it.
  if (Status synced = SyncDirectory(directory_); !synced) return synced;
  file_ = *std::move(file);
  bytes_ = 0;
  return Ok();
}

Expected<ChangeReceipt> Journal::Record(const Table& table, const TableChange& change) {
  std::vector<std::uint32_t> ordinals;
  if (change.kind != TableChange::Kind::kInsert) table.OrdinalsOfUnsafe(change.rows, &ordinals);
  Expected<std::string> line = EncodeRecordBody(table, change, ordinals);
  if (!line) return Fail(std::move(line.error()).Wrap("journal: "));
  const std::uint32_t body_crc = Crc32c(*line);

  bool wants_checkpoint = false;
  std::optional<Error> failed;
  std::string name;
  std::uint64_t lsn = 0;
  {
    MutexLock lock(append_mutex_);
    name = name_;
    if (std::optional<Error> refusal = RefusalLocked()) return Fail(*std::move(refusal));
    if (Status opened = OpenFileLocked(); !opened) {
      return Fail(std::move(opened.error()).Wrap("journal write failed: "));
    }
    lsn = next_lsn_;
    FinishRecord(&*line, body_crc, lsn);
    bool broken = false;
    if (Status written = file_->Append(*line, bytes_, &broken); !written) {
      failed = std::move(written.error()).Wrap("journal write failed: ");
      // A file that could not be cut back may end in part of a record: nothing may follow it
      // until a checkpoint has started a fresh file.
      if (broken) {
        failure_ = *failed;
        ++failure_count_;
      }
      wants_checkpoint = broken;
    } else {
      ++next_lsn_;
      bytes_ += line->size();
      if (bytes_ >= max_bytes_ && !checkpoint_requested_) {
        checkpoint_requested_ = true;
        wants_checkpoint = true;
      }
    }
  }
  if (failed) {
    if (wants_checkpoint) {
      log::Error("journal write failed", {{"name", name}, {"error", *failed}});
      if (wants_checkpoint_) wants_checkpoint_();
    }
    return Fail(*std::move(failed));
  }
  // Still under the table's lock: a failed flush takes changes back only after this.
  if (mode_ == SyncMode::kFull) undo_.Remember(lsn, table, change, ordinals);
  if (wants_checkpoint && wants_checkpoint_) wants_checkpoint_();
  return lsn;
}

Status Journal::Settle(ChangeReceipt receipt) {
  if (mode_ != SyncMode::kFull) return Ok();
  MutexLock lock(sync_mutex_);
  while (synced_lsn_ < receipt) {
    for (const FailedRange& range : failed_) {
      if (receipt > range.after && receipt <= range.last) return Fail(range.cause);
    }
    if (syncing_) {
      lock.Wait(synced_);
      continue;
    }
    // This writer flushes for every record written so far, its own and the waiting ones'.
    syncing_ = true;
    lock.Unlock();
    (void)FlushCurrent();
    lock.Lock();
    syncing_ = false;
    synced_.notify_all();
  }
  return Ok();
}

Status Journal::SyncFile(const File& file) {
  if (const int error_number = fail_next_flush_.exchange(0); error_number != 0) {
    return Fail(SystemError("sync", file.path(), error_number));
  }
  return file.Sync();
}

void Journal::MarkDurable(std::uint64_t last) {
  {
    MutexLock lock(sync_mutex_);
    if (last > synced_lsn_) synced_lsn_ = last;
  }
  undo_.Forget(last);
  synced_.notify_all();
}

Status Journal::FlushCurrent() {
  std::shared_ptr<File> file;
  std::uint64_t last = 0;
  {
    // The file and the number of its last record are read together: records of earlier files
    // were flushed when their generation ended (Rotate).
    MutexLock lock(append_mutex_);
    file = file_;
    last = next_lsn_ - 1;
  }
  Status synced = file != nullptr ? SyncFile(*file) : Ok();
  if (!synced) {
    Error cause = std::move(synced.error()).Wrap("journal flush failed: ");
    FlushFailed(cause);
    return Fail(std::move(cause));
  }
  MarkDurable(last);
  return Ok();
}

void Journal::FlushFailed(const Error& cause) {
  std::uint64_t last = 0;
  std::string name;
  {
    MutexLock lock(append_mutex_);
    name = name_;
    if (!failure_) failure_ = cause;
    ++failure_count_;
    last = next_lsn_ - 1;
  }
  std::uint64_t durable = 0;
  {
    MutexLock lock(sync_mutex_);
    durable = synced_lsn_;
    if (last > durable) failed_.push_back(FailedRange{durable, last, cause});
  }
  log::Error("journal flush failed", {{"name", name}, {"error", cause}});
  if (mode_ == SyncMode::kFull) {
    // Not one of these changes was answered yet: they go, and their statements fail.
    const std::vector<std::shared_ptr<Table>> held = database_->Tables();
    std::vector<Table*> tables;
    for (const std::shared_ptr<Table>& table : held) tables.push_back(table.get());
    undo_.TakeBackAfter(durable, tables);
  }
  synced_.notify_all();
  if (wants_checkpoint_) wants_checkpoint_();
}

std::uint64_t Journal::LastLsn() const {
  MutexLock lock(append_mutex_);
  return next_lsn_ - 1;
}

Expected<std::uint64_t> Journal::Rotate() {
  std::optional<Error> failed;
  std::uint64_t generation = 0;
  {
    // Held through the flush of the finished file: a writer flushing meanwhile would otherwise
    // find no file and take the finished file's records for durable.
    MutexLock lock(append_mutex_);
    std::shared_ptr<File> finished = std::move(file_);
    const std::uint64_t last = next_lsn_ - 1;
    generation = ++generation_;
    bytes_ = 0;
    checkpoint_requested_ = false;
    if (finished != nullptr && !failure_ && !closed_) {
      if (Status synced = SyncFile(*finished); synced) {
        MarkDurable(last);
      } else {
        failed = std::move(synced.error()).Wrap("journal flush failed: ");
      }
    }
  }
  if (failed) {
    FlushFailed(*failed);
    return Fail(*std::move(failed));
  }
  return generation;
}

Status Journal::Flush() {
  {
    MutexLock lock(append_mutex_);
    if (failure_) return Fail(*failure_);
  }
  return FlushCurrent();
}

std::optional<Error> Journal::Failure() const {
  MutexLock lock(append_mutex_);
  return failure_;
}

std::uint64_t Journal::FailureCount() const {
  MutexLock lock(append_mutex_);
  return failure_count_;
}

void Journal::ClearFailure(std::uint64_t failures_before) {
  MutexLock lock(append_mutex_);
  if (failure_count_ == failures_before) failure_.reset();
}

void Journal::Close(std::string reason) {
  MutexLock lock(append_mutex_);
  closed_ = std::move(reason);
}

std::optional<Error> Journal::Closed() const {
  MutexLock lock(append_mutex_);
  if (!closed_) return std::nullopt;
  return Error(*closed_);
}

Status Journal::Move(std::string name, std::string directory, const std::function<Status()>& move,
                     const bool* moved) {
  MutexLock lock(append_mutex_);
  Status result = move();
  if (*moved) {
    directory_ = std::move(directory);
    name_ = std::move(name);
  }
  return result;
}

void Journal::FailNextFlushForTesting(int error_number) { fail_next_flush_ = error_number; }

void Journal::FlushEverySecond(std::stop_token stop) {
  using namespace std::chrono_literals;
  MutexLock lock(flusher_mutex_);
  while (!lock.WaitFor(flusher_wake_, stop, 1s, [] { return false; })) {
    if (stop.stop_requested()) break;
    std::uint64_t last = 0;
    {
      MutexLock append(append_mutex_);
      if (failure_ || file_ == nullptr) continue;
      last = next_lsn_ - 1;
    }
    bool pending = false;
    {
      MutexLock sync(sync_mutex_);
      pending = last > synced_lsn_;
    }
    if (pending) (void)FlushCurrent();
  }
}

}  // namespace kelvane::storage
