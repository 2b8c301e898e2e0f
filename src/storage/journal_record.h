// Journal records: one change to one table, as one line of JSON with a checksum.
//
// A record names its table, what changed and the auto-increment sequence after the change, then
// its sequence number in the journal (lsn) and the CRC-32C of every byte before the checksum:
//
//   {"table":"users","insert":[{"id":21,"name":"ann","age":30}],"last_insert_id":21,"lsn":7,"crc":"8c1d0e6a"}
//   {"table":"users","update":{"rows":[3,[10,12]],"columns":["age"],"value":{"age":41}},"last_insert_id":21,"lsn":8,"crc":"..."}
//   {"table":"users","delete":{"rows":[0]},"last_insert_id":21,"lsn":9,"crc":"..."}
//
// Rows are named by ordinal: a row's place among the table's live rows in stored order, which a
// save and a load keep (row ids do not). "rows" lists them ascending, a run of three or more as
// [first,last]. An update gives one "value" for every row, or "values", one object per row. A
// value is written as in the files, except that a float always shows a fraction or an exponent
// (42.0, 1e+21), so that it reads back as a float; a column a row has no value for has no
// member.
//
// Pure functions and a reader that keeps a parser; a RecordReader belongs to one thread.

#ifndef KELVANE_STORAGE_JOURNAL_RECORD_H_
#define KELVANE_STORAGE_JOURNAL_RECORD_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "storage/table.h"
#include "value/row.h"

namespace kelvane::storage {

// One record read back.
struct JournalRecord {
  std::uint64_t lsn = 0;
  std::string table;
  TableChange::Kind kind = TableChange::Kind::kInsert;
  // kUpdate, kDelete: the ordinals of the rows changed, ascending.
  std::vector<std::uint32_t> rows;
  // kUpdate: the columns set, in the order their values were computed.
  std::vector<std::string> columns;
  // kInsert: the new rows. kUpdate: one row of values per entry of `rows`, or a single one that
  // every row takes.
  std::vector<value::Row> values;
  std::int64_t last_insert_id = 0;
};

// The record of `change` to `table` up to its sequence number: everything FinishRecord does not
// add. `ordinals` are the ordinals of change.rows (unused for an insert). Fails only on a NaN or
// infinite float.
Expected<std::string> EncodeRecordBody(const Table& table, const TableChange& change,
                                       std::span<const std::uint32_t> ordinals);

// Completes `body` (from EncodeRecordBody) into the line of record number `lsn`, with its
// checksum and a line feed. `body_crc` is Crc32c(body).
void FinishRecord(std::string* body, std::uint32_t body_crc, std::uint64_t lsn);

// Reads lines back into records.
class RecordReader {
 public:
  RecordReader();
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // The record in `line` (without its line feed). Fails with "checksum mismatch" when the
  // checksum does not match the line (a torn or damaged record) and with "malformed record: ..."
  // when a line whose checksum matches does not hold a record.
  Expected<JournalRecord> Read(std::string_view line);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_JOURNAL_RECORD_H_
