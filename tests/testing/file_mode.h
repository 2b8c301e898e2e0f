// Test support for permission bits: a scoped process umask, so that the modes a test expects do
// not depend on the umask it was started with, and a reader for the bits a path ended up with.
//
// The umask is process-wide: a ScopedUmask must not overlap with other threads creating files.

#ifndef KELVANE_TESTS_TESTING_FILE_MODE_H_
#define KELVANE_TESTS_TESTING_FILE_MODE_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace kelvane::testing {

// Sets the process umask to `mask` for the guard's lifetime and restores the previous one.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// The permission bits (with set-id and sticky bits) of `path`, following links; a path that
// cannot be inspected fails the test and gives 0.
inline mode_t ModeOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_TESTING_FILE_MODE_H_
