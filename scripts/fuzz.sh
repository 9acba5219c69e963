#!/usr/bin/env bash
# Runs every fuzz harness for SECONDS each (default 30) under ASan and UBSan,
# seeded from the shared fixtures, and reports executions, coverage and
# findings. Exits non-zero when any harness found a crash, a leak or a hang.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
scripts/deps.sh
cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j"$(nproc)" >/dev/null
fixtures=$(cd .. && pwd)/shared/fixtures
[ -d "$fixtures" ] || { echo "fuzz: the shared fixtures are missing: $fixtures" >&2; exit 1; }
work=build/fuzz/campaign
seeds=$work/seeds
[ -d "$seeds" ] || build/fuzz/fuzz/fuzz_make_seeds "$fixtures" "$seeds" >/dev/null

status=0
printf '%-10s %12s %8s %8s  %s\n' harness executions cov ft result
for h in walk extract stored inflate explode unshrink unreduce; do
  corpus=$work/corpus/$h
  findings=$work/findings/$h
  mkdir -p "$corpus" "$findings"
  # Regression inputs of earlier findings join the seeds.
  extra=()
  [ -d "fuzz/regressions/$h" ] && extra+=("fuzz/regressions/$h")
  log=$work/$h.log
  if build/fuzz/fuzz/fuzz_$h "$corpus" "$seeds/$h" "${extra[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=300000 \
      -artifact_prefix="$findings/" -print_final_stats=1 >"$log" 2>&1; then
    result=ok
  else
    result="FINDING (see $log and $findings)"
    status=1
  fi
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo "?")
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo "?")
  printf '%-10s %12s %8s %8s  %s\n' "$h" "$execs" "$cov" "$ft" "$result"
done
exit $status
