#!/bin/bash
# The support log's recursive folder collection (every file listed with its
# MD5) beside find -type f -print0 | xargs -0 md5sum on one generated tree:
# the same file count, wall time (hyperfine, warm cache). Aim: within 1.5x.
#
#   bench/log_collect/run.sh [build dir]     (FILES=20000 to change the tree)
set -euo pipefail
BUILD=${1:-build}
COLLECT="$BUILD/bench/log_collect_bench"
[ -x "$COLLECT" ] || COLLECT="$BUILD/bin/log_collect_bench"
FILES=${FILES:-20000}
WORK=${KEEP:-$(mktemp -d /tmp/tavlo-logcollect-bench-XXXXXX)}
[ -n "${KEEP:-}" ] || trap 'rm -rf "$WORK"' EXIT
PREFIX=$WORK/prefix
mkdir -p "$PREFIX/drive_c/tree" "$PREFIX/dosdevices"
ln -s ../drive_c "$PREFIX/dosdevices/c:"
printf 'WINE REGISTRY Version 2\n\n#arch=win64\n\n' > "$PREFIX/system.reg"
cp "$PREFIX/system.reg" "$PREFIX/user.reg"; cp "$PREFIX/system.reg" "$PREFIX/userdef.reg"

# FILES files of 1 byte to 64 KiB in 400 nested folders.
python3 - "$PREFIX/drive_c/tree" "$FILES" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(40)
dirs = [root]
for i in range(400):
    d = os.path.join(rng.choice(dirs), "d%03d" % i)
    os.makedirs(d, exist_ok=True)
    dirs.append(d)
for i in range(count):
    with open(os.path.join(rng.choice(dirs), "f%05d.dat" % i), "wb") as f:
        f.write(rng.randbytes(rng.randint(1, 65536)))
PY
TREE=$PREFIX/drive_c/tree
echo "tree: $(find "$TREE" -type f | wc -l) files, $(du -sh "$TREE" | cut -f1)"
# The same listing: every file with the same MD5 (our paths are the Windows
# ones, C:\tree is $TREE).
"$COLLECT" "$PREFIX" 'C:\tree' --list |
  python3 -c 'import sys; sys.stdout.write(sys.stdin.read().replace("C:\\tree", sys.argv[1]).replace("\\", "/"))' "$TREE" |
  sort > "$WORK/ours.txt"
find "$TREE" -type f -print0 | xargs -0 md5sum | sort > "$WORK/peer.txt"
if cmp -s "$WORK/ours.txt" "$WORK/peer.txt"; then echo "listing: same as find|md5sum ($(wc -l < "$WORK/ours.txt") files)"
else echo "listing: DIFFERS from find|md5sum"; diff "$WORK/ours.txt" "$WORK/peer.txt" | head; exit 1; fi

hyperfine --warmup 1 --runs ${RUNS:-5} --export-markdown "$WORK/times.md" \
  -n log_collect "'$COLLECT' '$PREFIX' 'C:\\tree'" \
  -n "find|md5sum" "find '$TREE' -type f -print0 | xargs -0 md5sum >/dev/null"
cat "$WORK/times.md"
