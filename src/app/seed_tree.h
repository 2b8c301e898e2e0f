// The seed database, compiled into the program from the files under seed/.

#ifndef KELVANE_APP_SEED_TREE_H_
#define KELVANE_APP_SEED_TREE_H_

#include <span>
#include <string_view>

namespace kelvane::app {

struct SeedFile {
  // Path below the seed root with "/" between names, e.g. "main/users/data.json".
  std::string_view path;
  std::string_view content;
};

// Every seed file, sorted by path. The data lives for the whole process.
std::span<const SeedFile> SeedFiles();

}  // namespace kelvane::app

#endif  // KELVANE_APP_SEED_TREE_H_
