#!/usr/bin/env bash
# Reduce benchmark: a corpus of at least 30 MB (C headers, Python sources and
# shared libraries of this machine, in a fixed order) is reduced with factors
# 1 and 4 by our compressor (kiv-reduce) and extracted by kiv-unzip to
# /dev/shm, several times. Prints the median wall time, MB/s of output
# (10^6 bytes), the median CPU time (user + sys) with the MB/s it gives (the
# figure to trust when the machine is shared and busy) and the peak memory.
# No peer decodes Reduce here (Debian's unzip is built without it, 7-Zip lacks
# it); the reference figure is about 75-80 MB/s.
#   bench/reduce.sh [BUILD_DIR] [RUNS]     (default build/native, 7 runs)
set -euo pipefail
. "$(dirname "$0")/corpus.sh"

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/native}
RUNS=${2:-7}
WORK=$ROOT/build/bench
OUT=/dev/shm/kiv-bench-reduce.$$
CORPUS=$WORK/reduce-corpus.bin
MIN_BYTES=$((30 * 1000 * 1000))

for tool in kiv-reduce kiv-unzip; do
    [ -x "$BUILD/tools/$tool" ] || { echo "missing $BUILD/tools/$tool (build it first)" >&2; exit 1; }
done
mkdir -p "$WORK"
trap 'rm -f "$OUT" "$OUT.time"' EXIT

# The corpus: text and machine code, about two thirds text.
make_corpus "$CORPUS" "$MIN_BYTES" 20000000 8000000 12000000
SIZE=$(stat -c %s "$CORPUS")

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

printf '%-10s %12s %12s %10s %10s %10s %10s %10s\n' archive "in bytes" "zip bytes" "wall s" "MB/s" "cpu s" "cpu MB/s" "peak KB"
for factor in 1 4; do
    ZIP=$WORK/reduce$factor.zip
    if [ ! -s "$ZIP" ] || [ "$ZIP" -ot "$CORPUS" ]; then
        "$BUILD/tools/kiv-reduce" -$factor "$ZIP" "$CORPUS"
    fi
    walls=() cpus=() peaks=()
    for ((i = 0; i < RUNS; i++)); do
        rm -f "$OUT"
        start=$(date +%s%N)
        /usr/bin/time -o "$OUT.time" -f '%U %S %M' "$BUILD/tools/kiv-unzip" --entry 0 --out "$OUT" "$ZIP" > /dev/null
        end=$(date +%s%N)
        read -r user sys peak < "$OUT.time"
        walls+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", (b - a) / 1e9}')")
        cpus+=("$(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}')")
        peaks+=("$peak")
    done
    cmp -s "$OUT" "$CORPUS" || { echo "reduce$factor: extracted content differs" >&2; exit 1; }
    wall=$(printf '%s\n' "${walls[@]}" | median)
    cpu=$(printf '%s\n' "${cpus[@]}" | median)
    peak=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)
    mbs=$(awk -v n="$SIZE" -v t="$wall" 'BEGIN {printf "%.1f", (t > 0) ? n / t / 1e6 : 0}')
    cpumbs=$(awk -v n="$SIZE" -v t="$cpu" 'BEGIN {printf "%.1f", (t > 0) ? n / t / 1e6 : 0}')
    printf '%-10s %12d %12d %10s %10s %10s %10s %10s\n' "reduce$factor" "$SIZE" "$(stat -c %s "$ZIP")" "$wall" "$mbs" "$cpu" "$cpumbs" "$peak"
done
