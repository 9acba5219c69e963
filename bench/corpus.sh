# Sourced by the benchmarks. make_corpus FILE MIN_BYTES HEADERS PYTHON LIBRARIES
# fills FILE, unless it already holds MIN_BYTES, with this machine's C headers,
# Python sources and shared libraries, in a fixed order, taking at most
# HEADERS, PYTHON and LIBRARIES bytes of each; fails when FILE stays below
# MIN_BYTES.
make_corpus() {
    local file=$1 min=$2 headers=$3 python=$4 libraries=$5 size
    if [ ! -s "$file" ] || [ "$(stat -c %s "$file")" -lt "$min" ]; then
        # (head ends each pipeline early: their status is not a failure)
        {
            find /usr/include -type f -name '*.h' 2>/dev/null | LC_ALL=C sort | xargs -r cat 2>/dev/null | head -c "$headers" || true
            find /usr/lib/python3* -type f -name '*.py' 2>/dev/null | LC_ALL=C sort | xargs -r cat 2>/dev/null | head -c "$python" || true
            find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' 2>/dev/null | LC_ALL=C sort |
                xargs -r cat 2>/dev/null | head -c "$libraries" || true
        } > "$file"
    fi
    size=$(stat -c %s "$file")
    if [ "$size" -lt "$min" ]; then
        echo "corpus is only $size bytes; need $min" >&2
        return 1
    fi
}
