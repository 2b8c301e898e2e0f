// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes.
//
// Not synchronised; one owner.

#ifndef KELVANE_TESTS_E2E_TEMP_DIR_H_
#define KELVANE_TESTS_E2E_TEMP_DIR_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvane::testing {

class TempDir {
 public:
  // Aborts the test program when no directory can be made.
  TempDir();
  ~TempDir();

  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / relative.
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// The whole content of the file at `path`, or "" when it cannot be read.
std::string ReadFileOrEmpty(const std::filesystem::path& path);

// Writes `content` to `path`, replacing it; aborts the test program on failure.
void WriteFileOrDie(const std::filesystem::path& path, std::string_view content);

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_E2E_TEMP_DIR_H_
