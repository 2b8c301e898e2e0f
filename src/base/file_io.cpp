#include "base/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/temp_file.h"

namespace kelvane {

namespace {

// Closes a file descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes now, reporting the outcome (a failed close can mean lost data on some file systems).
  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::string JoinPath(std::string_view base, std::string_view name) {
  std::string path(base);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

Expected<std::string> ReadWholeFile(const std::string& path, std::size_t spare_capacity) {
  // Non-blocking, so that a FIFO without a writer cannot hold the caller (and whatever lock it
  // holds) forever; and only a regular file is read at all, so that a device such as /dev/zero
  // cannot feed bytes without end.
  FileDescriptor file(OpenRetrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) return Fail(SystemError("open", path, errno));
  struct stat status;
  if (::fstat(file.get(), &status) != 0) return Fail(SystemError("stat", path, errno));
  if (!S_ISREG(status.st_mode)) return Failf("{}: not a regular file", path);
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Fail(SystemError("fcntl", path, errno));
  }
  // A file too large for memory fails this read instead of ending the process.
  try {
    std::string content;
    const std::size_t expected_size =
        status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 0;
    content.reserve(expected_size + spare_capacity);
    char buffer[64 * 1024];
    while (true) {
      const ssize_t n = ::read(file.get(), buffer, sizeof(buffer));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(SystemError("read", path, errno));
      }
      if (n == 0) break;
      content.append(buffer, static_cast<std::size_t>(n));
    }
    // A file that grew while being read may have used up the spare room.
    if (content.capacity() - content.size() < spare_capacity) {
      content.reserve(content.size() + spare_capacity);
    }
    return content;
  } catch (const std::bad_alloc&) {
    return Fail(SystemError("read", path, ENOMEM));
  } catch (const std::length_error&) {
    return Fail(SystemError("read", path, ENOMEM));
  }
}

Status WriteWholeFile(const std::string& path, std::string_view content, bool sync) {
  FileDescriptor file(OpenRetrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0644));
  if (!file.valid()) return Fail(SystemError("open", path, errno));
  if (Status written = WriteAll(file.get(), content, path); !written) return written;
  if (sync && ::fsync(file.get()) != 0) return Fail(SystemError("sync", path, errno));
  if (file.Close() != 0) return Fail(SystemError("close", path, errno));
  return Ok();
}

Status WriteAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("write", name, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok();
}

Status RenamePath(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Fail(SystemError("rename", from + " " + to, errno));
  }
  return Ok();
}

Status SyncDirectory(const std::string& path) {
  FileDescriptor dir(OpenRetrying(path, O_RDONLY | O_DIRECTORY));
  if (!dir.valid()) return Fail(SystemError("open", path, errno));
  if (::fsync(dir.get()) != 0) return Fail(SystemError("sync", path, errno));
  return Ok();
}

Status ReplaceFileDurably(const std::string& directory, const std::string& path,
                          std::string_view content, std::string_view temp_suffix) {
  TempFile temp(path + std::string(temp_suffix));
  if (Status written = WriteWholeFile(temp.path(), content, /*sync=*/true); !written) {
    return written;
  }
  if (Status renamed = temp.MoveTo(path); !renamed) return renamed;
  return SyncDirectory(directory);
}

Expected<std::vector<DirectoryEntry>> ListDirectory(const std::string& path) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (dir == nullptr) return Fail(SystemError("open", path, errno));
  std::vector<DirectoryEntry> entries;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return Fail(SystemError("readdir", path, errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status;
      is_directory = ::lstat(JoinPath(path, name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }
    entries.push_back({std::string(name), is_directory});
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

bool PathExists(const std::string& path) {
  struct stat status;
  // A name too long for the file system cannot name anything; saying it exists would hide the
  // real cause from whoever then tries to make it.
  return ::stat(path.c_str(), &status) == 0 || (errno != ENOENT && errno != ENAMETOOLONG);
}

Expected<bool> CheckExists(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) return true;
  if (errno == ENOENT) return false;
  return Fail(SystemError("stat", path, errno));
}

Status MakeDirectories(const std::string& path, mode_t mode) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return Ok();
    return Fail(SystemError("mkdir", path, ENOTDIR));
  }
  // The parent first: the path without its last element and trailing separators.
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  std::size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  if (start > 1) {
    if (Status parent = MakeDirectories(path.substr(0, start - 1), mode); !parent) return parent;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int mkdir_errno = errno;
    // Paths like "x/." or a directory made meanwhile by someone else are fine.
    if (::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return Ok();
    return Fail(SystemError("mkdir", path, mkdir_errno));
  }
  return Ok();
}

Status RemoveTree(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return Fail(SystemError("remove", path, error.value()));
  return Ok();
}

}  // namespace kelvane
