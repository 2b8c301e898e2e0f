#!/usr/bin/env bash
# Profiles Kelvane's side of chosen benchmark phases with perf: runs kelvane_bench in the
# background, and while each chosen phase runs (told by its progress line) records the process
# for a few seconds; at the end it prints each phase's top functions by self time. (On a virtual
# machine without hardware counters perf samples the cpu-clock instead, which gives the same
# shares of time.)
#
#   bench/profile.sh [BENCH_ROWS] [seconds per phase]
#
# Needs `perf` (Debian's linux-perf) with `perf stat -e instructions true` working; it is a
# developer tool, not installed by scripts/install-deps.sh. Output goes to build/profile/.
set -euo pipefail

rows=${1:-1000000}
seconds=${2:-10}
bin=${BENCH_BIN:-build/kelvane_bench}
out=build/profile
mkdir -p "$out"
rm -f "$out"/*.data "$out"/*.txt

# Progress line that starts a phase -> name of its profile.
phases=(
  "load: Kelvane USE|load"
  "3 point selects|point"
  "6 join: inner|join"
  "5 updates|update"
  "5 deletes|delete"
)

BENCH_ROWS=$rows BENCH_WORKLOADS=${BENCH_WORKLOADS:-point,join,update} BENCH_SERVER_SECONDS=1 \
  "$bin" >"$out/table.txt" 2>"$out/progress.txt" &
pid=$!

for phase in "${phases[@]}"; do
  line=${phase%%|*}
  name=${phase##*|}
  until grep -q -- "$line" "$out/progress.txt" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null; then break 2; fi
    sleep 0.2
  done
  echo "profiling $name for ${seconds}s"
  perf record -q -F 499 -g --call-graph dwarf,32768 -p "$pid" -o "$out/$name.data" \
    -- sleep "$seconds" >/dev/null 2>&1 || true
done
wait "$pid"

for phase in "${phases[@]}"; do
  name=${phase##*|}
  [[ -f "$out/$name.data" ]] || continue
  perf report -q -i "$out/$name.data" --no-children -F overhead,sym --percent-limit 1.5 \
    --stdio -g none 2>/dev/null | sed 's/[[:space:]]*$//' >"$out/$name.txt"
  echo "== $name"
  head -25 "$out/$name.txt"
done
