/*
 * Keeps a table's rows as columns of cells addressed by row id, with indexes that read their keys
 * through those columns. Insert, Update and Delete work under the writer lock in one order: check,
 * make room, let the sink record the change, then alter cells and indexes; the sink's Settle runs
 * after the lock is released. A deleted id is only marked in a bitmap with per-block counts, until
 * CompactUnsafe renumbers the live rows in their old order. Ordinals count live rows only, so
 * compaction changes ids but not ordinals. Methods ending in Unsafe leave the locking to their
 * caller.
 */
#include "storage/table.h"

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include "log/logger.h"
#include "storage/constraint_error.h"
#include "storage/float_to_int.h"
#include "value/column_type.h"
#include "value/type_rules.h"

namespace kelvane::storage {

namespace {

using value::Cell;

// Row ids are 32-bit; one id is kept back so that the limit itself always fits.
constexpr RowId kMaxRows = std::numeric_limits<RowId>::max() - 1;

// An auto-increment value as the sequence counts it: an integer, or a float equal to one.
std::optional<std::int64_t> NormalizeToInt64(const Cell& v) {
  // 8 and 8.0 both give 8; 8.5, a text or a NULL gives nothing, which ApplyKeyRulesUnsafe reports
  // as a non-integer.
  if (v.is_int()) return v.AsInt();
  if (v.is_float()) return ExactInt64(v.AsFloat());
  return std::nullopt;
}

// `v` is empty when the statement gave no value for the column, as for a missing primary key.
Error InsertError(const std::string& table, const std::string& column,
                  std::optional<value::Value> v, std::string constraint, std::string reason) {
  ConstraintError error;
  error.table = table;
  error.column = column;
  error.value = std::move(v);
  error.constraint = std::move(constraint);
  error.reason = std::move(reason);
  return error.ToError();
}

Error InvalidEmailError(const std::string& table, const std::string& column, const Cell& v) {
  return InsertError(table, column, v.ToValue(), "invalid_email", "invalid email format");
}

// The kind check of inserts (value/type_rules.h): DATE, TIME and EMAIL texts were checked when
// their literals were converted, and other type names check nothing.
Status ValidateType(const std::string& column, const Cell& v, const value::ColumnType& type) {
  // kAbsent as the insert kind means that the type is not checked. Otherwise the kinds must match
  // exactly, so a NULL cell still present here does not pass for an INT column.
  const value::TypeRules& rules = value::RulesOf(type);
  if (rules.insert_kind == value::CellKind::kAbsent || v.kind() == rules.insert_kind) return Ok();
  return Failf("column {}: expected {}, got {}", column, rules.name, value::TypeName(v));
}

// Whether a column would hold text that the loader refuses on the next start.
bool IsRefusedText(const Column& column, const Cell& v) {
  // stored_form is called without a null test, so a type that sets insert_checks_stored_form must
  // also supply one.
  const value::TypeRules& rules = value::RulesOf(column.type);
  return rules.insert_checks_stored_form && v.is_text() && !rules.stored_form(v.AsText());
}

}  // namespace

// Columns of the same name share one slot, placed where the name first appears: the columns a, b,
// a give the slots a = 0 and b = 1. This is why slots and schema columns are counted separately
// and column_slots_ maps one to the other.
std::vector<std::string> Table::Slots(const TableSchema& schema) {
  std::vector<std::string> names;
  for (const Column& column : schema.columns) {
    if (std::find(names.begin(), names.end(), column.name) == names.end()) {
      names.push_back(column.name);
    }
  }
  return names;
}

namespace {

// The loader's rows laid out as columns: schema keys in their slots, other keys in sparse slots
// by name.
TableData DataOfRows(const TableSchema& schema, std::vector<value::Row> rows) {
  const std::vector<std::string> slots = Table::Slots(schema);
  // The keys are views into `slots`, which must stay unchanged while this map is in use.
  std::map<std::string_view, std::size_t, std::less<>> slot_by_name;
  for (std::size_t slot = 0; slot < slots.size(); ++slot) slot_by_name.emplace(slots[slot], slot);
  TableData data;
  data.columns.resize(slots.size());
  data.rows = rows.size();
  // Every column gets its full length first, so a key that a row lacks simply stays an absent
  // cell.
  for (CellColumn& column : data.columns) column.resize(rows.size());
  for (RowId id = 0; id < rows.size(); ++id) {
    for (auto& [key, v] : rows[id]) {
      const Cell cell = Cell::FromValue(v);
      if (auto it = slot_by_name.find(key); it != slot_by_name.end()) {
        data.columns[it->second].Mutable(id) = cell;
      } else {
        // A sparse column is created by the first row that holds its key.
        auto extra = data.extras.find(key);
        if (extra == data.extras.end()) extra = data.extras.emplace(key, SparseColumn()).first;
        extra->second.Set(id, cell);
      }
    }
  }
  return data;
}

// A statement's NULL leaves its column without a value: the row files have no other way to
// hold one, so a row reads the same before and after a save and a load.
void LeaveNullsOut(std::span<Cell> cells) {
  for (Cell& cell : cells) {
    if (cell.is_null()) cell = Cell();
  }
}

}  // namespace

// Name, path and schema are passed on as copies: DataOfRows reads the schema in the same argument
// list, and C++ does not fix the order in which arguments are evaluated, so moving it could empty
// it first.
Table::Table(std::string name, std::string path, TableSchema schema, std::vector<value::Row> rows,
             std::int64_t last_insert_id)
    : Table(name, path, schema, last_insert_id, DataOfRows(schema, std::move(rows))) {}

Table::Table(std::string name, std::string path, TableSchema schema, std::int64_t last_insert_id,
             TableData data)
    : name_(std::move(name)),
      path_(std::move(path)),
      schema_(std::move(schema)),
      last_insert_id_(last_insert_id) {
  // An extra key that no row holds gets no slot.
  std::vector<std::string> extra_names;
  for (auto& [key, column] : data.extras) {
    if (!column.empty()) extra_names.push_back(key);
  }
  InitSlots(std::move(extra_names));
  columns_.resize(schema_slot_count_);
  sparse_.resize(slot_names_.size() - schema_slot_count_);
  const std::size_t rows = data.rows;
  // Columns are taken over only when there is exactly one per schema slot; otherwise the fresh
  // ones are kept. The resize then gives each the same number of rows, since every id below
  // row_limit_ must be readable in every column.
  if (data.columns.size() == columns_.size()) columns_ = std::move(data.columns);
  for (CellColumn& column : columns_) column.resize(rows);
  for (std::size_t i = 0; i < sparse_.size(); ++i) {
    // The lookup cannot miss: the names of the extra slots were collected from this same map.
    sparse_[i] = std::move(data.extras.find(slot_names_[columns_.size() + i])->second);
  }
  row_limit_ = static_cast<RowId>(rows);
  // One bit per id and one count per block, rounded up: 65 rows need two words. A zero bit means
  // live.
  deleted_.assign((rows + 63) / 64, 0);
  deleted_per_block_.assign((rows + kIdsPerCountBlock - 1) / kIdsPerCountBlock, 0);
}

// The indexes are not copied, since each holds a pointer to a column of the source table. The
// snapshot carries only the definitions of the created indexes, which BuildCreatedIndexesUnsafe
// can turn into indexes over its own columns.
Table::Table(const Table& source, std::string path, SnapshotTag)
    : name_(source.name_),
      path_(std::move(path)),
      schema_(source.schema_),
      slot_names_(source.slot_names_),
      schema_slot_count_(source.schema_slot_count_),
      column_slots_(source.column_slots_),
      slot_by_name_(source.slot_by_name_),
      auto_slot_(source.auto_slot_),
      columns_(source.columns_),
      sparse_(source.sparse_),
      deleted_(source.deleted_),
      deleted_per_block_(source.deleted_per_block_),
      row_limit_(source.row_limit_),
      deleted_count_(source.deleted_count_),
      last_insert_id_(source.last_insert_id_),
      dirty_(source.dirty_) {
  created_definitions_ = source.created_definitions_;
}

std::unique_ptr<Table> Table::SnapshotUnsafe(std::string path) const {
  return std::unique_ptr<Table>(new Table(*this, std::move(path), SnapshotTag{}));
}

// Schema slots come first and extra slots follow, so a slot below schema_slot_count_ indexes
// columns_ directly and a later one indexes sparse_ after subtracting that count. Sorting the
// extra names makes their slots independent of the order in which they were passed.
void Table::InitSlots(std::vector<std::string> extra_names) {
  slot_names_ = Slots(schema_);
  schema_slot_count_ = slot_names_.size();
  std::sort(extra_names.begin(), extra_names.end());
  for (std::string& extra : extra_names) slot_names_.push_back(std::move(extra));
  for (std::size_t slot = 0; slot < slot_names_.size(); ++slot) {
    slot_by_name_.emplace(slot_names_[slot], slot);
  }
  // Runs parallel to schema_.columns; two columns of one name get the same slot.
  column_slots_.reserve(schema_.columns.size());
  for (const Column& column : schema_.columns) {
    column_slots_.push_back(slot_by_name_.at(column.name));
  }
  if (const Column* auto_column = schema_.GetAutoIncrementColumn()) {
    auto_slot_ = slot_by_name_.at(auto_column->name);
  }
}

std::optional<std::size_t> Table::FindSlot(std::string_view name) const {
  auto it = slot_by_name_.find(name);
  if (it == slot_by_name_.end()) return std::nullopt;
  return it->second;
}

// Hides the extra keys from statements: inserting or updating a name that exists only as an extra
// key is refused as an unknown column, although FindSlot would find it.
std::optional<std::size_t> Table::FindColumnSlot(std::string_view name) const {
  std::optional<std::size_t> slot = FindSlot(name);
  if (slot && is_extra_slot(*slot)) return std::nullopt;
  return slot;
}

// `cells` must hold one cell per schema slot and start out absent, because slots the row does not
// name are left untouched. On failure some cells may already be filled, so the caller has to drop
// them.
Status Table::CellsBySlot(const value::Row& row, std::span<Cell> cells) const {
  for (const auto& [key, v] : row) {
    const std::optional<std::size_t> slot = FindColumnSlot(key);
    if (!slot) return Fail(ColumnNotFoundError{name_, key}.ToError());
    cells[*slot] = Cell::FromValue(v);
  }
  return Ok();
}

// Covers each structure that an append of `count` rows grows: cells, deletion words, block counts
// and both sorts of index. It changes no row, so the caller may still give up afterwards. The
// columns need room up to the highest id, deleted ones included, whereas a unique index needs room
// only for its keys.
void Table::ReserveAppendUnsafe(std::size_t count) {
  const std::size_t limit = static_cast<std::size_t>(row_limit_) + count;
  for (CellColumn& column : columns_) column.Reserve(limit);
  deleted_.reserve((limit + 63) / 64);
  deleted_per_block_.reserve((limit + kIdsPerCountBlock - 1) / kIdsPerCountBlock);
  for (Index& index : indexes_) index.keys.Reserve(index.keys.size() + count);
  ReserveCreatedIndexesUnsafe(limit, count);
}

// `cells` is row-major, with one cell per schema slot: with 3 slots, row 2's slot 1 is cells[7].
// The cells are moved out, so anything that reads them, such as the sink, must run before this.
// The indexes are left to the caller, and new rows get no entry in the sparse columns.
RowId Table::AppendUnsafe(std::span<Cell> cells, std::size_t count) {
  const RowId first = row_limit_;
  const std::size_t width = columns_.size();
  for (std::size_t row = 0; row < count; ++row) {
    for (std::size_t slot = 0; slot < width; ++slot) {
      columns_[slot].push_back(std::move(cells[row * width + slot]));
    }
    ++row_limit_;
  }
  ExtendDeletedUnsafe(row_limit_);
  return first;
}

// Only grows; the new bits are zero, so the added ids are live. A limit of 130 needs three words.
void Table::ExtendDeletedUnsafe(std::size_t limit) {
  if (deleted_.size() * 64 < limit) deleted_.resize((limit + 63) / 64, 0);
  const std::size_t blocks = (limit + kIdsPerCountBlock - 1) / kIdsPerCountBlock;
  if (deleted_per_block_.size() < blocks) deleted_per_block_.resize(blocks, 0);
}

// Must be called once per live id: the counters go up even when the bit is already set, and the
// ordinal arithmetic relies on them matching the bitmap. Id 70 is bit 6 of word 1.
void Table::MarkDeletedUnsafe(RowId id) {
  deleted_[id / 64] |= std::uint64_t{1} << (id % 64);
  ++deleted_per_block_[id / kIdsPerCountBlock];
  ++deleted_count_;
}

// An id's ordinal is the id minus the number of deleted ids below it: with ids 1 and 3 deleted, id
// 5 has ordinal 3. The ids must be live and in ascending order, because `block` only moves
// forward. Results are appended to `*ordinals`.
void Table::OrdinalsOfUnsafe(std::span<const RowId> ids,
                             std::vector<std::uint32_t>* ordinals) const {
  ordinals->reserve(ordinals->size() + ids.size());
  if (deleted_count_ == 0) {
    for (const RowId id : ids) ordinals->push_back(id);
    return;
  }
  // One pass up the ids: whole blocks' counts first, then the words of the id's own block.
  std::size_t block = 0;
  std::size_t deleted_before_block = 0;
  for (const RowId id : ids) {
    for (; block < id / kIdsPerCountBlock; ++block)
      deleted_before_block += deleted_per_block_[block];
    std::size_t deleted = deleted_before_block;
    const std::size_t word = id / 64;
    // Starts at the first word of the id's block, which requires kIdsPerCountBlock to be a
    // multiple of 64.
    for (std::size_t w = block * (kIdsPerCountBlock / 64); w < word; ++w) {
      deleted += static_cast<std::size_t>(std::popcount(deleted_[w]));
    }
    // Masks the bits below the id's own: for id % 64 = 5 the mask is 31, bits 0 to 4.
    const std::uint64_t below = (std::uint64_t{1} << (id % 64)) - 1;
    deleted += static_cast<std::size_t>(std::popcount(deleted_[word] & below));
    ordinals->push_back(static_cast<std::uint32_t>(id - deleted));
  }
}

// The inverse of OrdinalsOfUnsafe: with ids 1 and 3 deleted, ordinal 3 gives id 5. The ordinals
// must rise strictly and stay below the live row count. All of them are checked before the first
// id is appended, so a failure adds nothing to `*ids`.
Status Table::IdsOfOrdinalsUnsafe(std::span<const std::uint32_t> ordinals,
                                  std::vector<RowId>* ids) const {
  const std::size_t live = RowCountUnsafe();
  ids->reserve(ids->size() + ordinals.size());
  std::optional<std::uint32_t> previous;
  for (const std::uint32_t ordinal : ordinals) {
    if (ordinal >= live || (previous && ordinal <= *previous)) {
      return Failf("table {} has no row {} among its {} rows (or the rows are out of order)", name_,
                   ordinal, live);
    }
    previous = ordinal;
  }
  // With nothing deleted, ids and ordinals are the same numbers.
  if (deleted_count_ == 0) {
    for (const std::uint32_t ordinal : ordinals) ids->push_back(ordinal);
    return Ok();
  }
  // One pass up the blocks: skip whole blocks by their live counts, then walk the words.
  std::size_t block = 0;
  std::size_t live_before_block = 0;
  const auto live_in_block = [&](std::size_t b) ABSL_SHARED_LOCKS_REQUIRED(mutex_) {
    const std::size_t first = b * kIdsPerCountBlock;
    // The last block may be only partly used; counting its unused ids would make rows appear that
    // do not exist.
    const std::size_t ids_in_block =
        std::min<std::size_t>(kIdsPerCountBlock, static_cast<std::size_t>(row_limit_) - first);
    return ids_in_block - deleted_per_block_[b];
  };
  for (const std::uint32_t ordinal : ordinals) {
    // Ends because every ordinal was checked to be below the live count, so some block must
    // contain it. Later ordinals are larger, so the search goes on from the block reached here.
    while (live_before_block + live_in_block(block) <= ordinal) {
      live_before_block += live_in_block(block);
      ++block;
    }
    std::size_t live_seen = live_before_block;
    RowId id = static_cast<RowId>(block * kIdsPerCountBlock);
    for (;; id += 64) {
      const std::uint64_t word = deleted_[id / 64];
      const std::size_t ids_in_word = std::min<std::size_t>(64, row_limit_ - id);
      // Bits at or above row_limit_ are zero in the bitmap and would pass for live rows, so they
      // are masked off. A full word is handled apart because shifting a 64-bit value by 64 is
      // undefined.
      const std::uint64_t valid =
          ids_in_word == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << ids_in_word) - 1;
      const std::uint64_t live_bits = ~word & valid;
      const std::size_t count = static_cast<std::size_t>(std::popcount(live_bits));
      if (live_seen + count > ordinal) {
        // The (ordinal - live_seen)th set bit of live_bits.
        std::uint64_t bits = live_bits;
        // Each step clears the lowest set bit. With live_bits 10110 in binary and two to skip,
        // 10000 remains, and its four trailing zeros give the offset 4.
        for (std::size_t skip = ordinal - live_seen; skip > 0; --skip) bits &= bits - 1;
        ids->push_back(id + static_cast<RowId>(std::countr_zero(bits)));
        break;
      }
      live_seen += count;
    }
  }
  return Ok();
}

// Fills or checks the key of one row, given as one cell per schema slot. With the sequence at 7,
// an absent value becomes 8, a given 10 or 10.0 is stored as the integer 10 and moves the sequence
// there, and 7 is refused. The primary key is required here only in a table without an
// auto-increment column. Must run before ValidateInsertRowUnsafe, or a not-null auto-increment
// column left out of the statement would be refused.
Status Table::ApplyKeyRulesUnsafe(std::span<Cell> cells) {
  if (auto_slot_.has_value()) {
    const std::string& auto_name = slot_names_[*auto_slot_];
    Cell& given = cells[*auto_slot_];
    std::int64_t next = 0;
    if (!given.is_absent()) {
      const std::optional<std::int64_t> number = NormalizeToInt64(given);
      if (!number.has_value()) {
        return Fail(InsertError(name_, auto_name, given.ToValue(), "auto_increment",
                                "auto-increment column must be integer"));
      }
      if (*number <= last_insert_id_) {
        return Fail(InsertError(name_, auto_name, value::Value(*number), "auto_increment",
                                "provided value is not greater than current sequence"));
      }
      next = *number;
    } else {
      // Wrapping around would hand out numbers already used and move the sequence backwards.
      if (last_insert_id_ == std::numeric_limits<std::int64_t>::max()) {
        return Fail(InsertError(name_, auto_name, std::nullopt, "auto_increment",
                                "auto-increment sequence exhausted"));
      }
      next = last_insert_id_ + 1;
    }
    // The number is spent even if a later check fails, so it is never handed out twice.
    given = Cell::Int(next);
    last_insert_id_ = next;
  } else if (const Column* key = schema_.GetPrimaryKeyColumn();
             key != nullptr && cells[*FindColumnSlot(key->name)].is_absent()) {
    return Fail(
        InsertError(name_, key->name, std::nullopt, "primary_key", "primary key value required"));
  }
  return Ok();
}

Status Table::RetiredError() const {
  return Failf("table {} was changed by a table statement; run the statement again", name_);
}

// InsertLocked releases the writer lock on return, so other threads can use the table while Settle
// runs. The receipt is set only when there is a sink. By then the rows are in the table, so an
// error from Settle does not mean that they were left out.
Status Table::Insert(std::span<const value::Row> rows, const WriteHooks& hooks) {
  std::optional<ChangeReceipt> receipt;
  if (Status inserted = InsertLocked(rows, hooks, &receipt); !inserted) return inserted;
  if (receipt.has_value()) return hooks.sink->Settle(*receipt);
  return Ok();
}

Status Table::InsertLocked(std::span<const value::Row> rows, const WriteHooks& hooks,
                           std::optional<ChangeReceipt>* receipt) {
  WriterLock lock(mutex_);
  // Tested under the lock, since the table may have been retired while this thread waited for it.
  if (retired_) return RetiredError();
  const std::size_t width = columns_.size();
  // All rows share one row-major buffer, which later serves both the sink's change and the append.
  std::vector<Cell> cells(rows.size() * width);
  // Every row's columns are known before any number is spent.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (Status known = CellsBySlot(rows[i], std::span(cells).subspan(i * width, width)); !known) {
      return known;
    }
  }
  // Keys of the rows before this one, per indexed column, for the unique checks within the
  // statement.
  std::vector<absl::flat_hash_set<Cell, value::CellKeyHash, value::CellKeyEqual>> batch_keys(
      rows.size() > 1 ? indexes_.size() : 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::span<Cell> row = std::span(cells).subspan(i * width, width);
    // Comes before the key rules, so that with store_nulls a NULL in the auto-increment column
    // counts as absent and receives the next number.
    if (hooks.store_nulls) LeaveNullsOut(row);
    if (Status keys = ApplyKeyRulesUnsafe(row); !keys) return keys;
    if (Status status = ValidateInsertRowUnsafe(row); !status) return status;
    // The auto-increment column holds an integer by now, so every value is its own index key.
    for (const std::string& column : indexed_columns_) {
      // Every name in indexed_columns_ has an index, as SetIndexesUnsafe ensures, so the result
      // can be dereferenced.
      const Index& index = *FindIndexUnsafe(column);
      const Cell& v = row[index.slot];
      if (v.is_absent()) continue;
      // The index knows only stored rows; a repeat within the statement shows up in batch_keys,
      // whose sets are numbered like indexes_. A single row has nothing to repeat, so then there
      // are no sets. Absent values were skipped above and may occur any number of times.
      const bool taken = index.keys.Find(v).has_value() ||
                         (!batch_keys.empty() &&
                          batch_keys[&index - indexes_.data()].contains(index.keys.KeyOf(v)));
      if (taken) return Fail(NewUniqueViolation(name_, column, v.ToValue(), {}).ToError());
    }
    if (!batch_keys.empty()) {
      for (const Index& index : indexes_) {
        if (!row[index.slot].is_absent()) {
          batch_keys[&index - indexes_.data()].insert(index.keys.KeyOf(row[index.slot]));
        }
      }
    }
  }

  // Deleted ids use up the id range too, so running out of ids need not mean too many rows. If the
  // live rows and the new ones fit, compaction frees the ids. The sums are made in size_t because
  // they could overflow a RowId.
  if (static_cast<std::size_t>(row_limit_) + rows.size() > kMaxRows) {
    if (RowCountUnsafe() + rows.size() > kMaxRows)
      return Failf("table {} cannot hold more rows", name_);
    CompactUnsafe();
  }
  // Computed after a possible compaction, which changes row_limit_, and before the append, because
  // the sink is told the ids in advance.
  std::vector<RowId> ids(rows.size());
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = row_limit_ + static_cast<RowId>(i);
  // Room first, so that once the change is recorded nothing can fail.
  ReserveAppendUnsafe(rows.size());
  if (hooks.sink != nullptr) {
    std::vector<std::size_t> slots(width);
    for (std::size_t slot = 0; slot < width; ++slot) slots[slot] = slot;
    // The change only refers to these local vectors and names every schema slot, so `cells` has
    // the same layout as for the append.
    const TableChange change{TableChange::Kind::kInsert, ids, slots, cells, last_insert_id_};
    // A refusal by the sink leaves without adding a row, though auto-increment numbers already
    // handed out stay spent.
    Expected<ChangeReceipt> recorded = hooks.sink->Record(*this, change);
    if (!recorded) return Fail(std::move(recorded.error()));
    *receipt = *recorded;
  }
  AppendUnsafe(cells, rows.size());
  // The indexes find a key through the column by row id, so the cells must be in place before an
  // id is added.
  for (const RowId id : ids) {
    for (Index& index : indexes_) {
      if (!columns_[index.slot][id].is_absent()) index.keys.Add(id);
    }
    JoinCreatedIndexesUnsafe(id, {}, /*all_slots=*/true);
  }
  MarkDirtyUnsafe();
  // Called with the writer lock held and the new cells readable, so the hook must not call a
  // method that takes the lock.
  if (hooks.changed) {
    for (const RowId id : ids) hooks.changed(*this, id);
  }
  return Ok();
}

// Walks the schema's columns, not the slots, so of several faults the one in the earliest column
// is reported, and two columns of one name both check their shared cell. An absent value is
// accepted unless the column is not-null.
Status Table::ValidateInsertRowUnsafe(std::span<const Cell> cells) const {
  for (std::size_t i = 0; i < schema_.columns.size(); ++i) {
    const Column& column = schema_.columns[i];
    const Cell& v = cells[column_slots_[i]];
    if (v.is_absent()) {
      if (column.not_null) {
        return Fail(NewNotNullViolation(name_, column.name, -1).ToError());
      }
      continue;
    }
    if (Status status = ValidateType(column.name, v, column.type); !status) return status;
    if (IsRefusedText(column, v)) return Fail(InvalidEmailError(name_, column.name, v));
  }
  return Ok();
}

// Converts the values once and gives the same ones to every matched row. `columns` and `values`
// are filled in the same order, which is the order in which the assigner receives its cells.
Expected<std::int64_t> Table::Update(RowFinder find, const value::Row& updates,
                                     const WriteHooks& hooks) {
  std::vector<std::string> columns;
  std::vector<Cell> values;
  for (const auto& [name, v] : updates) {
    columns.push_back(name);
    values.push_back(Cell::FromValue(v));
  }
  return Update(
      find, columns,
      [&](const Table&, RowId, std::span<Cell> cells) {
        std::copy(values.begin(), values.end(), cells.begin());
        return Ok();
      },
      hooks);
}

// As in Insert, settling waits until UpdateLocked has released the lock; an error from it replaces
// the count although the cells have already changed.
Expected<std::int64_t> Table::Update(RowFinder find, std::span<const std::string> columns,
                                     RowAssigner assign, const WriteHooks& hooks) {
  std::optional<ChangeReceipt> receipt;
  Expected<std::int64_t> count = UpdateLocked(find, columns, assign, hooks, &receipt);
  if (count && receipt.has_value()) {
    if (Status settled = hooks.sink->Settle(*receipt); !settled) return Fail(settled.error());
  }
  return count;
}

Expected<std::int64_t> Table::UpdateLocked(RowFinder find, std::span<const std::string> columns,
                                           RowAssigner assign, const WriteHooks& hooks,
                                           std::optional<ChangeReceipt>* receipt) {
  WriterLock lock(mutex_);
  if (retired_) return Fail(RetiredError().error());

  std::vector<RowId> matched;
  // The ids must come in ascending order, because CheckUpdateUniqueUnsafe searches them by
  // bisection.
  find(*this, &matched);
  // Without a match nothing is recorded, the table is not marked dirty and the column names are
  // not looked up.
  if (matched.empty()) return 0;

  // Every check comes before the first change, so a refused update leaves the table as it was.
  std::vector<std::size_t> slots;
  slots.reserve(columns.size());
  for (const std::string& name : columns) {
    const std::optional<std::size_t> slot = FindColumnSlot(name);
    if (!slot.has_value()) return Fail(ColumnNotFoundError{name_, name}.ToError());
    slots.push_back(*slot);
  }
  const std::size_t width = slots.size();
  std::vector<Cell> cells(matched.size() * width);
  for (std::size_t i = 0; i < matched.size(); ++i) {
    const std::span<Cell> row = std::span(cells).subspan(i * width, width);
    // No cell has changed yet, so the assigner sees the old values of every row; exchanging two
    // columns, or computing one from another, does not depend on their order.
    if (Status assigned = assign(*this, matched[i], row); !assigned) return Fail(assigned.error());
    if (hooks.store_nulls) LeaveNullsOut(row);
    for (std::size_t j = 0; j < width; ++j) {
      // The lookup cannot fail, since each name was resolved to a schema slot above.
      const Column& column = *schema_.FindColumn(columns[j]);
      if (IsRefusedText(column, row[j])) return Fail(InvalidEmailError(name_, columns[j], row[j]));
    }
  }
  if (Status status = CheckUpdateUniqueUnsafe(matched, slots, cells); !status) {
    return Fail(status.error());
  }

  // Only indexes on a written column need work; in the others the rows keep their keys.
  std::vector<Index*> touched;
  for (Index& index : indexes_) {
    if (std::find(slots.begin(), slots.end(), index.slot) != slots.end()) {
      touched.push_back(&index);
    }
  }
  // A row leaves an index and comes back: room for every return, and the cells' blocks this
  // table's own, so that nothing below allocates once the change is recorded.
  for (Index* index : touched) index->keys.Reserve(index->keys.size() + matched.size());
  ReserveCreatedIndexesUnsafe(row_limit_, matched.size());
  for (const std::size_t slot : slots) {
    for (const RowId id : matched) columns_[slot].Unshare(id);
  }
  if (hooks.sink != nullptr) {
    const TableChange change{TableChange::Kind::kUpdate, matched, slots, cells, last_insert_id_};
    Expected<ChangeReceipt> recorded = hooks.sink->Record(*this, change);
    if (!recorded) return Fail(std::move(recorded.error()));
    *receipt = *recorded;
  }
  // Every touched row leaves the indexes before any cell changes, so that no row comes back
  // under a key another changed row still holds.
  for (const RowId id : matched) {
    for (Index* index : touched) {
      // Must precede the write, because the index reads the old key through the cell.
      if (!columns_[index->slot][id].is_absent()) index->keys.Remove(id);
    }
    LeaveCreatedIndexesUnsafe(id, slots, /*all_slots=*/false);
  }
  for (std::size_t i = 0; i < matched.size(); ++i) {
    for (std::size_t j = 0; j < width; ++j) {
      // Copied, not moved: the row-major buffer stays whole.
      columns_[slots[j]].Mutable(matched[i]) = cells[i * width + j];
    }
  }
  for (const RowId id : matched) {
    for (Index* index : touched) {
      if (!columns_[index->slot][id].is_absent()) index->keys.Add(id);
    }
    JoinCreatedIndexesUnsafe(id, slots, /*all_slots=*/false);
  }
  MarkDirtyUnsafe();
  if (hooks.changed) {
    for (const RowId id : matched) hooks.changed(*this, id);
  }
  // Counts the matched rows, including those whose new values equal the old ones.
  return static_cast<std::int64_t>(matched.size());
}

// Suppose ids 3 and 4 hold the keys 1 and 2 and are updated to 2 and 3. Key 2 is held by id 4,
// which gives it up in the same statement, so it is allowed; key 3 is refused if id 9 holds it.
// `matched` must be sorted for the binary search, and `cells` has one row of slots.size() cells
// per matched id.
Status Table::CheckUpdateUniqueUnsafe(const std::vector<RowId>& matched,
                                      std::span<const std::size_t> slots,
                                      std::span<const Cell> cells) const {
  const std::size_t width = slots.size();
  for (const std::string& column : indexed_columns_) {
    const Index& index = *FindIndexUnsafe(column);
    const auto at = std::find(slots.begin(), slots.end(), index.slot);
    if (at == slots.end()) continue;
    const std::size_t j = static_cast<std::size_t>(at - slots.begin());
    // After the update the column holds the new keys of the chosen rows and the old keys of the
    // others: a new key may repeat neither.
    absl::flat_hash_set<Cell, value::CellKeyHash, value::CellKeyEqual> new_keys;
    for (std::size_t i = 0; i < matched.size(); ++i) {
      const Cell& v = cells[i * width + j];
      if (v.is_absent()) continue;
      const Cell key = index.keys.KeyOf(v);
      // A failed insertion means that an earlier row of this statement takes the same key, as when
      // one value is set on two rows.
      bool collides = !new_keys.insert(key).second;
      if (!collides) {
        const std::optional<RowId> holder = index.keys.Find(key);
        collides =
            holder.has_value() && !std::binary_search(matched.begin(), matched.end(), *holder);
      }
      if (collides) return Fail(NewUniqueViolation(name_, column, v.ToValue(), {}).ToError());
    }
  }
  return Ok();
}

// Settles after the lock is released, as Insert and Update do; an error from Settle replaces the
// count although the rows are already gone.
Expected<std::int64_t> Table::Delete(RowFinder find, const WriteHooks& hooks) {
  std::optional<ChangeReceipt> receipt;
  Expected<std::int64_t> count = DeleteLocked(find, hooks, &receipt);
  if (count && receipt.has_value()) {
    if (Status settled = hooks.sink->Settle(*receipt); !settled) return Fail(settled.error());
  }
  return count;
}

Expected<std::int64_t> Table::DeleteLocked(RowFinder find, const WriteHooks& hooks,
                                           std::optional<ChangeReceipt>* receipt) {
  WriterLock lock(mutex_);
  if (retired_) return Fail(RetiredError().error());

  std::vector<RowId> matched;
  find(*this, &matched);
  if (matched.empty()) return 0;
  // The cells cleared below must be this table's own before the change is recorded.
  for (CellColumn& column : columns_) {
    for (const RowId id : matched) column.Unshare(id);
  }
  if (hooks.sink != nullptr) {
    // Ids alone describe a delete, so the slots and cells stay empty.
    const TableChange change{TableChange::Kind::kDelete, matched, {}, {}, last_insert_id_};
    Expected<ChangeReceipt> recorded = hooks.sink->Record(*this, change);
    if (!recorded) return Fail(std::move(recorded.error()));
    *receipt = *recorded;
  }
  // Unlike in an insert or update, the hook runs before the change, while the cells of the rows
  // can still be read.
  if (hooks.changed) {
    for (const RowId id : matched) hooks.changed(*this, id);
  }

  for (const RowId id : matched) {
    for (Index& index : indexes_) {
      // The index needs the cell to find the key, so the row leaves every index before its cells
      // are cleared.
      if (!columns_[index.slot][id].is_absent()) index.keys.Remove(id);
    }
    LeaveCreatedIndexesUnsafe(id, {}, /*all_slots=*/true);
    // The cells of a deleted row are never read again; release what they hold now.
    for (CellColumn& column : columns_) column.Mutable(id) = Cell();
    for (SparseColumn& column : sparse_) column.Erase(id);
    MarkDeletedUnsafe(id);
  }
  // Compacting once deleted ids outnumber live ones keeps a delete's amortised cost at the rows
  // it removes. A compaction that cannot get its memory leaves the rows where they are.
  if (deleted_count_ > RowCountUnsafe()) {
    // Of 10 rows, deleting 5 does not compact, as 5 is not more than 5; deleting 6 leaves 4 live
    // and does. The ids in `matched` are stale afterwards, and only their count is used.
    try {
      CompactUnsafe();
    } catch (const std::bad_alloc&) {
    }
  }
  MarkDirtyUnsafe();
  return static_cast<std::int64_t>(matched.size());
}

// Puts deleted rows back at their former places. The ordinals are positions in the resulting
// table: restoring X and Y at 1 and 3 among the live rows A, B, C gives A, X, B, Y, C. Unlike an
// insert, each row has a cell for every slot, extra keys included. The auto-increment sequence is
// not moved.
Status Table::RestoreRows(std::span<const std::uint32_t> ordinals, std::span<const Cell> cells) {
  WriterLock lock(mutex_);
  const std::size_t width = slot_names_.size();
  const std::size_t total = RowCountUnsafe() + ordinals.size();
  if (cells.size() != ordinals.size() * width) {
    return Failf("table {}: {} cells do not restore {} rows", name_, cells.size(), ordinals.size());
  }
  for (std::size_t i = 0; i < ordinals.size(); ++i) {
    // Strictly rising ordinals below `total` guarantee that each one is reached by the merge and
    // that the live rows exactly fill the remaining places.
    if (ordinals[i] >= total || (i > 0 && ordinals[i] <= ordinals[i - 1])) {
      return Failf("table {} cannot restore a row at {}", name_, ordinals[i]);
    }
  }
  if (total > kMaxRows) return Failf("table {} cannot hold more rows", name_);

  // The live rows and the restored ones, merged in stored order into fresh columns.
  std::vector<CellColumn> columns(columns_.size());
  for (CellColumn& column : columns) column.Reserve(total);
  std::vector<SparseColumn> sparse(sparse_.size());
  std::size_t restored = 0;
  RowId next_live = 0;
  for (std::size_t target = 0; target < total; ++target) {
    const RowId id = static_cast<RowId>(target);
    if (restored < ordinals.size() && ordinals[restored] == target) {
      const std::span<const Cell> row = cells.subspan(restored * width, width);
      for (std::size_t slot = 0; slot < columns.size(); ++slot) columns[slot].push_back(row[slot]);
      // An absent cell makes no entry, so rows without the key cost nothing.
      for (std::size_t i = 0; i < sparse.size(); ++i) sparse[i].Set(id, row[columns.size() + i]);
      ++restored;
      continue;
    }
    while (!IsLiveUnsafe(next_live)) ++next_live;
    // The live cells are copied, so the old columns stay complete until the merge is finished.
    for (std::size_t slot = 0; slot < columns.size(); ++slot) {
      columns[slot].push_back(columns_[slot][next_live]);
    }
    for (std::size_t i = 0; i < sparse.size(); ++i) sparse[i].Set(id, sparse_[i].Get(next_live));
    ++next_live;
  }
  for (std::size_t slot = 0; slot < columns_.size(); ++slot)
    columns_[slot] = std::move(columns[slot]);
  sparse_ = std::move(sparse);
  row_limit_ = static_cast<RowId>(total);
  deleted_count_ = 0;
  deleted_.assign((total + 63) / 64, 0);
  deleted_per_block_.assign((total + kIdsPerCountBlock - 1) / kIdsPerCountBlock, 0);
  for (Index& index : indexes_) {
    // Row ids have shifted, so the old index entries name the wrong rows and the index is built
    // anew, keeping its treatment of floats.
    UniqueIndex keys(&columns_[index.slot], index.keys.truncates_floats());
    keys.Reserve(total);
    for (RowId id = 0; id < row_limit_; ++id) {
      if (!columns_[index.slot][id].is_absent()) (void)keys.Add(id);
    }
    index.keys = std::move(keys);
  }
  BuildCreatedIndexesUnsafe();
  MarkDirtyUnsafe();
  return Ok();
}

// Renumbers the live rows from 0 without gaps and in the same order; ids obtained earlier are no
// longer valid. With id 1 of 0 to 3 deleted, 2 becomes 1 and 3 becomes 2.
void Table::CompactUnsafe() {
  const RowId live = static_cast<RowId>(RowCountUnsafe());
  // Everything the new numbering needs is allocated before the first cell moves.
  std::vector<RowId> new_id(sparse_.empty() ? 0 : row_limit_);
  std::vector<UniqueIndex> fresh;
  fresh.reserve(indexes_.size());
  for (const Index& index : indexes_) {
    fresh.push_back(UniqueIndex(&columns_[index.slot], index.keys.truncates_floats()));
    fresh.back().Reserve(live);
  }
  std::vector<SparseColumn> sparse(sparse_.size());
  for (CellColumn& column : columns_) column.UnshareAll();

  RowId next = 0;
  for (RowId id = 0; id < row_limit_; ++id) {
    if (IsDeleted(id)) continue;
    if (next != id) {
      // `next` is at most `id`, so moving upward through the ids overwrites only deleted rows or
      // cells that have already been moved.
      for (CellColumn& column : columns_) column.Mutable(next) = std::move(column.Mutable(id));
    }
    if (!new_id.empty()) new_id[id] = next;
    ++next;
  }
  for (std::size_t i = 0; i < sparse_.size(); ++i) {
    // DeleteLocked erases the sparse entries of deleted rows, so every id met here is live and has
    // a new number.
    sparse_[i].ForEach([&](RowId id, const Cell& cell) { sparse[i].Set(new_id[id], cell); });
  }
  // Cuts off the tail of moved-from and cleared cells.
  for (CellColumn& column : columns_) column.resize(live);
  sparse_ = std::move(sparse);
  row_limit_ = live;
  deleted_count_ = 0;
  deleted_.assign((live + 63) / 64, 0);
  deleted_per_block_.assign((live + kIdsPerCountBlock - 1) / kIdsPerCountBlock, 0);
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    // Keys are read through the columns, so filling waits until the cells are at their new ids.
    for (RowId id = 0; id < live; ++id) {
      if (!columns_[indexes_[i].slot][id].is_absent()) fresh[i].Add(id);
    }
    indexes_[i].keys = std::move(fresh[i]);
  }
  BuildCreatedIndexesUnsafe();
  // Giving back the room the columns no longer need is worth trying, never worth failing for.
  try {
    for (CellColumn& column : columns_) column.shrink_to_fit();
  } catch (const std::bad_alloc&) {
  }
}

// Takes the lock itself, so code that already holds it, such as a changed hook, must not call
// this.
std::int64_t Table::LastInsertId() const {
  ReaderLock lock(mutex_);
  return last_insert_id_;
}

bool Table::Dirty() const {
  ReaderLock lock(mutex_);
  return dirty_;
}

bool Table::HasIndex(std::string_view column) const {
  return std::find(indexed_columns_.begin(), indexed_columns_.end(), column) !=
         indexed_columns_.end();
}

// Goes by the definitions, so it is true even for an index that has been declared but not yet
// built.
bool Table::HasCreatedIndex(std::string_view column) const {
  ReaderLock lock(mutex_);
  for (const IndexMeta& index : created_definitions_) {
    if (index.column == column) return true;
  }
  return false;
}

// The pointer refers into indexes_ and is valid until that vector changes.
const Index* Table::FindIndexUnsafe(std::string_view column) const {
  for (const Index& index : indexes_) {
    if (index.column == column) return &index;
  }
  return nullptr;
}

// Takes the indexes as they are and does not fill them. indexed_columns_ is rebuilt along with
// them: each of its names has an index, and a name that occurs twice in the schema is listed once.
// An index on a column outside the schema is not listed, so the unique checks pass over it.
void Table::SetIndexesUnsafe(std::vector<Index> indexes) {
  indexes_ = std::move(indexes);
  // Schema order makes the column named by a failed unique check predictable.
  indexed_columns_.clear();
  for (const Column& column : schema_.columns) {
    if (FindIndexUnsafe(column.name) != nullptr &&
        std::find(indexed_columns_.begin(), indexed_columns_.end(), column.name) ==
            indexed_columns_.end()) {
      indexed_columns_.push_back(column.name);
    }
  }
}

// An estimate that visits every cell, so it takes time proportional to the table's size.
std::size_t Table::AllocatedBytesUnsafe() const {
  std::size_t bytes = deleted_.capacity() * sizeof(std::uint64_t);
  for (const CellColumn& column : columns_) {
    bytes += column.capacity() * sizeof(Cell);
    for (std::size_t id = 0; id < column.size(); ++id) {
      const Cell& cell = column[id];
      // A text of 15 bytes adds nothing beyond its cell; one of 20 bytes adds 36.
      if (cell.is_text() && cell.AsText().size() > 15) bytes += 16 + cell.AsText().size();
    }
  }
  for (const SparseColumn& column : sparse_) bytes += column.AllocatedBytes();
  for (const Index& index : indexes_) bytes += index.keys.AllocatedBytes();
  for (const CreatedIndex& index : created_indexes_) bytes += index.rows.AllocatedBytes();
  return bytes;
}

// Returns the first match if several indexes share the slot, and null while the definitions are
// set but not built.
const NonUniqueIndex* Table::FindCreatedIndexUnsafe(std::size_t slot) const {
  for (const CreatedIndex& index : created_indexes_) {
    if (index.slot == slot) return &index.rows;
  }
  return nullptr;
}

// The column must belong to the schema, as value() throws otherwise; BuildCreatedIndexesUnsafe
// tests this beforehand. The existing rows are indexed at once, leaving out deleted rows and
// absent values.
void Table::AddCreatedIndexUnsafe(IndexMeta definition) {
  const std::size_t slot = FindColumnSlot(definition.column).value();
  // Room first: a failed allocation leaves the table without the index, never half of it.
  created_definitions_.reserve(created_definitions_.size() + 1);
  created_indexes_.reserve(created_indexes_.size() + 1);
  CreatedIndex index{slot, NonUniqueIndex(&columns_[slot])};
  index.rows.Reserve(row_limit_, RowCountUnsafe());
  for (RowId id = 0; id < row_limit_; ++id) {
    if (IsLiveUnsafe(id) && !columns_[slot][id].is_absent()) index.rows.Add(id);
  }
  // Both lists grow together, so a definition and its index have the same position.
  created_definitions_.push_back(std::move(definition));
  created_indexes_.push_back(std::move(index));
}

// The index to erase is found by position. Definitions that have not been built yet have no
// counterpart in created_indexes_, hence the bounds test.
bool Table::DropCreatedIndexUnsafe(std::string_view name) {
  for (std::size_t i = 0; i < created_definitions_.size(); ++i) {
    if (created_definitions_[i].name != name) continue;
    created_definitions_.erase(created_definitions_.begin() + static_cast<std::ptrdiff_t>(i));
    if (i < created_indexes_.size()) {
      created_indexes_.erase(created_indexes_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return true;
  }
  return false;
}

// Call after the row's cells are in place, because the index reads the key from them. With
// `all_slots` the `slots` argument is ignored; otherwise only indexes on a listed slot are
// touched.
void Table::JoinCreatedIndexesUnsafe(RowId id, std::span<const std::size_t> slots, bool all_slots) {
  for (CreatedIndex& index : created_indexes_) {
    if (!all_slots && std::find(slots.begin(), slots.end(), index.slot) == slots.end()) continue;
    if (!columns_[index.slot][id].is_absent()) index.rows.Add(id);
  }
}

// The counterpart of JoinCreatedIndexesUnsafe, to be called while the old cells are still there.
// Both must get the same slots in an update, or a row would be removed without returning or be
// added twice.
void Table::LeaveCreatedIndexesUnsafe(RowId id, std::span<const std::size_t> slots,
                                      bool all_slots) {
  for (CreatedIndex& index : created_indexes_) {
    if (!all_slots && std::find(slots.begin(), slots.end(), index.slot) == slots.end()) continue;
    if (!columns_[index.slot][id].is_absent()) index.rows.Remove(id);
  }
}

void Table::ReserveCreatedIndexesUnsafe(std::size_t row_limit, std::size_t more) {
  for (CreatedIndex& index : created_indexes_) index.rows.Reserve(row_limit, more);
}

// Stores the definitions only. Until BuildCreatedIndexesUnsafe runs, FindCreatedIndexUnsafe finds
// nothing.
void Table::SetCreatedIndexDefinitionsUnsafe(std::vector<IndexMeta> definitions) {
  created_definitions_ = std::move(definitions);
  created_indexes_.clear();
}

// Both lists are emptied first because AddCreatedIndexUnsafe appends to each of them. A definition
// whose column is not in the schema is dropped with a warning instead of failing, which keeps the
// lists at matching positions.
void Table::BuildCreatedIndexesUnsafe() {
  std::vector<IndexMeta> definitions = std::move(created_definitions_);
  created_definitions_.clear();
  created_indexes_.clear();
  for (IndexMeta& definition : definitions) {
    if (!FindColumnSlot(definition.column).has_value()) {
      log::Warn("index dropped", {{"table", name_},
                                  {"index", definition.name},
                                  {"column", definition.column},
                                  {"reason", "no such column"}});
      continue;
    }
    AddCreatedIndexUnsafe(std::move(definition));
  }
}

}  // namespace kelvane::storage
