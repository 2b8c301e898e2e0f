// Table statements (CREATE, DROP and ALTER TABLE; CREATE and DROP INDEX) and the statements that
// show the catalogue (SHOW DATABASES, SHOW TABLES, DESCRIBE).
//
// Each table statement takes effect in memory and on disk before it returns: the table's
// directory and meta.json, and the database's meta.json listing its tables. A table that a
// statement drops or replaces is retired, so that a write still holding it fails rather than
// landing where nothing saves it. Table statements on one database run one at a time.
//
// Thread-safe: every function takes the locks it needs.

#ifndef KELVANE_ENGINE_TABLE_STATEMENTS_H_
#define KELVANE_ENGINE_TABLE_STATEMENTS_H_

#include "base/error.h"
#include "query/result.h"
#include "sql/ast.h"
#include "storage/database.h"
#include "storage/registry.h"

namespace kelvane::engine {

// CREATE TABLE: "Table 'name' created". Fails with "table 'name' already exists" (unless IF NOT
// EXISTS, which answers "Table 'name' already exists"), "duplicate column name: c", "table 'name'
// has more than one primary key", "AUTO_INCREMENT needs an INT PRIMARY KEY column: c", or the
// failure to write its files.
Expected<query::Result> CreateTable(const sql::CreateTableStatement& statement,
                                    storage::Database& db);

// DROP TABLE: "Table 'name' dropped". Fails with "table not found: name" (unless IF EXISTS,
// which answers "Table 'name' does not exist") or the failure to remove its directory.
Expected<query::Result> DropTable(const sql::DropTableStatement& statement, storage::Database& db);

// ALTER TABLE ... ADD COLUMN, DROP COLUMN, RENAME TO, and AUTO_INCREMENT = n, which sets the
// table's sequence (last_insert_id) to n - 1 exactly, whatever ids its rows hold, and answers
// "AUTO_INCREMENT of table 't' set to n".
Expected<query::Result> AlterTable(const sql::AlterTableStatement& statement,
                                   storage::Database& db);

// CREATE INDEX name ON table (column): a non-unique index over a schema column, kept with every
// change and listed in the table's meta.json. "Index 'name' created". Fails with "index 'name'
// already exists" (unless IF NOT EXISTS, which answers "Index 'name' already exists"; index names
// are unique in the database), "table not found: t", "no such column: c", "out of memory" (the
// table is left without the index) or the failure to write meta.json.
Expected<query::Result> CreateIndex(const sql::CreateIndexStatement& statement,
                                    storage::Database& db);

// DROP INDEX name: "Index 'name' dropped". Fails with "index not found: name" (unless IF EXISTS,
// which answers "Index 'name' does not exist") or the failure to write meta.json.
Expected<query::Result> DropIndex(const sql::DropIndexStatement& statement, storage::Database& db);

// SHOW DATABASES (one column "database"); SHOW TABLES (one column "table", of `db`, which may be
// null: "no database selected").
Expected<query::Result> Show(const sql::ShowStatement& statement, const storage::Database* db,
                             const storage::Registry& registry);

// DESCRIBE table: one row per column, in schema order: column, type, primary_key, unique,
// not_null, auto_increment.
Expected<query::Result> Describe(const sql::DescribeStatement& statement,
                                 const storage::Database& db);

}  // namespace kelvane::engine

#endif  // KELVANE_ENGINE_TABLE_STATEMENTS_H_
