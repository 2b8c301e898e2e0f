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

count=$(wc -l <"$build/thread-safety-commands")
echo "Checking the lock contracts of $count files with clang-19 -Wthread-safety"
# Every file is checked, so that one run shows every fault; each file's messages are printed in
# one piece. xargs exits non-zero when some command did.
tr '\n' '\0' <"$build/thread-safety-commands" |
  xargs -0 -n 1 -P "$jobs" bash -c 'output=$(eval "$1" 2>&1); status=$?; printf "%s" "${output:+$output$'"'"'\n'"'"'}"; exit $((status != 0))' check ||
  { echo "Lock contracts broken: see the messages above" >&2; exit 1; }
echo "Lock contracts hold"
