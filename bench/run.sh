#!/usr/bin/env bash
# Deflate benchmark. Builds (once) a corpus from this machine's files into
# build/bench/deflate, zipped with Info-ZIP zip -6:
#   big.zip    one entry of about 100 MB (a tar of text and binaries)
#   mixed.zip  a tree of about 150 MB in about 15,000 files
#   small.zip  20,000 files of 1 to 8 KB
# then measures in one run, on a tmpfs folder (/dev/shm):
#   1. whole-archive extraction by kiv-unzip -d, Info-ZIP unzip -o -qq, 7z x
#      and bsdtar -xf: medians of RUNS alternated runs (wall and CPU time),
#      MB/s of output (10^6 bytes), ratios to bsdtar and unzip, peak memory;
#   2. the decoding core on big.zip's entry against zlib's inflate fed 2 KB
#      in / 32 KB out and libdeflate, with and without CRC (bench/inflate_core);
#   3. instructions per output byte under callgrind, on a 16 MB entry.
#   bench/run.sh [RUNS]        (default 5; BUILD=dir to use another build)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-5}
WORK=$ROOT/build/bench/deflate
BUILD=${BUILD:-$ROOT/build/bench/release}
OUT=/dev/shm/kiv-bench-deflate.$$
mkdir -p "$WORK"
trap 'rm -rf "$OUT" "$OUT.time" "$OUT.err" "$OUT.cg" "$OUT.cgerr" "$WORK/list.tmp"' EXIT

for tool in zip unzip 7z bsdtar valgrind python3; do
    command -v $tool >/dev/null || { echo "missing $tool (scripts/deps.sh installs it)" >&2; exit 1; }
done

# ------------------------------------------------------------------ build
if [ ! -x "$BUILD/tools/kiv-unzip" ] || [ ! -x "$BUILD/bench/inflate_core" ] || [ -n "${REBUILD:-}" ]; then
    cmake --preset native -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$BUILD" -j2 --target kiv-unzip inflate_core >/dev/null

# ------------------------------------------------------------------ corpus
# (awk and head end pipelines early: their status is not a failure.)
# Files in a fixed pseudo-random order (by a hash of the path), so the corpus
# is the same from run to run on one machine.
list_files() {   # DIRS... -> "size path" lines, hashed order
    find "$@" -type f -size +0 -readable -printf '%s %p\n' 2>/dev/null |
        awk '{ h = 0; for (i = 1; i <= length($2); i++) h = (h * 31 + index("abcdefghijklmnopqrstuvwxyz0123456789._-/", substr($2, i, 1))) % 1000003; print h, $0 }' |
        LC_ALL=C sort -n | cut -d' ' -f2-
}

if [ ! -s "$WORK/big.zip" ]; then
    echo "corpus: big.zip (a tar of text and binaries, about 100 MB)" >&2
    {
        list_files /usr/include /usr/share/doc /usr/lib/python3* | awk '$1 < 2000000 { s += $1; if (s > 60e6) exit; print $2 }' || true
        list_files /usr/lib/x86_64-linux-gnu /usr/bin | awk '$1 < 8000000 { s += $1; if (s > 40e6) exit; print $2 }' || true
    } > "$WORK/list.tmp"
    tar -cf "$WORK/big.tar" --no-recursion -T "$WORK/list.tmp" 2>/dev/null || true
    rm -f "$WORK/big.zip"
    (cd "$WORK" && zip -6 -q big.zip big.tar && rm -f big.tar)
fi

if [ ! -s "$WORK/mixed.zip" ]; then
    echo "corpus: mixed.zip (about 150 MB in about 15,000 files)" >&2
    rm -rf "$WORK/tree"
    mkdir -p "$WORK/tree"
    # 14,900 files under 100 KB, then larger ones (1 to 8 MB) up to 150 MB.
    list_files /usr/include /usr/share /usr/lib/python3* /usr/lib/x86_64-linux-gnu |
        awk '$1 < 100000 { n++; if (n > 14900) exit; print }' > "$WORK/list.tmp" || true
    small_bytes=$(awk '{ s += $1 } END { print s }' "$WORK/list.tmp")
    list_files /usr/lib/x86_64-linux-gnu /usr/lib/python3* /usr/share |
        awk -v left=$((150000000 - small_bytes)) '$1 >= 1000000 && $1 < 8000000 { s += $1; if (s > left) exit; print }' \
        >> "$WORK/list.tmp" || true
    cut -d' ' -f2- "$WORK/list.tmp" | LC_ALL=C sort -u > "$WORK/list.tmp.2" && mv "$WORK/list.tmp.2" "$WORK/list.tmp"
    tar -cf - --no-recursion -T "$WORK/list.tmp" 2>/dev/null | tar -xf - -C "$WORK/tree" 2>/dev/null || true
    rm -f "$WORK/mixed.zip"
    (cd "$WORK/tree" && zip -6 -q -r ../mixed.zip .)
    rm -rf "$WORK/tree"
fi

if [ ! -s "$WORK/small.zip" ]; then
    echo "corpus: small.zip (20,000 files of 1 to 8 KB)" >&2
    rm -rf "$WORK/small"
    python3 - "$WORK/small" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20000)
# Slices of this machine's headers and libraries: text and machine code.
sources = []
for top in ("/usr/include", "/usr/lib/x86_64-linux-gnu"):
    for dirpath, _, names in sorted(os.walk(top)):
        for n in sorted(names):
            p = os.path.join(dirpath, n)
            if os.path.isfile(p) and not os.path.islink(p) and 20000 < os.path.getsize(p) < 2000000:
                sources.append(p)
        if len(sources) > 3000:
            break
pool = b"".join(open(p, "rb").read() for p in rng.sample(sources, min(200, len(sources))))
for i in range(20000):
    folder = os.path.join(root, "d%03d" % (i // 200))
    os.makedirs(folder, exist_ok=True)
    size = rng.randint(1024, 8192)
    start = rng.randrange(0, len(pool) - size)
    with open(os.path.join(folder, "f%05d.dat" % i), "wb") as f:
        f.write(pool[start:start + size])
PY
    rm -f "$WORK/small.zip"
    (cd "$WORK/small" && zip -6 -q -r ../small.zip .)
    rm -rf "$WORK/small"
fi

# ------------------------------------------------------------------ extraction
uncompressed_bytes() {   # the sum of the entries' sizes, from unzip -Z
    unzip -Zt "$1" | awk '{ for (i = 1; i <= NF; i++) if ($i == "bytes" && $(i-1) ~ /^[0-9]+$/ && !done) { print $(i-1); done = 1 } }'
}

run_tool() {   # TOOL ARCHIVE -> "wall cpu peakKB" of one extraction into $OUT
    local tool=$1 archive=$2
    rm -rf "$OUT"
    mkdir -p "$OUT"
    local cmd
    case $tool in
        kiv-unzip) cmd=("$BUILD/tools/kiv-unzip" -q -d "$OUT" "$archive") ;;
        unzip) cmd=(unzip -o -qq "$archive" -d "$OUT") ;;
        7z) cmd=(7z x -y -bd -bso0 -bsp0 "-o$OUT" "$archive") ;;
        bsdtar) cmd=(bsdtar -xf "$archive" -C "$OUT") ;;
    esac
    /usr/bin/time -f '%e %U %S %M' -o "$OUT.time" "${cmd[@]}" >/dev/null 2>"$OUT.err" ||
        { echo "$tool failed on $archive: $(head -c 300 "$OUT.err")" >&2; }
    awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$OUT.time"
}

median() { LC_ALL=C sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

TOOLS=(kiv-unzip unzip 7z bsdtar)
echo
echo "== whole-archive extraction to /dev/shm, medians of $RUNS alternated runs"
for name in big mixed small; do
    archive=$WORK/$name.zip
    bytes=$(uncompressed_bytes "$archive")
    entries=$(unzip -Z1 "$archive" | wc -l)
    printf '\n%s.zip: %d entries, %.1f MB -> %.1f MB\n' "$name" "$entries" \
        "$(echo "$(stat -c %s "$archive") / 1000000" | bc -l)" "$(echo "$bytes / 1000000" | bc -l)"
    declare -A wall=() cpu=() peak=()
    for ((r = 0; r < RUNS; r++)); do
        for tool in "${TOOLS[@]}"; do
            read -r w c m < <(run_tool "$tool" "$archive")
            wall[$tool]+="$w "
            cpu[$tool]+="$c "
            [ "${peak[$tool]:-0}" -ge "$m" ] || peak[$tool]=$m
        done
    done
    declare -A mw=() mc=()
    for tool in "${TOOLS[@]}"; do
        mw[$tool]=$(echo ${wall[$tool]} | tr ' ' '\n' | median)
        mc[$tool]=$(echo ${cpu[$tool]} | tr ' ' '\n' | median)
    done
    printf '  %-10s %8s %9s %8s %9s %10s %10s %10s\n' tool wall_s MB/s cpu_s MB/s_cpu "/bsdtar" "/unzip" peak_KB
    for tool in "${TOOLS[@]}"; do
        w=${mw[$tool]} c=${mc[$tool]}
        printf '  %-10s %8.2f %9.1f %8.2f %9.1f %10.2f %10.2f %10s\n' "$tool" "$w" \
            "$(echo "$bytes / 1000000 / ($w + 0.0001)" | bc -l)" "$c" \
            "$(echo "$bytes / 1000000 / ($c + 0.0001)" | bc -l)" \
            "$(echo "($w + 0.0001) / (${mw[bsdtar]} + 0.0001)" | bc -l)" \
            "$(echo "($w + 0.0001) / (${mw[unzip]} + 0.0001)" | bc -l)" "${peak[$tool]}"
    done
    printf '  (cpu ratios: kiv/bsdtar %.2f, kiv/unzip %.2f)\n' \
        "$(echo "(${mc[kiv-unzip]} + 0.001) / (${mc[bsdtar]} + 0.001)" | bc -l)" \
        "$(echo "(${mc[kiv-unzip]} + 0.001) / (${mc[unzip]} + 0.001)" | bc -l)"
    unset wall cpu peak mw mc
done
rm -rf "$OUT"

# ------------------------------------------------------------------ core
echo
echo "== decoding core on big.zip's entry"
"$BUILD/bench/inflate_core" "$WORK/big.zip" "$RUNS"

# ------------------------------------------------------------------ callgrind
if [ ! -s "$WORK/callgrind.zip" ]; then
    { unzip -p "$WORK/big.zip" || true; } | head -c 16000000 > "$WORK/callgrind.bin"
    (cd "$WORK" && rm -f callgrind.zip && zip -6 -q callgrind.zip callgrind.bin && rm -f callgrind.bin)
fi
echo
echo "== instructions per output byte (callgrind, 16 MB entry, the decode call only)"
# (ours-crc-only: the part of our decode spent in the CRC; ours minus it is
# the core without CRC, to compare with zlib's 13.6.)
for what in ours:RunOurs ours-crc-only:crc32::Update zlib:RunZlib zlib-crc:RunZlib; do
    mode=${what%%:*} fn=${what#*:}
    [ "$mode" = ours-crc-only ] && mode=ours
    size=$(valgrind --tool=callgrind --callgrind-out-file="$OUT.cg" "--toggle-collect=*$fn*" \
        "$BUILD/bench/inflate_core" "$WORK/callgrind.zip" --once "$mode" 2>"$OUT.cgerr")
    ir=$(awk '/^(summary|totals):/ { print $2; exit }' "$OUT.cg")
    printf '  %-14s %12s instructions, %6.2f per output byte\n' "${what%%:*}" "$ir" "$(echo "$ir / $size" | bc -l)"
    rm -f "$OUT.cg" "$OUT.cgerr"
done
