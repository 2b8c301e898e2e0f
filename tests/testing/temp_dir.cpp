/*
 * Creates and removes a test's temporary directory and moves whole files between disk and strings.
 * Setup failures abort the program, since a test without its files would prove nothing, while
 * cleanup ignores errors. The directory listing reads its files through the same reader that tests
 * can call directly.
 */
#include "testing/temp_dir.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kelvane::testing {

TempDir::TempDir() {
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / "kelvane-test-XXXXXX");
  // mkdtemp replaces the six X's inside the buffer itself, so `pattern` holds the real name
  // afterwards.
  if (error || ::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  // Directories a test made read-only must be writable again to be emptied.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // is_directory and chmod both follow links; the is_symlink test keeps the mode of a link's
    // target unchanged. The body runs before increment() descends, so a subdirectory is opened up
    // before it is read.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      ::chmod(it->path().c_str(), 0755);
    }
  }
  ::chmod(path_.c_str(), 0755);
  // The error_code overload reports failure without throwing a filesystem_error out of the
  // destructor.
  std::filesystem::remove_all(path_, error);
}

// An empty file and an unreadable one give the same result.
std::string ReadFileOrEmpty(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> FilesUnder(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    files[std::filesystem::relative(entry.path(), root).string()] =
        entry.is_regular_file() ? ReadFileOrEmpty(entry.path()) : "<dir>";
  }
  return files;
}

void WriteFileOrDie(const std::filesystem::path& path, std::string_view content) {
  // A bare name such as "a.txt" has no parent, and creating an empty path would fail.
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
      std::fprintf(stderr, "mkdir %s: %s\n", path.parent_path().c_str(), error.message().c_str());
      std::abort();
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes buffered bytes, so a write that fails only then, as on a full disk, is still
  // seen by the check below.
  out.close();
  if (!out) {
    std::perror(path.c_str());
    std::abort();
  }
}

}  // namespace kelvane::testing
