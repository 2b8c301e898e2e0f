// FileReader: reads one regular file from start to end in pieces, for files too large to hold
// whole while they are parsed.
//
// Only regular files are opened: a FIFO, a device or a directory is refused before anything is
// read, so that a hostile path can neither block the reader nor feed it without end. Not
// thread-safe; one reader per file, used by one thread at a time.

#ifndef KELVANE_BASE_FILE_READER_H_
#define KELVANE_BASE_FILE_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace kelvane {

class FileReader {
 public:
  // Opens `path` for reading. Fails with "open <path>: ...", or "<path>: not a regular file".
  static Expected<FileReader> Open(const std::string& path);

  FileReader(FileReader&& other) noexcept;
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // The file's size when it was opened.
  std::uint64_t size() const { return size_; }

  // Reads up to `n` bytes into `buffer`; returns how many, 0 at the end of the file. Fails with
  // "read <path>: ...".
  Expected<std::size_t> Read(char* buffer, std::size_t n);

 private:
  FileReader(int fd, std::string path, std::uint64_t size)
      : fd_(fd), path_(std::move(path)), size_(size) {}

  int fd_ = -1;
  std::string path_;
  std::uint64_t size_ = 0;
};

}  // namespace kelvane

#endif  // KELVANE_BASE_FILE_READER_H_
