// Index builder: gives a freshly loaded table its unique hash indexes, one per primary-key or
// unique column, and in doing so checks that the stored rows keep those columns' unique and
// not-null rules.
//
// Thread-safe: BuildIndexes holds the table's write lock for the whole build;
// BuildDatabaseIndexes locks one table at a time. The database's table map itself must not
// change meanwhile (it never does once loaded).

#ifndef KELVANE_STORAGE_INDEX_BUILDER_H_
#define KELVANE_STORAGE_INDEX_BUILDER_H_

#include "base/error.h"
#include "storage/database.h"
#include "storage/table.h"

namespace kelvane::storage {

// Replaces the table's indexes with freshly built ones: one unique index per column whose
// primary_key or unique flag is set, then the indexes CREATE INDEX made (see
// Table::BuildCreatedIndexesUnsafe). In the auto-increment column a float key becomes the
// integer without its fraction. Fails with a ConstraintError when an indexed not-null column
// lacks a value ("not_null", row index the row) or a key occurs twice ("unique", rows both
// positions), or with "invalid auto-increment value in <column> row <p>: <value> (want
// integer)". On failure the table keeps the indexes completed before the failing column. Logs
// DEBUG "index built" per index and WARN "type inconsistency in column" when keys of different
// kinds meet in one index.
Status BuildIndexes(Table& table) ABSL_LOCKS_EXCLUDED(table.mutex());

// BuildIndexes for every table, in name order, stopping at the first failure:
// "failed to build indexes for table <name>: <error>" (the constraint record is kept).
Status BuildDatabaseIndexes(Database& database);

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_INDEX_BUILDER_H_
