/*
 * Reads a regular file in sequence through a descriptor the FileReader owns; the size is taken
 * once at opening, and Read goes by end of file instead.
 */
#include "base/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kelvane {

Expected<FileReader> FileReader::Open(const std::string& path) {
  int fd;
  // Non-blocking, so that opening a FIFO cannot wait for a writer; it is refused just below.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  // Owns the descriptor from here on, so the failing returns below close it.
  FileReader reader(fd, path, 0);
  struct stat status;
  if (::fstat(fd, &status) != 0) return Fail(SystemError("stat", path, errno));
  if (!S_ISREG(status.st_mode)) return Failf("{}: not a regular file", path);
  reader.size_ = static_cast<std::uint64_t>(status.st_size);
  return reader;
}

FileReader::FileReader(FileReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  // Without this test a self-move would close the descriptor and keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    size_ = other.size_;
  }
  return *this;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

// Repeats short reads, so a count below n means end of file: with 10 bytes left and n = 16, the
// reads give 10, then 0, and 10 is returned.
Expected<std::size_t> FileReader::Read(char* buffer, std::size_t n) {
  std::size_t total = 0;
  while (total < n) {
    const ssize_t got = ::read(fd_, buffer + total, n - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("read", path_, errno));
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  return total;
}

}  // namespace kelvane
