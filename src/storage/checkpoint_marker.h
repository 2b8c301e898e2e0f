// The checkpoint record (checkpoint.json in a database directory): which journal generation
// holds the changes made since the last checkpoint, whether that checkpoint had moved all its
// files into place, and for each table the last record that its files hold.
//
//   {
//     "generation": 3,
//     "complete": true,
//     "tables": {
//       "orders": 1187,
//       "users": 1190
//     }
//   }
//
// Recovery replays a record only onto a table whose files do not hold it yet (its number above
// the table's entry), so that no change is applied twice. Without the file, no checkpoint has
// run since the journal began: every record is replayed.
//
// Pure functions over the file system; safe from any thread.

#ifndef KELVANE_STORAGE_CHECKPOINT_MARKER_H_
#define KELVANE_STORAGE_CHECKPOINT_MARKER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvane::storage {

struct CheckpointMarker {
  // The journal generation that records go to since this checkpoint; the older ones are spent.
  std::uint64_t generation = 1;
  // False from the moment the checkpoint's files are all written until every one of them has
  // been moved into place: recovery then finishes the moves.
  bool complete = true;
  // Per table name: the number of the last record its files hold.
  std::map<std::string, std::uint64_t, std::less<>> tables;

  // The number of the last record table `name`'s files hold (0: none).
  std::uint64_t HeldBy(std::string_view name) const {
    auto it = tables.find(name);
    return it == tables.end() ? 0 : it->second;
  }
  // The highest number any table's files hold.
  std::uint64_t LastHeld() const;
};

// The file's text, in the indented form of every file we write.
std::string EncodeCheckpointMarker(const CheckpointMarker& marker);
// Fails with "invalid checkpoint record: ..." when `text` is not one.
Expected<CheckpointMarker> DecodeCheckpointMarker(std::string_view text);

// The record in `directory`, or nullopt when the directory has none. Fails with the read's error
// or "<path>: invalid checkpoint record: ...".
Expected<std::optional<CheckpointMarker>> ReadCheckpointMarker(const std::string& directory);

// Replaces the record in `directory` through a synced temporary file and a rename, then syncs the
// directory. Fails with "write checkpoint record: ..." carrying the platform's error.
Status WriteCheckpointMarker(const std::string& directory, const CheckpointMarker& marker);

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_CHECKPOINT_MARKER_H_
