/*
 * Owns one POSIX descriptor from Create until Finish or destruction, with each Write handed to
 * WriteAll. An fd_ of -1 means nothing is owned; moves leave the source that way. Finish is the
 * last step, as it leaves no descriptor to write to.
 */
#include "base/file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/file_io.h"

namespace kelvane {

Expected<FileWriter> FileWriter::Create(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  return FileWriter(fd, path);
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Status FileWriter::Write(std::string_view data) { return WriteAll(fd_, data, path_); }

Status FileWriter::Finish() {
  // When the sync fails, fd_ stays set and the destructor still closes it.
  if (::fsync(fd_) != 0) return Fail(SystemError("sync", path_, errno));
  // A failed close can mean lost data on some file systems.
  const int result = ::close(std::exchange(fd_, -1));
  // fd_ is already -1 here, so a failed close is not tried again.
  if (result != 0) return Fail(SystemError("close", path_, errno));
  return Ok();
}

}  // namespace kelvane
