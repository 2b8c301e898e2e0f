#!/usr/bin/env bash
# Checks the lock contracts: compiles every translation unit of the program (src/, not the tests,
# the bench or the fuzz targets) with clang-19's thread-safety analysis, syntax only, and fails on
# every file where a guarded member is touched or an annotated function called without the
# lock it names (see src/base/mutex.h).
#
# The include paths and definitions of each file come from a CMake configure with clang++-19 in
# build-tsa/ (its compile_commands.json); nothing is built there. JOBS files are checked at a time
# (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-tsa
jobs=${JOBS:-2}

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DKELVANE_TESTS=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

# One command a line: the configured compile of each source under src/, with its output and
# compile-only options swapped for the analysis. The code generated at configure time (the seed
# tree) holds no locks and is left out.
python3 - "$build/compile_commands.json" "$PWD/src/" >"$build/thread-safety-commands" <<'EOF'
import json
import shlex
import sys

commands_file, source_root = sys.argv[1], sys.argv[2]
for entry in json.load(open(commands_file)):
    if not entry["file"].startswith(source_root):
        continue
    arguments = shlex.split(entry["command"])
    kept = []
    skip_next = False
    for argument in arguments:
        if skip_next:
            skip_next = False
        elif argument == "-o":
            skip_next = True
        elif argument != "-c":
            kept.append(argument)
    kept[1:1] = ["-fsyntax-only", "-Wthread-safety", "-Werror=thread-safety",
                 # g++ 12's std::stable_sort uses std::get_temporary_buffer, which C++23
                 # deprecates; clang reports that inside the library's own headers.
                 "-Wno-deprecated-declarations"]
    print(shlex.join(["cd", entry["directory"]]) + " && " + shlex.join(kept))
EOF

# First the analysis itself: a file of known faults, compiled like storage/table.cpp, must fail on
# each line marked "fault" and on no other, so that a check that lost its flags or its
# annotations cannot pass by finding nothing.
canary="$PWD/$build/thread-safety-canary.cpp"
cat >"$canary" <<'CANARY'
#include <cstddef>

#include "base/mutex.h"
#include "storage/table.h"

namespace canary {

struct Counter {
  kelvane::Mutex mutex;
  int value ABSL_GUARDED_BY(mutex) = 0;
};

void WriteWithoutLock(Counter& counter) {
  counter.value = 1;  // fault
}

void WriteAfterUnlock(Counter& counter) {
  kelvane::MutexLock lock(counter.mutex);
  counter.value = 2;
  lock.Unlock();
  counter.value = 3;  // fault
}

int WaitWithUnannotatedPredicate(Counter& counter, std::condition_variable& changed) {
  kelvane::MutexLock lock(counter.mutex);
  lock.Wait(changed, [&] { return counter.value > 0; });  // fault
  return counter.value;
}

std::size_t ReadTableWithoutLock(const kelvane::storage::Table& table) {
  return table.RowCountUnsafe();  // fault
}

void WriteTableUnderReadLock(kelvane::storage::Table& table) {
  kelvane::ReaderLock lock(table.mutex());
  table.MarkDirtyUnsafe();  // fault
}

void InsertUnderOwnLock(kelvane::storage::Table& table) {
  kelvane::WriterLock lock(table.mutex());
  (void)table.Insert(kelvane::value::Row());  // fault
}

}  // namespace canary
CANARY
canary_command=$(grep -F "/src/storage/table.cpp" "$build/thread-safety-commands")
canary_command=${canary_command//"$PWD/src/storage/table.cpp"/"$canary"}
canary_output=$(eval "$canary_command" 2>&1 || true)
expected=$(grep -n '// fault$' "$canary" | cut -d: -f1 | sort -n | tr '\n' ' ')
found=$(grep -oE "thread-safety-canary\.cpp:[0-9]+:[0-9]+: error: .*Wthread-safety" <<<"$canary_output" |
  cut -d: -f2 | sort -nu | tr '\n' ' ')
if [[ "$found" != "$expected" ]]; then
  echo "$canary_output" >&2
  echo "The lock analysis does not work: the faults of $canary are reported on lines" \
    "[${found}] instead of [${expected}]" >&2
  exit 1
fi

count=$(wc -l <"$build/thread-safety-commands")
echo "Checking the lock contracts of $count files with clang-19 -Wthread-safety"
# Every file is checked, so that one run shows every fault; each file's messages are printed in
# one piece. xargs exits non-zero when some command did.
tr '\n' '\0' <"$build/thread-safety-commands" |
  xargs -0 -n 1 -P "$jobs" bash -c 'output=$(eval "$1" 2>&1); status=$?; printf "%s" "${output:+$output$'"'"'\n'"'"'}"; exit $((status != 0))' check ||
  { echo "Lock contracts broken: see the messages above" >&2; exit 1; }
echo "Lock contracts hold"
