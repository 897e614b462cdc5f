#!/bin/bash
# A driver package of 20,000 files (zip, and the same tree as 7z) unpacked as
# the driver updater unpacks it beside 7z x of the same archive, whole
# process against whole process. Wall times by hyperfine (warm cache). Aim:
# within 1.2x. The updater decodes on one thread (the format library's
# default); 7z is held to one too (-mmt1).
#
#   bench/driver_unpack/run.sh [build dir]     (FILES=20000 to change the tree)
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
UNPACK="$BUILD/bench/driver_unpack_bench"
FILES=${FILES:-20000}
WORK=$(mktemp -d /tmp/tavlo-driver-unpack-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# FILES files of 1 byte to 16 KiB in 200 folders, as a driver package holds
# INF, catalogue and binary files.
python3 - "$WORK/tree" "$FILES" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(30)
dirs = [root]
for i in range(200):
    d = os.path.join(rng.choice(dirs), "dir%03d" % i)
    os.makedirs(d, exist_ok=True)
    dirs.append(d)
for i in range(count):
    with open(os.path.join(rng.choice(dirs), "file%05d.%s" % (i, rng.choice(["inf", "sys", "cat", "dll"]))), "wb") as f:
        f.write(rng.randbytes(rng.randint(1, 16384)))
PY
(cd "$WORK/tree" && zip -qr ../package.zip . && 7z a -bd -bso0 ../package.7z . >/dev/null)
echo "package: $(find "$WORK/tree" -type f | wc -l) files, zip $(du -h "$WORK/package.zip" | cut -f1), 7z $(du -h "$WORK/package.7z" | cut -f1)"

for kind in zip 7z; do
  hyperfine --warmup 1 --runs ${RUNS:-5} --export-markdown "$WORK/times-$kind.md" \
    --prepare "rm -rf '$WORK/ours' '$WORK/theirs'" \
    -n "driver_unpack $kind" "'$UNPACK' '$WORK/package.$kind' '$WORK/ours'" \
    -n "7z x -mmt1 $kind" "7z x -mmt1 -bd -bso0 -o'$WORK/theirs' '$WORK/package.$kind'"
  cat "$WORK/times-$kind.md"
done
