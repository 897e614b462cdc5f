#!/bin/bash
# The support log's recursive folder collection (every file listed with its
# MD5) beside find -type f -print0 | xargs -0 -P N md5sum, whole process
# against whole process, on one generated tree and on a copy of /usr
# (bench/common/usr-copy.sh): the same files and digests, wall time
# (hyperfine, warm cache). Aim: within 1.5x. The collection digests on as
# many threads as the machine has, up to 8; xargs runs that many md5sum at
# once (-P), 64 files each.
#
#   bench/log_collect/run.sh [build dir]     (FILES=20000 to change the tree,
#                                             USR_PARTS="share include" the copy)
set -euo pipefail
BUILD=${1:-build}
HERE=$(cd "$(dirname "$0")" && pwd)
THREADS=$(( $(nproc) < 8 ? $(nproc) : 8 ))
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
USR=$("$HERE/../common/usr-copy.sh" "${USR_PARTS:-share include}")
ln -s "$USR" "$PREFIX/dosdevices/d:"

# compare <name> <Windows folder> <host folder> <runs>: the same listing (every file
# with the same MD5; our paths are the Windows ones), then the times.
compare() {
  local name=$1 folder=$2 tree=$3 runs=$4
  echo "$name: $(find "$tree" -type f | wc -l) files, $(du -sh "$tree" | cut -f1)"
  "$COLLECT" "$PREFIX" "$folder" --list |
    python3 -c 'import sys; sys.stdout.write(sys.stdin.read().replace(sys.argv[2], sys.argv[1]).replace("\\", "/"))' \
      "$tree" "$folder" | sort > "$WORK/ours.txt"
  find "$tree" -type f -print0 | xargs -0 md5sum | sort > "$WORK/peer.txt"
  if cmp -s "$WORK/ours.txt" "$WORK/peer.txt"; then echo "listing: same as find|md5sum ($(wc -l < "$WORK/ours.txt") files)"
  else echo "listing: DIFFERS from find|md5sum"; diff "$WORK/ours.txt" "$WORK/peer.txt" | head; exit 1; fi
  hyperfine --warmup 1 --runs "$runs" --export-markdown "$WORK/times.md" \
    -n "log_collect, $name" "'$COLLECT' '$PREFIX' '$folder'" \
    -n "find|xargs -P$THREADS md5sum" "find '$tree' -type f -print0 | xargs -0 -P$THREADS -n64 md5sum >/dev/null"
  cat "$WORK/times.md"
}
compare generated 'C:\tree' "$PREFIX/drive_c/tree" "${RUNS:-5}"
compare "/usr copy" 'D:\usr' "$USR/usr" "${RUNS:-3}"
