/*
 * Converts sync modes to names and back; parsing compares against SyncModeName's own results, so
 * the spellings live in one place and must match exactly, case included.
 */
#include "storage/durability_options.h"

namespace kelvane::storage {

std::string_view SyncModeName(SyncMode mode) {
  switch (mode) {
    case SyncMode::kOff:
      return "off";
    case SyncMode::kNormal:
      return "normal";
    case SyncMode::kFull:
      return "full";
  }
  return "off";
}

std::optional<SyncMode> ParseSyncMode(std::string_view name) {
  for (const SyncMode mode : {SyncMode::kOff, SyncMode::kNormal, SyncMode::kFull}) {
    if (name == SyncModeName(mode)) return mode;
  }
  return std::nullopt;
}

}  // namespace kelvane::storage
