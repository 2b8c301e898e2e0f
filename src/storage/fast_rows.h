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
// Start runs on one thread; the pool's workers run the chunks; Take once the pool is idle.

#ifndef KELVANE_STORAGE_FAST_ROWS_H_
#define KELVANE_STORAGE_FAST_ROWS_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/worker_pool.h"
#include "storage/row_chunk.h"
#include "storage/table.h"

namespace kelvane::storage {

// Parsers for the workers of one load, reused from chunk to chunk (their buffers are large).
class ParserPool {
 public:
  std::unique_ptr<RowChunkParser> Acquire();
  void Release(std::unique_ptr<RowChunkParser> parser);

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<RowChunkParser>> idle_;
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
  void Start(WorkerPool* pool, ParserPool* parsers);

  // Once every queued chunk has run: the rows in file order, or nullopt when the fast reader
  // gave up.
  std::optional<TableData> Take();

 private:
  // Start's work; may throw std::bad_alloc.
  void Read(WorkerPool* pool, ParserPool* parsers);
  // Stores chunk `index`'s rows (nullopt: gave up) and joins every chunk now ready in order.
  void Finish(std::size_t index, std::optional<TableData> rows);
  void Append(TableData& rows);

  const std::string path_;
  const ChunkSchema schema_;
  const std::size_t chunk_bytes_;

  std::mutex mutex_;  // guards everything below
  bool gave_up_ = false;
  std::vector<std::optional<TableData>> ready_;  // by chunk, until joined
  std::vector<bool> done_;
  std::size_t next_ = 0;  // the first chunk not yet joined
  TableData rows_;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_FAST_ROWS_H_
