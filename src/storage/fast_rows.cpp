#include "storage/fast_rows.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <string_view>
#include <utility>

#include "base/file_reader.h"

namespace kelvane::storage {

namespace {

// The bytes that end one row object and open the next in the writer's form.
constexpr std::string_view kRowBoundary = "\n  },\n  {";
// Where the next chunk's text starts within kRowBoundary (at its "  {").
constexpr std::size_t kNextRowOffset = 6;
// Where the closing brace ends within kRowBoundary.
constexpr std::size_t kRowEndOffset = 4;
// How the writer's form begins.
constexpr std::string_view kWriterForm = "[\n  {";
// The spare bytes the parser may read past a chunk's end.
constexpr std::size_t kPadding = 64;

}  // namespace

std::unique_ptr<RowChunkParser> ParserPool::Acquire() {
  MutexLock lock(mutex_);
  if (idle_.empty()) return std::make_unique<RowChunkParser>();
  std::unique_ptr<RowChunkParser> parser = std::move(idle_.back());
  idle_.pop_back();
  return parser;
}

void ParserPool::Release(std::unique_ptr<RowChunkParser> parser) {
  MutexLock lock(mutex_);
  idle_.push_back(std::move(parser));
}

FastRows::FastRows(std::string path, const TableSchema& schema, std::size_t chunk_bytes)
    : path_(std::move(path)), schema_(schema), chunk_bytes_(chunk_bytes) {}

void FastRows::Start(WorkerPool* pool, ParserPool* parsers) {
  try {
    Read(pool, parsers);
  } catch (const std::bad_alloc&) {
    // Out of memory: the plain reader then reports what it meets.
    MutexLock lock(mutex_);
    gave_up_ = true;
  }
}

void FastRows::Read(WorkerPool* pool, ParserPool* parsers) {
  if (!schema_.usable()) {
    MutexLock lock(mutex_);
    gave_up_ = true;
    return;
  }
  Expected<FileReader> reader = FileReader::Open(path_);
  if (!reader) {
    MutexLock lock(mutex_);
    gave_up_ = true;
    return;
  }

  std::string carry;  // the start of the next chunk's rows, cut off the previous chunk
  std::uint64_t unread = reader->size();
  bool first = true;
  bool form_known = false;
  bool splittable = false;
  for (std::size_t index = 0;; ++index) {
    std::string chunk;
    // A small file gets a buffer of its size (and a byte more, to see its end) rather than a
    // whole chunk's.
    const std::size_t block =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes_, unread + 1));
    chunk.reserve(block + carry.size() + kPadding + 2);
    if (!first) chunk.append("[\n");
    chunk.append(carry);
    carry.clear();
    bool end = false;
    std::size_t cut = std::string::npos;
    while (true) {
      const std::size_t before = chunk.size();
      chunk.resize(before + block);
      Expected<std::size_t> got = reader->Read(chunk.data() + before, block);
      if (!got) {
        MutexLock lock(mutex_);
        gave_up_ = true;
        return;
      }
      chunk.resize(before + *got);
      unread -= std::min<std::uint64_t>(unread, *got);
      end = *got < block;
      if (!form_known && (chunk.size() >= kWriterForm.size() || end)) {
        splittable = chunk.starts_with(kWriterForm);
        form_known = true;
        // A file in another form (written by hand) is read whole by the plain reader, which
        // would otherwise read it a second time once this one gave up.
        if (!splittable && !end) {
          MutexLock lock(mutex_);
          gave_up_ = true;
          return;
        }
      }
      if (end) break;
      if (splittable) {
        cut = chunk.rfind(kRowBoundary);
        if (cut != std::string::npos) break;
      }
    }
    first = false;
    if (!end) {
      carry.assign(chunk, cut + kNextRowOffset);
      chunk.resize(cut + kRowEndOffset);
      chunk.append("\n]");
    }
    chunk.reserve(chunk.size() + kPadding);
    {
      MutexLock lock(mutex_);
      if (gave_up_) return;
      ready_.emplace_back();
      done_.push_back(false);
    }
    pool->Submit([this, parsers, index, chunk = std::move(chunk)]() mutable {
      std::optional<TableData> rows;
      try {
        std::unique_ptr<RowChunkParser> parser = parsers->Acquire();
        rows = parser->Parse(chunk.data(), chunk.size(), chunk.capacity(), schema_);
        parsers->Release(std::move(parser));
      } catch (const std::bad_alloc&) {
        // Out of memory: give up here; the plain reader then reports what it meets.
        rows.reset();
      }
      std::string().swap(chunk);
      Finish(index, std::move(rows));
    });
    if (end) return;
  }
}

void FastRows::Finish(std::size_t index, std::optional<TableData> rows) {
  MutexLock lock(mutex_);
  if (!rows) gave_up_ = true;
  if (gave_up_) {
    ready_.clear();
    rows_ = TableData();
    return;
  }
  ready_[index] = std::move(rows);
  done_[index] = true;
  // Chunks finish in any order; their rows join the table in file order.
  try {
    for (; next_ < done_.size() && done_[next_]; ++next_) {
      Append(*ready_[next_]);
      ready_[next_].reset();
    }
  } catch (const std::bad_alloc&) {
    gave_up_ = true;
    ready_.clear();
    rows_ = TableData();
  }
}

void FastRows::Append(TableData& rows) {
  if (rows_.columns.empty()) rows_.columns.resize(rows.columns.size());
  const RowId offset = static_cast<RowId>(rows_.rows);
  for (auto& [key, column] : rows.extras) {
    auto to = rows_.extras.find(key);
    if (to == rows_.extras.end()) to = rows_.extras.emplace(key, SparseColumn()).first;
    column.ForEach([&](RowId id, const value::Cell& cell) { to->second.Set(offset + id, cell); });
  }
  rows.extras.clear();
  rows_.rows += rows.rows;
  for (std::size_t slot = 0; slot < rows.columns.size(); ++slot) {
    CellColumn& from = rows.columns[slot];
    CellColumn& to = rows_.columns[slot];
    for (std::size_t id = 0; id < from.size(); ++id) to.push_back(std::move(from.Mutable(id)));
    from = CellColumn();
  }
}

std::optional<TableData> FastRows::Take() {
  MutexLock lock(mutex_);
  if (gave_up_ || next_ != done_.size()) return std::nullopt;
  if (rows_.columns.empty()) rows_.columns.resize(schema_.slot_count());
  for (CellColumn& column : rows_.columns) column.shrink_to_fit();
  return std::move(rows_);
}

}  // namespace kelvane::storage
