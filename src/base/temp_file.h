// TempFile: a temporary file that is removed unless it was moved into place, so that a write
// that fails half way leaves nothing behind.
//
// A value type for one thread; the file system is the only shared state.

#ifndef KELVANE_BASE_TEMP_FILE_H_
#define KELVANE_BASE_TEMP_FILE_H_

#include <cstdio>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/file_io.h"

namespace kelvane {

class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }

  // Leaves the file where it is for good: it is no longer ours to remove.
  void Keep() { path_.clear(); }

  // Renames the file to `target`; on success it is no longer ours to remove.
  Status MoveTo(const std::string& target) {
    Status renamed = RenamePath(path_, target);
    if (renamed) path_.clear();
    return renamed;
  }

 private:
  std::string path_;
};

}  // namespace kelvane

#endif  // KELVANE_BASE_TEMP_FILE_H_
