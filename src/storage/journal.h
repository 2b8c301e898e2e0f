// Journal: a database's record of every change made since its last checkpoint, the change sink
// its tables write through.
//
// Each change becomes one record (journal_record.h) with the next sequence number, appended to
// the current generation's file (journal_files.h) with write() under the table's write lock, so
// that the file holds the changes in the order they were made. What happens before a statement
// is answered depends on the sync mode:
//   full:   Settle waits until a flush (fdatasync) covers the record. One writer flushes for
//           every writer waiting meanwhile (group commit), the others wait for it.
//   normal: the record is written, and a background thread flushes the file once a second.
// A write that fails refuses the change (the file is cut back to its last whole record). A flush
// that fails leaves the journal's durable content unknown: the changes it covered are taken back
// (see JournalUndo) and their statements fail, and the journal refuses every change until a
// checkpoint succeeds (ClearFailure). A checkpoint starts a new generation (Rotate) and asks for
// one through `wants_checkpoint` once the current generation passes its size bound.
//
// Thread-safe (provides internal synchronization). Lock order: a table's lock, then the
// journal's locks.

#ifndef KELVANE_STORAGE_JOURNAL_H_
#define KELVANE_STORAGE_JOURNAL_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "storage/durability_options.h"
#include "storage/journal_undo.h"
#include "storage/table.h"

namespace kelvane::storage {

class Database;

// Where a journal goes on: the generation whose file takes the next record, that file's size
// (0 when it does not exist yet) and the next record's number.
struct JournalPosition {
  std::uint64_t generation = 1;
  std::uint64_t bytes = 0;
  std::uint64_t next_lsn = 1;
};

class Journal final : public ChangeSink {
 public:
  // The journal of `database` (its directory and name as they are now; see Moved), appending
  // from `start`. `mode` is kNormal or kFull. `wants_checkpoint` is called (on the thread of the
  // change that passed the size bound, or of a failed flush, with no lock held) when a
  // checkpoint should run: it must not run one itself. `database` must outlive the journal.
  Journal(Database* database, SyncMode mode, std::uint64_t max_bytes, JournalPosition start,
          std::function<void()> wants_checkpoint);
  // Stops the flushing thread. Records written stay in the file; nothing more is flushed.
  ~Journal() override;

  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Appends the record of `change`; the receipt is its sequence number. Fails with the reason
  // the journal refuses changes (see Close, and the refusal after a failed flush), with
  // "journal write failed: ..." (the file then holds what it held before), or when the change
  // cannot be encoded.
  Expected<ChangeReceipt> Record(const Table& table, const TableChange& change) override
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(table.mutex()) ABSL_LOCKS_EXCLUDED(append_mutex_);

  // Under full, waits until record `receipt` is flushed. Fails with "journal flush failed: ..."
  // when a flush that had to cover it failed; the change has then been taken back.
  Status Settle(ChangeReceipt receipt) override ABSL_LOCKS_EXCLUDED(sync_mutex_);

  // The number of the last record appended (0: none since the journal began).
  std::uint64_t LastLsn() const ABSL_LOCKS_EXCLUDED(append_mutex_);

  // Starts the next generation: every record after this goes to its file, created with the
  // first of them. The finished generation's file is flushed first (unless the journal already
  // refuses changes), so that every record it holds is durable. Returns the new generation.
  // Fails with "journal flush failed: ..." (the journal then refuses changes).
  Expected<std::uint64_t> Rotate() ABSL_LOCKS_EXCLUDED(append_mutex_);

  // Flushes the current generation's file, so that every record appended so far is durable.
  // Fails with the refusal, or as Rotate does.
  Status Flush() ABSL_LOCKS_EXCLUDED(append_mutex_);

  // Whether the journal refuses changes after a failed flush or write, and why.
  std::optional<Error> Failure() const ABSL_LOCKS_EXCLUDED(append_mutex_);
  // How many failures have made the journal refuse changes so far.
  std::uint64_t FailureCount() const ABSL_LOCKS_EXCLUDED(append_mutex_);
  // Ends that refusal, unless a failure came after the first `failures_before`: called once a
  // checkpoint that began after them has written every table and left behind the records the
  // failures concerned.
  void ClearFailure(std::uint64_t failures_before) ABSL_LOCKS_EXCLUDED(append_mutex_);

  // Refuses every later change with `reason`, for good (the database was dropped, or closed).
  void Close(std::string reason) ABSL_LOCKS_EXCLUDED(append_mutex_);
  // The reason Close gave, or nullopt while the journal takes changes.
  std::optional<Error> Closed() const ABSL_LOCKS_EXCLUDED(append_mutex_);

  // Runs `move`, a rename of the journal's directory, while no record is written (so that no
  // journal file is opened under the old path meanwhile); when `*moved` says afterwards that the
  // directory went, the journal follows it to `directory`, its database now called `name` (the
  // open file moves with the directory). Returns `move`'s result.
  Status Move(std::string name, std::string directory, const std::function<Status()>& move,
              const bool* moved) ABSL_LOCKS_EXCLUDED(append_mutex_);

  // Makes the next flush fail with `error_number` as fdatasync would, for the fault tests.
  void FailNextFlushForTesting(int error_number);

 private:
  class File;

  // Records (first, last] were covered by a flush that failed.
  struct FailedRange {
    std::uint64_t after = 0;
    std::uint64_t last = 0;
    Error cause;
  };

  // The error that refuses changes now, if any.
  std::optional<Error> RefusalLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(append_mutex_);
  // Opens the current generation's file when it is not open.
  Status OpenFileLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(append_mutex_);
  // Flushes `file` (fdatasync, or the failure a fault test asked for).
  Status SyncFile(const File& file);
  // Every record up to `last` is durable.
  void MarkDurable(std::uint64_t last) ABSL_LOCKS_EXCLUDED(sync_mutex_);
  // After a failed flush: refuses changes, takes back (under full) every change not yet durable,
  // fails the writers waiting for them and asks for a checkpoint. Call with no lock held.
  void FlushFailed(const Error& cause) ABSL_LOCKS_EXCLUDED(append_mutex_, sync_mutex_);
  // Flushes the current file for every record written so far.
  Status FlushCurrent() ABSL_LOCKS_EXCLUDED(append_mutex_, sync_mutex_);
  // The background flush of normal mode.
  void FlushEverySecond(std::stop_token stop);

  Database* const database_;
  const SyncMode mode_;
  const std::uint64_t max_bytes_;
  const std::function<void()> wants_checkpoint_;
  std::atomic<int> fail_next_flush_{0};  // fault tests: an errno, or 0

  // Guards the file, the numbering and the refusals; held while a record is written.
  mutable Mutex append_mutex_;
  std::string directory_ ABSL_GUARDED_BY(append_mutex_);
  std::string name_ ABSL_GUARDED_BY(append_mutex_);
  std::uint64_t generation_ ABSL_GUARDED_BY(append_mutex_);
  // Null until the generation's first record.
  std::shared_ptr<File> file_ ABSL_GUARDED_BY(append_mutex_);
  std::uint64_t bytes_ ABSL_GUARDED_BY(append_mutex_);  // in the current generation's file
  std::uint64_t next_lsn_ ABSL_GUARDED_BY(append_mutex_);
  bool checkpoint_requested_ ABSL_GUARDED_BY(append_mutex_) = false;
  // After a failed flush or write.
  std::optional<Error> failure_ ABSL_GUARDED_BY(append_mutex_);
  std::uint64_t failure_count_ ABSL_GUARDED_BY(append_mutex_) = 0;
  std::optional<std::string> closed_ ABSL_GUARDED_BY(append_mutex_);  // dropped or closed

  // Guards what has been flushed. Taken alone, or after append_mutex_ (never before it).
  Mutex sync_mutex_ ABSL_ACQUIRED_AFTER(append_mutex_);
  std::condition_variable synced_;
  // Every record up to this one is durable.
  std::uint64_t synced_lsn_ ABSL_GUARDED_BY(sync_mutex_) = 0;
  bool syncing_ ABSL_GUARDED_BY(sync_mutex_) = false;  // a writer is flushing for the others
  std::vector<FailedRange> failed_ ABSL_GUARDED_BY(sync_mutex_);

  // The changes not yet durable, under full, to take back after a failed flush.
  JournalUndo undo_;

  // Only for the waits of the flushing thread: guards nothing.
  Mutex flusher_mutex_;
  std::condition_variable_any flusher_wake_;
  std::jthread flusher_;  // normal mode only; last, so that it stops first
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_JOURNAL_H_
