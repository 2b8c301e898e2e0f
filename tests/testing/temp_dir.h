// Test support for the file system: a fresh temporary directory removed with everything in it
// when the object goes, and whole-file reads and writes for setting up and checking its content.
//
// Not synchronised; one owner.

#ifndef KELVANE_TESTS_TESTING_TEMP_DIR_H_
#define KELVANE_TESTS_TESTING_TEMP_DIR_H_

#include <filesystem>
#include <map>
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

// Every entry under `root`, by path relative to it: a file's content, or "<dir>".
std::map<std::string, std::string> FilesUnder(const std::filesystem::path& root);

// Writes `content` to `path`, replacing it and creating missing parent directories; aborts the
// test program on failure.
void WriteFileOrDie(const std::filesystem::path& path, std::string_view content);

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_TESTING_TEMP_DIR_H_
