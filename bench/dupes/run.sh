#!/bin/bash
# The duplicate finder beside jdupes, fdupes and rdfind on one generated tree,
# then beside jdupes on a copy of /usr (bench/common/usr-copy.sh), whole
# process against whole process: same groups, wall time (hyperfine, warm
# cache), bytes read and peak memory. The finder digests on as many threads
# as the machine has (up to 8); the peers have no thread option and run on
# one. So the /usr copy is timed twice: as each runs by default, and with
# both held to one processor (taskset -c 0).
#
#   bench/dupes/run.sh [build dir]     (FILES=100000 BIG_MB=300 to change the tree,
#                                       USR_PARTS="share include" the copy)
#
# The tree: FILES nested files, no empty, hidden or read-only ones (where the
# tools' defaults differ); many share a size and differ in their first bytes
# or only at their tail; sets of 2 to 5 copies at several depths; a few files
# of BIG_MB megabytes with copies.
set -euo pipefail
BUILD=${1:-build}
HERE=$(cd "$(dirname "$0")" && pwd)
SCAN="$BUILD/bench/dupes_scan"
[ -x "$SCAN" ] || SCAN="$BUILD/bin/dupes_scan"
FILES=${FILES:-100000}
BIG_MB=${BIG_MB:-300}
WORK=${KEEP:-$(mktemp -d /tmp/tavlo-dupes-bench-XXXXXX)}
[ -n "${KEEP:-}" ] || trap 'rm -rf "$WORK"' EXIT
PREFIX=$WORK/prefix
mkdir -p "$PREFIX/drive_c/tree" "$PREFIX/dosdevices"
ln -s ../drive_c "$PREFIX/dosdevices/c:"
printf 'WINE REGISTRY Version 2\n\n#arch=win64\n\n' > "$PREFIX/system.reg"
cp "$PREFIX/system.reg" "$PREFIX/user.reg"; cp "$PREFIX/system.reg" "$PREFIX/userdef.reg"

python3 - "$PREFIX/drive_c/tree" "$FILES" "$BIG_MB" <<'PY'
import os, random, sys
root, count, big_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(1234)
dirs = [root]
for i in range(2000):
    d = os.path.join(rng.choice(dirs), "d%04d" % i)
    os.makedirs(d, exist_ok=True)
    dirs.append(d)
made = 0
def put(data):
    global made
    p = os.path.join(rng.choice(dirs), "f%06d.dat" % made)
    with open(p, "wb") as f:
        f.write(data)
    made += 1
while made < count:
    r = rng.random()
    size = rng.choice([4096, 65536, 1 << 20]) if r < 0.6 else rng.randint(1, 200000)
    body = rng.randbytes(size)
    if r < 0.3:      # same size, differs early
        put(body)
    elif r < 0.45:   # same size, differs only at the tail
        put(body[:-1] + bytes([body[-1] ^ 0x55]))
        put(body)
    elif r < 0.6:    # a set of 2 to 5 copies
        for _ in range(rng.randint(2, 5)):
            put(body)
    else:
        put(body)
for i in range(3):   # big files with copies
    block = rng.randbytes(1 << 20)
    for copy in range(2):
        p = os.path.join(rng.choice(dirs), "big%d_%d.dat" % (i, copy))
        with open(p, "wb") as f:
            for _ in range(big_mb):
                f.write(block)
PY
TREE=$PREFIX/drive_c/tree
echo "tree: $(find "$TREE" -type f | wc -l) files, $(du -sh "$TREE" | cut -f1)"

# Same groups: each tool's sets, paths sorted in a set, sets sorted.
norm() { python3 -c '
import sys
groups, cur = [], []
for line in sys.stdin.read().split("\n"):
    line = line.strip()
    if line:
        cur.append(line)
    elif cur:
        groups.append(tuple(sorted(cur))); cur = []
if cur: groups.append(tuple(sorted(cur)))
for g in sorted(groups): print(" ".join(g))'; }
# same_groups <label> <Windows folder> <host folder>: ours and jdupes's sets
# compared. Ours prints the Windows paths the finder shows.
same_groups() {
  "$SCAN" "$PREFIX" "$2" 2>"$WORK/ours.err" |
    python3 -c 'import sys; sys.stdout.write(sys.stdin.read().replace(sys.argv[2], sys.argv[1]).replace("\\", "/"))' \
      "$3" "$2" | norm > "$WORK/ours.txt"
  cat "$WORK/ours.err"
  jdupes -r -q "$3" | norm > "$WORK/jdupes.txt"
  if cmp -s "$WORK/ours.txt" "$WORK/jdupes.txt"; then echo "$1: same as jdupes ($(wc -l < "$WORK/ours.txt") sets)"
  else echo "$1: DIFFER from jdupes"; diff "$WORK/ours.txt" "$WORK/jdupes.txt" | head; fi
}
same_groups groups 'C:\tree' "$TREE"

# Bytes read: a shell's /proc/<pid>/io holds its reaped children's reads.
rchar() { sh -c "$1 >/dev/null 2>&1; grep rchar /proc/\$\$/io" | awk '{print $2}'; }
echo "bytes read: ours $(rchar "'$SCAN' '$PREFIX' 'C:\\tree'")," \
     "jdupes $(rchar "jdupes -r -q '$TREE'"), fdupes $(rchar "fdupes -r -q '$TREE'")," \
     "rdfind $(rchar "rdfind -dryrun true -outputname /dev/null '$TREE'")"

# Peak memory (maximum resident set) of one run each, in MiB.
peak() {
  /usr/bin/time -f %M -o "$WORK/rss" "$@" >/dev/null 2>&1
  awk '{ printf "%.1f", $1 / 1024 }' < "$WORK/rss"
}
echo "peak memory MiB: ours $(peak "$SCAN" "$PREFIX" 'C:\tree')," \
     "jdupes $(peak jdupes -r -q "$TREE"), fdupes $(peak fdupes -r -q "$TREE")," \
     "rdfind $(peak rdfind -dryrun true -outputname /dev/null "$TREE")"

hyperfine --warmup 1 --runs ${RUNS:-3} --export-markdown "$WORK/times.md" \
  -n ours "'$SCAN' '$PREFIX' 'C:\\tree'" \
  -n jdupes "jdupes -r -q '$TREE'" \
  -n fdupes "fdupes -r -q '$TREE'" \
  -n rdfind "rdfind -dryrun true -outputname /dev/null '$TREE'"
cat "$WORK/times.md"

# The /usr copy, served as drive D: of the prefix.
USR=$("$HERE/../common/usr-copy.sh" "${USR_PARTS:-share include}")
ln -s "$USR" "$PREFIX/dosdevices/d:"
echo "/usr copy: $(find "$USR/usr" -type f | wc -l) files, $(du -sh "$USR/usr" | cut -f1)"
same_groups "/usr copy groups" 'D:\usr' "$USR/usr"
hyperfine --warmup 1 --runs ${RUNS:-3} --export-markdown "$WORK/usr.md" \
  -n "ours, /usr copy" "'$SCAN' '$PREFIX' 'D:\\usr'" \
  -n jdupes "jdupes -r -q '$USR/usr'"
hyperfine --warmup 1 --runs ${RUNS:-3} --export-markdown "$WORK/usr-one.md" \
  -n "ours, /usr copy, one processor" "taskset -c 0 '$SCAN' '$PREFIX' 'D:\\usr'" \
  -n jdupes "taskset -c 0 jdupes -r -q '$USR/usr'"
cat "$WORK/usr.md" "$WORK/usr-one.md"
