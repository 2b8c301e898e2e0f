// Generator: writes the benchmark's database directory, a `users` table and an `orders` table
// ten times as long, from a seeded pseudo-random sequence, in the same file form that the
// storage writer produces (so loading it and saving it again gives the same bytes).
//
// The same options always give the same bytes. Stateless; safe from any thread as long as no
// two calls write the same directory.

#ifndef KELVANE_BENCH_GENERATOR_H_
#define KELVANE_BENCH_GENERATOR_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvane::bench {

struct GeneratorOptions {
  std::int64_t users = 1000;  // rows of `users`; ids run from 1 to users
  std::int64_t orders_per_user = 10;
  std::uint64_t seed = 20240601;
  // The first user's row also holds a key beyond the schema ("nickname"), as a hand-edited file
  // may; every other byte of the rows stays the same.
  bool extra_key_in_first_user = false;
};

// What the generator wrote, for the driver's report and its cross-checks.
struct GeneratedData {
  std::int64_t users = 0;
  std::int64_t orders = 0;
  std::uint64_t bytes = 0;  // all files together
};

// The value ranges of the generated columns; workloads pick their literals from these.
inline constexpr int kMinAge = 18;
inline constexpr int kMaxAge = 80;          // inclusive
inline constexpr double kMaxScore = 100.0;  // scores in [0, 100), two decimals
inline constexpr double kActiveShare = 0.7;

// The unique name of the user with id `id` ("user0000042").
std::string UserName(std::int64_t id);

// Writes <db_path>/meta.json (database `name`), <db_path>/users/{meta,data}.json and
// <db_path>/orders/{meta,data}.json, creating the directories and replacing what was there.
// Fails with the file system's error.
Expected<GeneratedData> GenerateDatabase(const std::string& db_path, std::string_view name,
                                         const GeneratorOptions& options);

}  // namespace kelvane::bench

#endif  // KELVANE_BENCH_GENERATOR_H_
