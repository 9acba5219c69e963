#!/usr/bin/env bash
# Reinstallation benchmark: extraction over an existing tree against
# extraction into an empty folder. Builds (once) a corpus from this machine's
# files into build/bench/reinstall (tree.zip: about 9,000 files, zip -6),
# then measures in one run, on the disk that holds the build folder (a real
# file system: tmpfs has no write-back, so it would hide what is measured):
#   kiv-unzip -d into an empty folder, kiv-unzip -d over that tree,
#   Info-ZIP unzip -o into an empty folder, unzip -o over its own tree,
# medians of RUNS alternated rounds (wall, and user + system CPU time).
# Each tree is replaced right after it was written, as when extracting over
# one's own earlier output; SYNC=1 writes every dirty page out before each run
# instead, as when reinstalling long after an installation (every tool then
# pays for freeing the old files' blocks, which is slow on a disk mounted
# with "discard").
# Fails unless kiv-unzip over its tree takes at most 1.1 times its time into
# an empty folder and no longer than unzip -o over its own tree.
#   bench/reinstall.sh [RUNS]   (default 5; BUILD=dir to use another build)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-5}
WORK=$ROOT/build/bench/reinstall
BUILD=${BUILD:-$ROOT/build/bench/release}
OUT=$WORK/out.$$
mkdir -p "$WORK"
trap 'rm -rf "$OUT" "$WORK/list.tmp"' EXIT

for tool in zip unzip; do
    command -v $tool >/dev/null || { echo "missing $tool (scripts/deps.sh installs it)" >&2; exit 1; }
done

# ------------------------------------------------------------------ build
if [ ! -x "$BUILD/tools/kiv-unzip" ] || [ -n "${REBUILD:-}" ]; then
    cmake --preset native -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$BUILD" -j2 --target kiv-unzip >/dev/null

# ------------------------------------------------------------------ corpus
# About 9,000 files under 200 KB from this machine's headers and documents,
# in a fixed order, so the corpus is the same from run to run on one machine.
if [ ! -s "$WORK/tree.zip" ]; then
    echo "corpus: tree.zip (about 9,000 files)" >&2
    rm -rf "$WORK/tree"
    mkdir -p "$WORK/tree"
    find /usr/include /usr/share/doc -type f -size +0 -size -200k -readable 2>/dev/null |
        LC_ALL=C sort | head -n 9000 > "$WORK/list.tmp" || true
    tar -cf - --no-recursion -T "$WORK/list.tmp" 2>/dev/null | tar -xf - -C "$WORK/tree" 2>/dev/null || true
    (cd "$WORK/tree" && zip -6 -q -r ../tree.zip .)
    rm -rf "$WORK/tree"
fi
ARCHIVE=$WORK/tree.zip

# ------------------------------------------------------------------ runs
timed() {   # COMMAND... -> "wall cpu" of one run
    [ -z "${SYNC:-}" ] || sync
    /usr/bin/time -f '%e %U %S' -o "$OUT.time" "$@" >/dev/null 2>"$OUT.err" ||
        { echo "failed: $* : $(head -c 300 "$OUT.err")" >&2; exit 1; }
    awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$OUT.time"
}

median() { LC_ALL=C sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

CASES=(kiv-empty kiv-over unzip-empty unzip-over)
declare -A wall=() cpu=()
mkdir -p "$OUT"
for ((r = 0; r < RUNS; r++)); do
    for c in "${CASES[@]}"; do
        case $c in
            kiv-empty) rm -rf "$OUT/kiv"; cmd=("$BUILD/tools/kiv-unzip" -q -d "$OUT/kiv" "$ARCHIVE") ;;
            kiv-over) cmd=("$BUILD/tools/kiv-unzip" -q -d "$OUT/kiv" "$ARCHIVE") ;;
            unzip-empty) rm -rf "$OUT/unzip"; cmd=(unzip -o -qq "$ARCHIVE" -d "$OUT/unzip") ;;
            unzip-over) cmd=(unzip -o -qq "$ARCHIVE" -d "$OUT/unzip") ;;
        esac
        read -r w u < <(timed "${cmd[@]}")
        wall[$c]+="$w "
        cpu[$c]+="$u "
    done
done
rm -f "$OUT.time" "$OUT.err"

entries=$(unzip -Z1 "$ARCHIVE" | wc -l)
echo "== extraction of tree.zip ($entries entries) on $(df -T "$WORK" | awk 'NR == 2 { print $2 }')${SYNC:+, synced before each run}, medians of $RUNS alternated rounds"
printf '%-12s %8s %8s\n' case wall_s cpu_s
declare -A mw=() mc=()
for c in "${CASES[@]}"; do
    mw[$c]=$(echo ${wall[$c]} | tr ' ' '\n' | median)
    mc[$c]=$(echo ${cpu[$c]} | tr ' ' '\n' | median)
    printf '%-12s %8s %8s\n' "$c" "${mw[$c]}" "${mc[$c]}"
done
ratio=$(echo "${mw[kiv-over]} / ${mw[kiv-empty]}" | bc -l)
versus=$(echo "${mw[kiv-over]} / ${mw[unzip-over]}" | bc -l)
printf 'kiv-unzip over its tree / into an empty folder: %.2f (bound 1.10)\n' "$ratio"
printf 'kiv-unzip over its tree / unzip -o over its own: %.2f (bound 1.00)\n' "$versus"
if (( $(echo "$ratio > 1.10 || $versus > 1.00" | bc -l) )); then
    echo "FAIL: extraction over an existing tree is too slow" >&2
    exit 1
fi
echo "ok"
