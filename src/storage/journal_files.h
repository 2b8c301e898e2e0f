// The journal's files in a database directory: journal-<generation>.jsonl, one generation per
// checkpoint, and checkpoint.json, the record of the last checkpoint (see checkpoint_marker.h).
//
// Plain files beside the database's meta.json, which the loader's table discovery ignores.
// Stateless; safe from any thread.

#ifndef KELVANE_STORAGE_JOURNAL_FILES_H_
#define KELVANE_STORAGE_JOURNAL_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvane::storage {

// The name of the checkpoint record in a database directory.
inline constexpr std::string_view kCheckpointFile = "checkpoint.json";

// The path of the journal file of `generation` in database directory `directory`
// (journal-000001.jsonl for generation 1).
std::string JournalPath(std::string_view directory, std::uint64_t generation);

// The generation a journal file's name gives, or 0 when `name` is not a journal file's.
std::uint64_t JournalGeneration(std::string_view name);

// The generations of the journal files in `directory`, ascending. Fails with the listing's
// "open <path>: ..." or "readdir <path>: ...".
Expected<std::vector<std::uint64_t>> ListJournalGenerations(const std::string& directory);

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_JOURNAL_FILES_H_
