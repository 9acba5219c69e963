#!/usr/bin/env bash
# Runs every fuzz harness for SECONDS each (default 30) under ASan and UBSan,
# seeded from the shared fixtures, and reports executions, coverage and
# findings. JOBS harnesses run side by side (default 1); a long campaign on a
# small machine runs several at once so it ends within the working day.
# Names after JOBS pick harnesses (default: all seven).
# Exits non-zero when any harness found a crash, a leak or a hang.
#   scripts/fuzz.sh [SECONDS [JOBS [HARNESS...]]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
jobs=${2:-1}
harnesses=(extract walk inflate explode unshrink unreduce stored)
[ $# -gt 2 ] && harnesses=("${@:3}")
scripts/deps.sh
cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j"$(nproc)" >/dev/null
fixtures=$(cd .. && pwd)/shared/fixtures
[ -d "$fixtures" ] || { echo "fuzz: the shared fixtures are missing: $fixtures" >&2; exit 1; }
work=build/fuzz/campaign
seeds=$work/seeds
rm -rf "$seeds"
build/fuzz/fuzz/fuzz_make_seeds "$fixtures" "$seeds" >/dev/null

# One harness: its log in $work/H.log, its one-line verdict in $work/H.result.
run_harness() {
  local h=$1 corpus=$work/corpus/$1 findings=$work/findings/$1 log=$work/$1.log
  mkdir -p "$corpus" "$findings"
  # Regression inputs of earlier findings join the seeds.
  local extra=()
  [ -d "fuzz/regressions/$h" ] && extra+=("fuzz/regressions/$h")
  local result=ok
  build/fuzz/fuzz/fuzz_$h "$corpus" "$seeds/$h" "${extra[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=300000 \
      -artifact_prefix="$findings/" -print_final_stats=1 >"$log" 2>&1 \
    || result="FINDING (see $log and $findings)"
  local execs cov ft
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo "?")
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo "?")
  printf '%-10s %12s %8s %8s  %s\n' "$h" "$execs" "$cov" "$ft" "$result" >"$work/$h.result"
}
export -f run_harness
export work seeds seconds

for h in "${harnesses[@]}"; do
  [ -x "build/fuzz/fuzz/fuzz_$h" ] || { echo "fuzz: no harness named $h" >&2; exit 2; }
  rm -f "$work/$h.result"
done
printf '%s\n' "${harnesses[@]}" | xargs -P "$jobs" -I{} bash -c 'run_harness {}'

status=0
printf '%-10s %12s %8s %8s  %s\n' harness executions cov ft result
for h in "${harnesses[@]}"; do
  cat "$work/$h.result"
  grep -q FINDING "$work/$h.result" && status=1
done
exit $status
