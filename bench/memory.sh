#!/usr/bin/env bash
# Peak memory of whole-archive extraction: kiv-unzip against Info-ZIP unzip on
#   - an archive of 1 GiB of output (four deflated entries of 256 MiB each,
#     highly compressible: the engine's fixed buffers must be all it needs),
#   - an archive of 100,000 small entries (nothing kept per entry may grow).
# Peak resident memory is read by bench/peak-rss (built with kiv-unzip) from
# /proc while each command is stopped at its exit: exact, where /usr/bin/time's
# figure (the kernel's per-CPU batched counters) can be 150 KiB off either way
# in one run. The median of RUNS alternated runs is reported: the true peak
# still moves by some 50 KiB with where the loader happens to place the shared
# libraries (the kernel maps their pages in aligned 64 KiB groups). Everything
# is written under /dev/shm and removed on exit; free space is checked first.
# Fails (status 1) when kiv-unzip's peak passes its bound: the peak of the
# same binary extracting an empty archive plus MAX_EXTRA_KIB (default 8 MiB;
# the extraction keeps no list of the entries, only of links and Unix folders).
#   bench/memory.sh [BUILD_DIR] [RUNS]   (default build/native, 5 runs)
# BEFORE=DIR adds DIR/tools/kiv-unzip (another build, say of an older commit)
# to the same alternated runs, as "before".
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/native}
KIV=$BUILD/tools/kiv-unzip
PEAK=$BUILD/bench/peak-rss
RUNS=${2:-5}
WORK=/dev/shm/kiv-bench-memory.$$
MAX_EXTRA_KIB=${MAX_EXTRA_KIB:-8192}
NEED_KIB=$((3 * 1024 * 1024))   # 1 GiB of output, the archives, 100,000 small files
BEFORE_KIV=${BEFORE:+$BEFORE/tools/kiv-unzip}

[ -f "$BUILD/CMakeCache.txt" ] || { echo "$BUILD is not a build folder (cmake --preset native)" >&2; exit 1; }
cmake --build "$BUILD" --target kiv-unzip peak-rss >/dev/null
[ -z "$BEFORE_KIV" ] || [ -x "$BEFORE_KIV" ] || { echo "missing $BEFORE_KIV" >&2; exit 1; }
for tool in unzip python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps.sh installs it)" >&2; exit 1; }
done
FREE_KIB=$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')
if [ "$FREE_KIB" -lt "$NEED_KIB" ]; then
    echo "/dev/shm has $((FREE_KIB / 1024)) MiB free; need $((NEED_KIB / 1024)) MiB" >&2
    exit 1
fi
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT

# The archives, written by Python's zipfile (zlib's deflate).
python3 - "$WORK" <<'EOF'
import sys, zipfile
work = sys.argv[1]
chunk = 1 << 20
line = b"KIV Velkor: a line that repeats, so that deflate has long matches.\n"
text = (line * (chunk // len(line) + 1))[:chunk]
with zipfile.ZipFile(f"{work}/big.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i, block in enumerate([bytes(chunk), text, bytes(chunk), text]):
        with z.open(f"big{i}.bin", "w", force_zip64=False) as f:
            for _ in range(256):
                f.write(block)
with zipfile.ZipFile(f"{work}/many.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(100000):
        z.writestr(f"d{i // 1000:03d}/f{i:06d}.txt", f"entry {i}\n" * (1 + i % 20))
with zipfile.ZipFile(f"{work}/empty.zip", "w") as z:
    z.writestr("e.txt", b"")
EOF

# Prints the peak KiB and seconds of one command; output files are removed after.
peak() {
    local out=$WORK/out
    rm -rf "$out"
    mkdir -p "$out"
    "$PEAK" "$WORK/time" "$@" > /dev/null 2>&1 || {
        echo "failed: $*" >&2
        rm -rf "$out"
        return 1
    }
    rm -rf "$out"
    cat "$WORK/time"
}

# Median of a column of numbers on stdin.
median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

BASE=$(for _ in $(seq "$RUNS"); do peak "$KIV" -q -d "$WORK/out" "$WORK/empty.zip" | cut -d' ' -f1; done | median)
printf '%-34s %-10s %12s %9s\n' archive tool "peak KiB" seconds
printf '%-34s %-10s %12s %9s\n' "one empty entry (baseline)" kiv-unzip "$BASE" -
status=0
for spec in "big.zip:1 GiB output, 4 deflated entries" "many.zip:100,000 small entries"; do
    IFS=: read -r file label <<< "$spec"
    : > "$WORK/kiv" && : > "$WORK/iz" && : > "$WORK/before"
    for _ in $(seq "$RUNS"); do
        peak "$KIV" -q -d "$WORK/out" "$WORK/$file" >> "$WORK/kiv"
        peak unzip -q -o "$WORK/$file" -d "$WORK/out" >> "$WORK/iz"
        [ -z "$BEFORE_KIV" ] || peak "$BEFORE_KIV" -q -d "$WORK/out" "$WORK/$file" >> "$WORK/before"
    done
    kiv=$(cut -d' ' -f1 "$WORK/kiv" | median); kivs=$(cut -d' ' -f2 "$WORK/kiv" | median)
    iz=$(cut -d' ' -f1 "$WORK/iz" | median); izs=$(cut -d' ' -f2 "$WORK/iz" | median)
    printf '%-34s %-10s %12s %9s\n' "$label" kiv-unzip "$kiv" "$kivs"
    printf '%-34s %-10s %12s %9s\n' "" unzip "$iz" "$izs"
    if [ -n "$BEFORE_KIV" ]; then
        printf '%-34s %-10s %12s %9s\n' "" before "$(cut -d' ' -f1 "$WORK/before" | median)" \
            "$(cut -d' ' -f2 "$WORK/before" | median)"
    fi
    if [ "$kiv" -gt $((BASE + MAX_EXTRA_KIB)) ]; then
        echo "kiv-unzip peaked at $kiv KiB on $file: more than $BASE + $MAX_EXTRA_KIB KiB" >&2
        status=1
    fi
done
exit $status
