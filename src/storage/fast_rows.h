// FastRows: reads a table's data.json through the fast reader (row_chunk.h), cut into chunks
// that the workers of a pool parse in parallel, and joins the chunks' rows in file order.
//
// A file in the form the writer gives it ("[", then each row object opening at the start of a
// line indented by two spaces) is cut between rows, at a line that closes one row object and a
// line that opens the next: a line break never occurs inside a JSON string, so such a line can
// only be a boundary between rows, and were it anything else the chunks would not parse. A file
// in another form is left to the plain reader unless it fits in one chunk. When the fast reader
// gives up on any chunk, or the file cannot be read, the whole result is "gave up" and the plain
// reader decides.
//
// Start runs on one thread; the pool's workers run the chunks; Take once the pool is idle. The
// chunks' results meet under a lock of the FastRows.

#ifndef KELVANE_STORAGE_FAST_ROWS_H_
#define KELVANE_STORAGE_FAST_ROWS_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/worker_pool.h"
#include "storage/row_chunk.h"
#include "storage/table.h"

namespace kelvane::storage {

// Parsers for the workers of one load, reused from chunk to chunk (their buffers are large).
class ParserPool {
 public:
  // A parser no other thread holds: an idle one, or a new one. Thread-safe.
  std::unique_ptr<RowChunkParser> Acquire() ABSL_LOCKS_EXCLUDED(mutex_);
  // Gives `parser` back for reuse. Thread-safe.
  void Release(std::unique_ptr<RowChunkParser> parser) ABSL_LOCKS_EXCLUDED(mutex_);

 private:
  Mutex mutex_;
  std::vector<std::unique_ptr<RowChunkParser>> idle_ ABSL_GUARDED_BY(mutex_);
};

class FastRows {
 public:
  // The bytes of one chunk by default, a little more where a row crosses the cut.
  static constexpr std::size_t kChunkBytes = 8 << 20;

  FastRows(std::string path, const TableSchema& schema, std::size_t chunk_bytes = kChunkBytes);

  FastRows(const FastRows&) = delete;
  FastRows& operator=(const FastRows&) = delete;

  // Reads the file and queues its chunks on `pool`, taking parsers from `parsers` (both must
  // outlive the chunks). Returns once the last chunk is queued.
  void Start(WorkerPool* pool, ParserPool* parsers) ABSL_LOCKS_EXCLUDED(mutex_);

  // Once every queued chunk has run: the rows in file order, or nullopt when the fast reader
  // gave up.
  std::optional<TableData> Take() ABSL_LOCKS_EXCLUDED(mutex_);

 private:
  // Start's work; may throw std::bad_alloc.
  void Read(WorkerPool* pool, ParserPool* parsers) ABSL_LOCKS_EXCLUDED(mutex_);
  // Stores chunk `index`'s rows (nullopt: gave up) and joins every chunk now ready in order.
  void Finish(std::size_t index, std::optional<TableData> rows) ABSL_LOCKS_EXCLUDED(mutex_);
  void Append(TableData& rows) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  const std::string path_;
  const ChunkSchema schema_;
  const std::size_t chunk_bytes_;

  Mutex mutex_;
  bool gave_up_ ABSL_GUARDED_BY(mutex_) = false;
  // By chunk, until joined.
  std::vector<std::optional<TableData>> ready_ ABSL_GUARDED_BY(mutex_);
  std::vector<bool> done_ ABSL_GUARDED_BY(mutex_);
  std::size_t next_ ABSL_GUARDED_BY(mutex_) = 0;  // the first chunk not yet joined
  TableData rows_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_FAST_ROWS_H_
