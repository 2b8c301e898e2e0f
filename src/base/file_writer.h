// FileWriter: writes one file from start to end in pieces, for content too large to build whole
// before it is written.
//
// Failures read "<operation> <path>: <reason>" for open, write, sync and close, as the whole-file
// writer's do. Not thread-safe; one writer per file.

#ifndef KELVANE_BASE_FILE_WRITER_H_
#define KELVANE_BASE_FILE_WRITER_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvane {

class FileWriter {
 public:
  // Creates or truncates `path` (mode 0644 less the umask for a new file).
  static Expected<FileWriter> Create(const std::string& path);

  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&& other) noexcept;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  // Closes the file if Finish was not reached; the content is then whatever was written.
  ~FileWriter();

  // Appends `data` to the file.
  Status Write(std::string_view data);

  // Brings the data to the disk (fsync) and closes the file.
  Status Finish();

 private:
  FileWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::string path_;
};

}  // namespace kelvane

#endif  // KELVANE_BASE_FILE_WRITER_H_
