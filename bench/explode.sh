#!/usr/bin/env bash
# Explode benchmark: a corpus of about 100 MB (C headers, Python sources and
# shared libraries of this machine, in a fixed order) is imploded by our
# compressor (kiv-implode) in each of the four variants, one entry per
# archive; then, in one run, kiv-unzip -t, Info-ZIP unzip -t and 7z t test
# each archive, alternated, RUNS times (their temporary output on /dev/shm).
# Prints per tool the median wall time and MB/s of output (10^6 bytes), the
# median CPU time (user + sys) with the MB/s it gives (the figure to trust
# when the machine is shared and busy) and the peak memory.
#   bench/explode.sh [RUNS]       (default 7; BUILD=dir to use another build)
set -euo pipefail
. "$(dirname "$0")/corpus.sh"

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-7}
BUILD=${BUILD:-$ROOT/build/bench/release}
WORK=$ROOT/build/bench/explode
CORPUS=$WORK/corpus.bin
MIN_BYTES=$((30 * 1000 * 1000))
TMP=/dev/shm/kiv-bench-explode.$$
mkdir -p "$WORK" "$TMP"
trap 'rm -rf "$TMP"' EXIT

for tool in unzip 7z; do
    command -v $tool >/dev/null || { echo "missing $tool (scripts/deps.sh installs it)" >&2; exit 1; }
done

# ------------------------------------------------------------------ build
if [ ! -x "$BUILD/tools/kiv-unzip" ] || [ ! -x "$BUILD/tools/kiv-implode" ] || [ -n "${REBUILD:-}" ]; then
    cmake --preset native -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$BUILD" -j2 --target kiv-unzip kiv-implode >/dev/null

# ------------------------------------------------------------------ corpus
# Text and machine code, about two thirds text.
make_corpus "$CORPUS" "$MIN_BYTES" 55000000 15000000 35000000
SIZE=$(stat -c %s "$CORPUS")

# ------------------------------------------------------------------ archives
# variant name, kiv-implode options, flag bits
VARIANTS=("8k3t:-8" "4k3t:-4" "8k2t:-8 --raw-literals" "4k2t:-4 --raw-literals")
for v in "${VARIANTS[@]}"; do
    name=${v%%:*}
    zip=$WORK/implode-$name.zip
    if [ ! -s "$zip" ] || [ "$zip" -ot "$CORPUS" ] || [ "$zip" -ot "$BUILD/tools/kiv-implode" ]; then
        # shellcheck disable=SC2086
        (cd "$WORK" && "$BUILD/tools/kiv-implode" ${v#*:} "$zip" corpus.bin)
        # Our archives must be good for the peers before they are timed.
        unzip -tqq "$zip" >/dev/null || { echo "unzip rejects $zip" >&2; exit 1; }
    fi
    # And ours must give the corpus back.
    rm -f "$TMP/out"
    "$BUILD/tools/kiv-unzip" --entry 0 --out "$TMP/out" "$zip" >/dev/null
    cmp -s "$TMP/out" "$CORPUS" || { echo "$name: kiv-unzip's output differs from the corpus" >&2; exit 1; }
    rm -f "$TMP/out"
done

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# run TOOL ZIP -> "wall cpu peakKB"
run() {
    local start end user sys peak
    start=$(date +%s%N)
    case $1 in
    kiv) TMPDIR=$TMP /usr/bin/time -o "$TMP/time" -f '%U %S %M' "$BUILD/tools/kiv-unzip" -t -q "$2" >/dev/null ;;
    unzip) /usr/bin/time -o "$TMP/time" -f '%U %S %M' unzip -tqq "$2" >/dev/null ;;
    7z) /usr/bin/time -o "$TMP/time" -f '%U %S %M' 7z t -bd "$2" >/dev/null ;;
    esac
    end=$(date +%s%N)
    read -r user sys peak < "$TMP/time"
    awk -v a="$start" -v b="$end" -v u="$user" -v s="$sys" -v p="$peak" \
        'BEGIN {printf "%.4f %.2f %d\n", (b - a) / 1e9, u + s, p}'
}

TOOLS=(kiv unzip 7z)
echo "corpus: $SIZE bytes; $RUNS alternated runs per tool; MB/s of output (10^6 bytes)"
printf '%-6s %-6s %11s %8s %8s %8s %9s %8s\n' variant tool "zip bytes" "wall s" "MB/s" "cpu s" "cpu MB/s" "peak KB"
for v in "${VARIANTS[@]}"; do
    name=${v%%:*}
    zip=$WORK/implode-$name.zip
    declare -A walls=() cpus=() peaks=()
    for ((i = 0; i < RUNS; i++)); do
        for tool in "${TOOLS[@]}"; do
            read -r wall cpu peak < <(run "$tool" "$zip")
            walls[$tool]+="$wall "
            cpus[$tool]+="$cpu "
            peaks[$tool]+="$peak "
        done
    done
    for tool in "${TOOLS[@]}"; do
        wall=$(printf '%s\n' ${walls[$tool]} | median)
        cpu=$(printf '%s\n' ${cpus[$tool]} | median)
        peak=$(printf '%s\n' ${peaks[$tool]} | sort -n | tail -1)
        printf '%-6s %-6s %11d %8s %8.1f %8s %9.1f %8s\n' "$name" "$tool" "$(stat -c %s "$zip")" "$wall" \
            "$(awk -v n="$SIZE" -v t="$wall" 'BEGIN {print (t > 0) ? n / t / 1e6 : 0}')" "$cpu" \
            "$(awk -v n="$SIZE" -v t="$cpu" 'BEGIN {print (t > 0) ? n / t / 1e6 : 0}')" "$peak"
    done
    unset walls cpus peaks
done
