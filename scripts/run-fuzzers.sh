#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang-19 in build-fuzz/ and runs each for
# FUZZ_SECONDS seconds (default 60), starting from its seed corpus and dictionary. Inputs found
# on the way are kept in build-fuzz/corpus/<target>, crashing inputs in build-fuzz/crashes/.
# Stops at the first target that finds a crash, with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=build-fuzz

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"

# target name, corpus folder under fuzz/corpus, dictionary
targets=(
  "sql_fuzzer sql sql.dict"
  "request_framer_fuzzer request_framer json.dict"
  "row_reader_fuzzer row_reader json.dict"
  "login_request_fuzzer login_request json.dict"
  "parameter_binding_fuzzer parameter_binding json.dict"
)
mkdir -p "$build/crashes"
for entry in "${targets[@]}"; do
  read -r target corpus dict <<<"$entry"
  mkdir -p "$build/corpus/$corpus"
  echo "Fuzzing $target for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
    -rss_limit_mb=2048 -dict="fuzz/$dict" -artifact_prefix="$build/crashes/$target-" \
    "$build/corpus/$corpus" "fuzz/corpus/$corpus"
done
