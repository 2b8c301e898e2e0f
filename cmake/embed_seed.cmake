# Turns the seed database files into a C++ source file: one entry per file, with its path
# relative to the seed root ("main/users/data.json") and its bytes, in lexical path order.
# Inputs: SEED_ROOT (the folder holding main/), OUTPUT (the .cpp to write).

file(GLOB_RECURSE seed_files LIST_DIRECTORIES false RELATIVE "${SEED_ROOT}" "${SEED_ROOT}/*")
list(SORT seed_files)

set(body "")
set(index 0)
foreach(relative IN LISTS seed_files)
  file(READ "${SEED_ROOT}/${relative}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char kFile${index}[] = {${bytes} 0};\n")
  list(APPEND entries "    {\"${relative}\", std::string_view(kFile${index}, ${size})},")
  math(EXPR index "${index} + 1")
endforeach()
list(JOIN entries "\n" entry_lines)
if(index EQUAL 0)
  set(table "std::span<const SeedFile> Files() { return {}; }")
else()
  set(table "const SeedFile kSeedFiles[] = {\n${entry_lines}\n};\nstd::span<const SeedFile> Files() { return kSeedFiles; }")
endif()

file(WRITE "${OUTPUT}.new" "// Generated from seed/ by cmake/embed_seed.cmake. Do not edit.
#include \"app/seed_tree.h\"

namespace kelvane::app {
namespace {
${body}
${table}
}  // namespace

std::span<const SeedFile> SeedFiles() { return Files(); }

}  // namespace kelvane::app
")
# Only touch the output when it changed, so that an unchanged seed does not rebuild.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.new" "${OUTPUT}")
file(REMOVE "${OUTPUT}.new")
