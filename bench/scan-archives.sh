#!/usr/bin/env bash
# kiv-unzip beside Info-ZIP unzip on every ZIP-format file under the given
# roots (default /usr), found by content: a local header or an end record at
# the start, or an end record near the end of a file named like an archive
# (.zip .jar .war .ear .apk .whl .egg .pk3 .docx .xlsx .odt ...). The files are
# only read. For each archive: -t status of both, then both extract into
# scratch folders (build/scan/) and the trees are compared: names, kinds,
# contents, link texts, modes and times. Prints the figures and every
# difference with both tools' own words.
#
#   bench/scan-archives.sh [ROOT...]      KIV_UNZIP=path overrides the tool
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kiv=${KIV_UNZIP:-$here/build/native/tools/kiv-unzip}
work=$here/build/scan
command -v unzip >/dev/null || { echo "scan-archives: Info-ZIP unzip is not installed" >&2; exit 1; }
[ -x "$kiv" ] || { echo "scan-archives: build kiv-unzip first (cmake --preset native)" >&2; exit 1; }
mkdir -p "$work"
if [ $# -eq 0 ]; then set -- /usr; fi

python3 - "$kiv" "$work" "$@" <<'EOF'
import hashlib, os, re, shutil, stat, subprocess, sys

kiv, work, roots = sys.argv[1], sys.argv[2], sys.argv[3:]
NAMED = re.compile(r'\.(zip|jar|war|ear|apk|whl|egg|pk3|pk4|docx|xlsx|pptx|odt|ods|odp|epub|xpi|crx|sym|nupkg|kmz)$', re.I)

def is_zip(path):
    try:
        size = os.path.getsize(path)
        if size < 22:
            return False
        with open(path, 'rb') as f:
            head = f.read(4)
            if head in (b'PK\x03\x04', b'PK\x05\x06'):
                return True
            if not NAMED.search(path):
                return False
            f.seek(max(0, size - 65557))
            return b'PK\x05\x06' in f.read()
    except OSError:
        return False

def find(roots):
    for root in roots:
        for top, dirs, files in os.walk(root):
            for name in files:
                p = os.path.join(top, name)
                if os.path.isfile(p) and not os.path.islink(p) and is_zip(p):
                    yield p

def run(args):
    try:
        r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1800)
        return r.returncode, r.stdout.decode('utf-8', 'replace')
    except subprocess.TimeoutExpired:
        return -1, 'timeout'

def tree(top):
    seen = {}
    for dirpath, dirs, files in os.walk(top):
        for name in dirs + files:
            p = os.path.join(dirpath, name)
            rel = os.path.relpath(p, top)
            st = os.lstat(p)
            if stat.S_ISLNK(st.st_mode):
                seen[rel] = ('link', os.readlink(p), 0, 0)
            elif stat.S_ISDIR(st.st_mode):
                seen[rel] = ('dir', '', 0, 0)
            else:
                h = hashlib.sha1()
                with open(p, 'rb') as f:
                    for block in iter(lambda: f.read(1 << 20), b''):
                        h.update(block)
                seen[rel] = ('file', h.hexdigest(), stat.S_IMODE(st.st_mode), int(st.st_mtime))
    return seen

archives = entries = agree = identical = 0
differences = []
time_only = 0
for path in find(roots):
    archives += 1
    _, listing = run([kiv, '-l', path])
    m = re.search(r'(\d+) entr(?:y|ies)\s*$', listing, re.M)
    entries += int(m.group(1)) if m else 0
    ours, our_test = run([kiv, '-q', '-t', path])
    theirs, their_test = run(['unzip', '-t', '-q', path])
    ok_ours, ok_theirs = ours == 0, theirs in (0, 1)
    agree += ok_ours == ok_theirs
    k, u = os.path.join(work, 'k'), os.path.join(work, 'u')
    for d in (k, u):
        shutil.rmtree(d, ignore_errors=True)
    xo, our_x = run([kiv, '-q', '-d', k, path])
    xt, their_x = run(['unzip', '-qq', '-o', '-d', u, path])
    a, b = tree(k) if os.path.isdir(k) else {}, tree(u) if os.path.isdir(u) else {}
    notes = []
    only_k = sorted(set(a) - set(b))
    only_u = sorted(set(b) - set(a))
    content = [n for n in set(a) & set(b) if a[n][:2] != b[n][:2]]
    modes = [n for n in set(a) & set(b) if a[n][0] == 'file' and a[n][2] != b[n][2]]
    times = [n for n in set(a) & set(b) if a[n][0] == 'file' and abs(a[n][3] - b[n][3]) > 2]
    if only_k: notes.append('only ours: %d (%s)' % (len(only_k), only_k[0]))
    if only_u: notes.append('only unzip\'s: %d (%s)' % (len(only_u), only_u[0]))
    if content: notes.append('contents differ: %d (%s)' % (len(content), sorted(content)[0]))
    if modes: notes.append('modes differ: %d (%s)' % (len(modes), sorted(modes)[0]))
    same_tree = not (only_k or only_u or content or modes)
    if times:
        notes.append('times differ by more than 2 s: %d (%s)' % (len(times), sorted(times)[0]))
        if same_tree: time_only += 1
    identical += same_tree and not times
    if ok_ours != ok_theirs or notes:
        words = [l for l in (our_test + our_x).splitlines() if l and not l.endswith(': ok')][:4]
        theirs_words = [l for l in (their_test + their_x).splitlines() if l.strip()][:4]
        differences.append((path, ours, theirs, notes, words, theirs_words))
    for d in (k, u):
        shutil.rmtree(d, ignore_errors=True)

print('archives           %d' % archives)
print('entries            %d' % entries)
print('-t status agrees   %d of %d' % (agree, archives))
print('identical trees    %d of %d (%d more differ only in times)' % (identical, archives, time_only))
for path, ours, theirs, notes, words, theirs_words in differences:
    print('\n%s\n  kiv-unzip -t %d, unzip -t %d; %s' % (path, ours, theirs, '; '.join(notes) or 'same trees'))
    for l in words: print('  ours:  ' + l)
    for l in theirs_words: print('  unzip: ' + l)
EOF
