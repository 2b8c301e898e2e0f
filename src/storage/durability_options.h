// How durable a database's changes are: the sync mode and the journal's size bound.
//
// Value types and pure functions; safe from any thread.

#ifndef KELVANE_STORAGE_DURABILITY_OPTIONS_H_
#define KELVANE_STORAGE_DURABILITY_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvane::storage {

// Named as SQLite names its synchronous levels.
enum class SyncMode : std::uint8_t {
  // No journal: changes live in memory until a save (at exit, before a rename).
  kOff,
  // Each change is written to the journal before it is answered, and the journal is flushed to
  // stable storage at least once a second: a killed process loses nothing, a power cut at most
  // the last second.
  kNormal,
  // Each change is flushed to stable storage (fdatasync) before it is answered; writers waiting
  // at once share one flush.
  kFull,
};

// "off", "normal" or "full".
std::string_view SyncModeName(SyncMode mode);
// The mode named `name` exactly, or nullopt.
std::optional<SyncMode> ParseSyncMode(std::string_view name);

inline constexpr std::uint64_t kDefaultJournalMaxBytes = std::uint64_t{64} << 20;

struct DurabilityOptions {
  SyncMode sync = SyncMode::kOff;
  // A checkpoint starts once the journal grows past this many bytes.
  std::uint64_t journal_max_bytes = kDefaultJournalMaxBytes;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_DURABILITY_OPTIONS_H_
