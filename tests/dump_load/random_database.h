// Random Kelvane databases for the load tests, written to disk with the storage writer so that
// the dump reads them through the loader like any other database.
//
// A database has a few tables with names that need quoting (keywords, letter case, spaces,
// quotes, non-ASCII), columns of every type with random flags, sometimes an INT auto-increment
// key (not always the first column), and rows with missing values, texts with quotes, line
// breaks and non-ASCII, integers at both ends of 64 bits, floats from every binade, dates and
// times in each stored form, and keys beyond the schema holding nulls, arrays and objects.
// The same seed always gives the same database.
//
// Stateless; safe from any thread.

#ifndef KELVANE_TESTS_DUMP_LOAD_RANDOM_DATABASE_H_
#define KELVANE_TESTS_DUMP_LOAD_RANDOM_DATABASE_H_

#include <cstdint>
#include <string>

#include "base/error.h"

namespace kelvane::testing {

// Writes database `name` under `base_path` from `seed`.
Status WriteRandomDatabase(const std::string& base_path, const std::string& name,
                           std::uint64_t seed);

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_DUMP_LOAD_RANDOM_DATABASE_H_
