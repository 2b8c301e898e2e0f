/*
 * Decides whether a name can stand bare in a dump, and appends it bare or in double quotes.
 * IsBareIdentifier tests the spelling first and then asks IsKeyword, which searches a sorted
 * table. PostgreSQL and SQLite share one path, which repairs a name before quoting it, while the
 * Kelvane path adds a second test against Kelvane's own words and quotes without repair. The
 * QuoteIdentifier functions wrap the appending ones with a string of their own.
 */
#include "dump/identifier.h"

#include <algorithm>
#include <array>

#include "dump/text_repair.h"
#include "sql/lexer.h"

namespace kelvane::dump {

namespace {

// The keywords of SQLite and the keywords that PostgreSQL does not let stand as every kind of
// name (its reserved, type-or-function and column-name keywords), lower case, sorted. Quoting a
// word that one engine would have taken bare costs nothing; missing one breaks a load.
constexpr std::array<std::string_view, 229> kKeywords = {
    "abort",
    "action",
    "add",
    "after",
    "all",
    "alter",
    "always",
    "analyse",
    "analyze",
    "and",
    "any",
    "array",
    "as",
    "asc",
    "asymmetric",
    "attach",
    "authorization",
    "autoincrement",
    "before",
    "begin",
    "between",
    "bigint",
    "binary",
    "bit",
    "boolean",
    "both",
    "by",
    "cascade",
    "case",
    "cast",
    "char",
    "character",
    "check",
    "coalesce",
    "collate",
    "collation",
    "column",
    "commit",
    "concurrently",
    "conflict",
    "constraint",
    "create",
    "cross",
    "current",
    "current_catalog",
    "current_date",
    "current_role",
    "current_schema",
    "current_time",
    "current_timestamp",
    "current_user",
    "database",
    "dec",
    "decimal",
    "default",
    "deferrable",
    "deferred",
    "delete",
    "desc",
    "detach",
    "distinct",
    "do",
    "drop",
    "each",
    "else",
    "end",
    "escape",
    "except",
    "exclude",
    "exclusive",
    "exists",
    "explain",
    "extract",
    "fail",
    "false",
    "fetch",
    "filter",
    "first",
    "float",
    "following",
    "for",
    "foreign",
    "freeze",
    "from",
    "full",
    "generated",
    "glob",
    "grant",
    "greatest",
    "group",
    "grouping",
    "groups",
    "having",
    "if",
    "ignore",
    "ilike",
    "immediate",
    "in",
    "index",
    "indexed",
    "initially",
    "inner",
    "inout",
    "insert",
    "instead",
    "int",
    "integer",
    "intersect",
    "interval",
    "into",
    "is",
    "isnull",
    "join",
    "key",
    "last",
    "lateral",
    "leading",
    "least",
    "left",
    "like",
    "limit",
    "localtime",
    "localtimestamp",
    "match",
    "materialized",
    "national",
    "natural",
    "nchar",
    "no",
    "none",
    "normalize",
    "not",
    "nothing",
    "notnull",
    "null",
    "nullif",
    "nulls",
    "numeric",
    "of",
    "offset",
    "on",
    "only",
    "or",
    "order",
    "others",
    "out",
    "outer",
    "over",
    "overlaps",
    "overlay",
    "partition",
    "placing",
    "plan",
    "position",
    "pragma",
    "preceding",
    "precision",
    "primary",
    "query",
    "raise",
    "range",
    "real",
    "recursive",
    "references",
    "regexp",
    "reindex",
    "release",
    "rename",
    "replace",
    "restrict",
    "returning",
    "right",
    "rollback",
    "row",
    "rows",
    "savepoint",
    "select",
    "session_user",
    "set",
    "setof",
    "similar",
    "smallint",
    "some",
    "substring",
    "symmetric",
    "table",
    "tablesample",
    "temp",
    "temporary",
    "then",
    "ties",
    "time",
    "timestamp",
    "to",
    "trailing",
    "transaction",
    "treat",
    "trigger",
    "trim",
    "true",
    "unbounded",
    "union",
    "unique",
    "update",
    "user",
    "using",
    "vacuum",
    "values",
    "varchar",
    "variadic",
    "verbose",
    "view",
    "virtual",
    "when",
    "where",
    "window",
    "with",
    "without",
    "xmlattributes",
    "xmlconcat",
    "xmlelement",
    "xmlexists",
    "xmlforest",
    "xmlnamespaces",
    "xmlparse",
    "xmlpi",
    "xmlroot",
    "xmlserialize",
    "xmltable",
};

// Words of Kelvane's grammar that its lexer takes for names (it knows them by their place in a
// statement), and the names of its column types and functions, lower case, sorted.
constexpr std::array<std::string_view, 54> kKelvaneWords = {
    "add",
    "as",
    "asc",
    "auto_increment",
    "autoincrement",
    "between",
    "bigint",
    "bool",
    "boolean",
    "by",
    "char",
    "character",
    "column",
    "databases",
    "desc",
    "describe",
    "distinct",
    "double",
    "exists",
    "float",
    "float4",
    "float8",
    "group",
    "having",
    "if",
    "in",
    "index",
    "int",
    "int2",
    "int4",
    "int8",
    "integer",
    "is",
    "key",
    "like",
    "limit",
    "not",
    "null",
    "nvarchar",
    "offset",
    "order",
    "precision",
    "primary",
    "real",
    "returning",
    "show",
    "smallint",
    "string",
    "table",
    "tables",
    "text",
    "unique",
    "varchar",
    "varying",
};

// The table search does not fold case: `word` must already be lower case, which AppendIdentifier
// ensures by testing IsBareIdentifier first. The search also relies on byte order, in which '_'
// comes before the lower-case letters, so "auto_increment" stands before "autoincrement".
bool IsKelvaneWord(std::string_view word) {
  return std::binary_search(kKelvaneWords.begin(), kKelvaneWords.end(), word) ||
         sql::LookupIdent(word) != sql::TokenType::kIdentifier;
}

// Appends `name` in double quotes, each double quote doubled.
void AppendQuotedName(std::string* out, std::string_view name) {
  out->push_back('"');
  for (const char c : name) {
    // The name a"b goes out as "a""b".
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

// The longest keyword, so that longer words skip the search.
constexpr std::size_t kLongestKeyword = 17;

// Upper case is left out because PostgreSQL folds bare names to lower case: a bare Users would be
// read as users. Comparing with ASCII ranges also keeps the result independent of the locale.
bool IsBareStart(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }
bool IsBarePart(char c) { return IsBareStart(c) || (c >= '0' && c <= '9'); }

}  // namespace

bool IsKeyword(std::string_view word) {
  // The length check also protects the buffer below, which has exactly 17 bytes, the length of
  // "current_timestamp". A longer keyword added to the table needs a larger kLongestKeyword, or it
  // would never be found.
  if (word.empty() || word.size() > kLongestKeyword) return false;
  char lower[kLongestKeyword];
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // Needs kKeywords in byte order and its declared size equal to its number of words: unfilled
  // places would be empty strings at the end, which break the order.
  return std::binary_search(kKeywords.begin(), kKeywords.end(),
                            std::string_view(lower, word.size()));
}

bool IsBareIdentifier(std::string_view name) {
  // front() needs a non-empty name, so emptiness is tested first. By these tests order_id is bare,
  // while 2nd fails on its first character, orderId on its capital and order as a keyword.
  if (name.empty() || !IsBareStart(name.front())) return false;
  if (!std::all_of(name.begin(), name.end(), IsBarePart)) return false;
  return !IsKeyword(name);
}

void AppendIdentifier(std::string* out, std::string_view name) {
  if (IsBareIdentifier(name)) {
    out->append(name);
    return;
  }
  // Declared outside the block because `name` becomes a view of it and is read after the block
  // ends. Bare names need no repair, since they hold only ASCII letters, digits and underscores.
  std::string repaired;
  if (!IsClean(name, NulBytes::kReplace)) {
    AppendRepaired(&repaired, name, NulBytes::kReplace);
    name = repaired;
  }
  AppendQuotedName(out, name);
}

// The result may have no quotes despite the function's name: id stays id, and Id becomes "Id".
std::string QuoteIdentifier(std::string_view name) {
  std::string out;
  AppendIdentifier(&out, name);
  return out;
}

void AppendIdentifier(std::string* out, std::string_view name, Dialect dialect) {
  if (dialect != Dialect::kKelvane) {
    AppendIdentifier(out, name);
    return;
  }
  // The second test matters for words such as tables, which is not in kKeywords and so goes out
  // bare for the other two engines, but is quoted for Kelvane.
  if (IsBareIdentifier(name) && !IsKelvaneWord(name)) {
    out->append(name);
  } else {
    AppendQuotedName(out, name);
  }
}

std::string QuoteIdentifier(std::string_view name, Dialect dialect) {
  std::string out;
  AppendIdentifier(&out, name, dialect);
  return out;
}

}  // namespace kelvane::dump
