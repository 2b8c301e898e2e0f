/*
 * Turns generation numbers into journal file paths and file names back into numbers, with one
 * prefix and suffix shared by both directions. The listing keeps the non-directory entries whose
 * names parse to a number above 0.
 */
#include "storage/journal_files.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/file_io.h"

namespace kelvane::storage {

namespace {

constexpr std::string_view kPrefix = "journal-";
constexpr std::string_view kSuffix = ".jsonl";

}  // namespace

std::string JournalPath(std::string_view directory, std::uint64_t generation) {
  return JoinPath(directory, fmt::format("{}{:06}{}", kPrefix, generation, kSuffix));
}

std::uint64_t JournalGeneration(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return 0;
  // The prefix holds no '.', so the two cannot overlap and the length cannot wrap.
  const std::string_view digits =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // Nineteen digits stay below 10^19, which fits in 64 unsigned bits, so the sum below cannot
  // overflow.
  if (digits.empty() || digits.size() > 19) return 0;
  std::uint64_t generation = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    generation = generation * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return generation;
}

Expected<std::vector<std::uint64_t>> ListJournalGenerations(const std::string& directory) {
  Expected<std::vector<DirectoryEntry>> entries = ListDirectory(directory);
  if (!entries) return Fail(std::move(entries.error()));
  std::vector<std::uint64_t> generations;
  for (const DirectoryEntry& entry : *entries) {
    if (entry.is_directory) continue;
    if (const std::uint64_t generation = JournalGeneration(entry.name); generation > 0) {
      generations.push_back(generation);
    }
  }
  // Sorted as numbers, since by name 1000000 would come before 999999.
  std::sort(generations.begin(), generations.end());
  return generations;
}

}  // namespace kelvane::storage
