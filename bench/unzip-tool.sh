#!/usr/bin/env bash
# kiv-unzip -t beside Info-ZIP unzip -t, measured in the same run:
#  - 70,000 small deflated entries: ours must take at most unzip's CPU time;
#  - one deflated entry over 4 GiB (Zip64, a few tens of MB on disk: the
#    content repeats a 16 KB block) against a 1 GiB one of the same content:
#    the same MB/s, so nothing slows down past 2 or 4 GiB.
# Corpus in build/bench/tool (made once). Exit 1 when a bound is missed.
#
#   bench/unzip-tool.sh [RUNS]      KIV_UNZIP=path overrides the tool
set -euo pipefail
# Decimal points for bc and printf, and in $EPOCHREALTIME, whatever the locale.
export LC_ALL=C
here=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
kiv=${KIV_UNZIP:-$here/build/native/tools/kiv-unzip}
corpus=$here/build/bench/tool
command -v unzip >/dev/null || { echo "unzip-tool: Info-ZIP unzip is not installed" >&2; exit 1; }
[ -x "$kiv" ] || { echo "unzip-tool: build kiv-unzip first" >&2; exit 1; }
mkdir -p "$corpus"

python3 - "$corpus" <<'EOF'
import os, random, sys, zipfile
corpus = sys.argv[1]
small = os.path.join(corpus, 'small70k.zip')
if not os.path.exists(small):
    rnd = random.Random(70000)
    words = ['kiv', 'velkor', 'quiz', 'module', 'answer', 'question', 'score', 'player']
    with zipfile.ZipFile(small + '.part', 'w', zipfile.ZIP_DEFLATED) as z:
        for i in range(70000):
            z.writestr('d%03d/f%05d.txt' % (i % 500, i), ' '.join(rnd.choice(words) for _ in range(40)))
    os.rename(small + '.part', small)
block = random.Random(16).randbytes(16384)
for name, size in (('1g.zip', 1 << 30), ('4g5.zip', (4 << 30) + (512 << 20))):
    path = os.path.join(corpus, name)
    if os.path.exists(path):
        continue
    with zipfile.ZipFile(path + '.part', 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        with z.open('data.bin', 'w', force_zip64=True) as f:
            piece = block * 64
            for _ in range(size // len(piece)):
                f.write(piece)
    os.rename(path + '.part', path)
EOF

# Medians of RUNS runs of a command: "WALL CPU" in seconds (CPU: user + sys).
# Wall time comes from the shell's microsecond clock: /usr/bin/time's moves in
# 10 ms steps, a twentieth of a 1 GiB entry's decoding.
medians() {
    local walls=() cpus=()
    for _ in $(seq "$runs"); do
        local start=$EPOCHREALTIME
        /usr/bin/time -o "$corpus/time" -f '%U %S' "$@" >/dev/null 2>&1 || true
        walls+=("$(echo "$EPOCHREALTIME - $start" | bc -l)")
        cpus+=("$(tail -1 "$corpus/time" | awk '{ print $1 + $2 }')")
    done
    local mid=$(( (runs + 1) / 2 ))
    echo "$(printf '%s\n' "${walls[@]}" | sort -n | sed -n "${mid}p") $(printf '%s\n' "${cpus[@]}" | sort -n | sed -n "${mid}p")"
}
median() { medians "$@" | awk '{ print $1 }'; }

status=0
# The bound is on CPU time (user + sys), which others' load on a shared
# machine disturbs far less than wall time; wall time is shown beside it.
read -r ours_wall ours < <(medians "$kiv" -q -t "$corpus/small70k.zip")
read -r theirs_wall theirs < <(medians unzip -tq "$corpus/small70k.zip")
ratio=$(echo "$ours / $theirs" | bc -l)
printf '70,000 small entries, -t:  kiv-unzip %.2f s CPU (%.2f s wall)   unzip %.2f s CPU (%.2f s wall)   ratio %.2f\n' \
    "$ours" "$ours_wall" "$theirs" "$theirs_wall" "$ratio"
if [ "$(echo "$ratio > 1.0" | bc -l)" = 1 ]; then echo "  slower than unzip -t"; status=1; fi

small=$(median "$kiv" -q -t "$corpus/1g.zip")
large=$(median "$kiv" -q -t "$corpus/4g5.zip")
large_unzip=$(median unzip -tq "$corpus/4g5.zip")
rate_small=$(echo "1024 / $small" | bc -l)
rate_large=$(echo "(4096 + 512) / $large" | bc -l)
rate_unzip=$(echo "(4096 + 512) / $large_unzip" | bc -l)
printf '1 GiB entry, -t:           %.0f MiB/s\n' "$rate_small"
printf '4.5 GiB entry, -t:         %.0f MiB/s  (unzip -t %.0f MiB/s)\n' "$rate_large" "$rate_unzip"
if [ "$(echo "$rate_large < 0.9 * $rate_small" | bc -l)" = 1 ]; then
    echo "  the large entry decodes more than 10% slower"; status=1
fi
exit $status
