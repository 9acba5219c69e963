#!/usr/bin/env bash
# Shrink benchmark: a corpus of about 105 MB (C headers, Python sources and
# shared libraries of this machine, in a fixed order) is shrunk by our
# compressor (kiv-shrink) into one entry, and the archive (over 30 MB) is
# tested by kiv-unzip -t, Info-ZIP unzip -t and 7-Zip's 7z t, the three
# alternated run by run. Prints per decoder the median wall time and MB/s of
# output (10^6 bytes) by it, the median CPU time (user + sys) and MB/s by
# that (steadier when other work shares the machine), the median user time
# alone (kiv-unzip's system time is mostly its output writes), and the peak
# memory.
# kiv-unzip -t writes each entry to a temporary file, here on /dev/shm; the
# peers only decode.
#   bench/shrink.sh [BUILD_DIR] [RUNS]     (default build/native, 7 runs)
set -euo pipefail
. "$(dirname "$0")/corpus.sh"

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/native}
RUNS=${2:-7}
WORK=$ROOT/build/bench
CORPUS=$WORK/shrink-corpus.bin
ZIP=$WORK/shrink.zip
MIN_ZIP_BYTES=$((30 * 1000 * 1000))
TIMES=/dev/shm/kiv-bench-shrink.$$
SCRATCH=/dev/shm/kiv-bench-shrink-tmp.$$

for tool in kiv-shrink kiv-unzip; do
    [ -x "$BUILD/tools/$tool" ] || { echo "missing $BUILD/tools/$tool (build it first)" >&2; exit 1; }
done
for peer in unzip 7z; do
    command -v "$peer" > /dev/null || { echo "missing $peer (scripts/deps.sh installs it)" >&2; exit 1; }
done
mkdir -p "$WORK" "$SCRATCH"
trap 'rm -rf "$TIMES" "$SCRATCH"' EXIT

make_corpus "$CORPUS" 100000000 60000000 20000000 25000000
if [ ! -s "$ZIP" ] || [ "$ZIP" -ot "$CORPUS" ] || [ "$ZIP" -ot "$BUILD/tools/kiv-shrink" ]; then
    "$BUILD/tools/kiv-shrink" -v "$ZIP" "$CORPUS"
fi
SIZE=$(stat -c %s "$CORPUS")
ZIPSIZE=$(stat -c %s "$ZIP")
if [ "$ZIPSIZE" -lt "$MIN_ZIP_BYTES" ]; then
    echo "archive is only $ZIPSIZE bytes; need $MIN_ZIP_BYTES" >&2
    exit 1
fi

# The same content from every decoder before anything is timed.
TMPDIR=$SCRATCH "$BUILD/tools/kiv-unzip" --entry 0 --out "$SCRATCH/out" "$ZIP" > /dev/null
cmp -s "$SCRATCH/out" "$CORPUS" || { echo "kiv-unzip: extracted content differs" >&2; exit 1; }
rm -f "$SCRATCH/out"
unzip -p "$ZIP" | cmp -s - "$CORPUS" || { echo "unzip: extracted content differs" >&2; exit 1; }
7z x -so "$ZIP" 2> /dev/null | cmp -s - "$CORPUS" || { echo "7z: extracted content differs" >&2; exit 1; }

decoders=(kiv-unzip unzip 7z)
command_of() {  # command_of DECODER: sets cmd to its test of the archive
    case "$1" in
    kiv-unzip) cmd=(env TMPDIR="$SCRATCH" "$BUILD/tools/kiv-unzip" -q -t "$ZIP") ;;
    unzip) cmd=(unzip -qq -t "$ZIP") ;;
    7z) cmd=(7z t -bd -bso0 -bsp0 "$ZIP") ;;
    esac
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

declare -A walls cpus users peaks
for ((i = 0; i < RUNS; i++)); do
    for d in "${decoders[@]}"; do
        start=$(date +%s%N)
        command_of "$d"
        /usr/bin/time -o "$TIMES" -f '%U %S %M' "${cmd[@]}" > /dev/null ||
            { echo "$d failed on $ZIP" >&2; exit 1; }
        end=$(date +%s%N)
        read -r user sys peak < "$TIMES"
        walls[$d]+="$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", (b - a) / 1e9}') "
        cpus[$d]+="$(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}') "
        users[$d]+="$user "
        peaks[$d]+="$peak "
    done
done

echo "corpus $SIZE bytes, archive $ZIPSIZE bytes (one shrunk entry), $RUNS alternated runs"
printf '%-10s %10s %10s %10s %10s %10s %10s\n' decoder "wall s" "MB/s" "cpu s" "MB/s cpu" "user s" "peak KB"
for d in "${decoders[@]}"; do
    wall=$(tr ' ' '\n' <<< "${walls[$d]}" | grep . | median)
    cpu=$(tr ' ' '\n' <<< "${cpus[$d]}" | grep . | median)
    user=$(tr ' ' '\n' <<< "${users[$d]}" | grep . | median)
    peak=$(tr ' ' '\n' <<< "${peaks[$d]}" | grep . | sort -n | tail -1)
    printf '%-10s %10s %10.1f %10s %10.1f %10s %10s\n' "$d" "$wall" "$(awk -v s="$SIZE" -v w="$wall" 'BEGIN {print s / 1e6 / w}')" \
        "$cpu" "$(awk -v s="$SIZE" -v c="$cpu" 'BEGIN {print s / 1e6 / c}')" "$user" "$peak"
done
