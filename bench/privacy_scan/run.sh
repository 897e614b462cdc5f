#!/bin/bash
# The privacy scan beside find and du over the same folders of one generated
# machine: same files and bytes, and wall time (hyperfine, warm cache).
#
#   bench/privacy_scan/run.sh [build dir]      (FILES=200000 to change the count)
#
# The machine: the sample prefix, with FILES trace files spread over the
# folders the shipped definitions search by default (user and Windows temp,
# the browser's cache and history, recent documents, Windows logs), nested up
# to four levels where the definitions search subfolders. The peers get the
# same folders: find counts the regular files (not desktop.ini, links not
# followed), du sums their bytes. Whole process against whole processes. The
# scan looks at folders on two threads where the machine has two processors;
# find and du have no thread option and run on one: so it is timed twice, as
# each runs by default and with all held to one processor (taskset -c 0).
set -euo pipefail
BUILD=${1:-build}
SCAN="$BUILD/bench/privacy_scan_bench"
DB="$BUILD/bin/privacy.db"
FILES=${FILES:-200000}
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=${KEEP:-$(mktemp -d /tmp/tavlo-privacy-bench-XXXXXX)}
[ -n "${KEEP:-}" ] || trap 'rm -rf "$WORK"' EXIT
PREFIX=$WORK/prefix
[ -d "$PREFIX" ] || "$HERE/../../scripts/make-sample-prefix.sh" "$PREFIX" > /dev/null
USERDIR=$(find "$PREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
LOCAL="$USERDIR/AppData/Local/Microsoft/Windows"
RECURSIVE=("$USERDIR/Temp" "$PREFIX/drive_c/windows/temp" "$LOCAL/INetCache" "$LOCAL/History"
           "$USERDIR/AppData/Roaming/Microsoft/Windows/Recent")
LOGS="$PREFIX/drive_c/windows/logs"

if [ ! -e "$WORK/.made" ]; then
python3 - "$FILES" "$LOGS" "${RECURSIVE[@]}" <<'PY'
import os, random, sys
count, logs, roots = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
rng = random.Random(27)
dirs = list(roots)
for i in range(4000):
    parent = rng.choice(dirs)
    if parent.count(os.sep) - min(r.count(os.sep) for r in roots) < 4:
        d = os.path.join(parent, "d%04d" % i)
        os.makedirs(d, exist_ok=True)
        dirs.append(d)
for i in range(count):
    if i % 50 == 0:
        path = os.path.join(logs, "setup%06d.log" % i)
    else:
        path = os.path.join(rng.choice(dirs), "t%06d.tmp" % i)
    with open(path, "wb") as f:
        f.write(b"x" * rng.randint(1, 3000))
PY
touch "$WORK/.made"
fi

peer() {
    files=$( (find "${RECURSIVE[@]}" -type f ! -iname desktop.ini; find "$LOGS" -maxdepth 1 -type f -iname '*.log') | wc -l)
    bytes=$( (du -sb --apparent-size "${RECURSIVE[@]}"; find "$LOGS" -maxdepth 1 -type f -iname '*.log' -printf '%s\n') |
        awk '{ s += $1 } END { print s }')
    echo "$files $bytes"
}
# du counts the folders' own sizes too; take them out for the comparison.
folders=$( (find "${RECURSIVE[@]}" -type d -printf '%s\n') | awk '{ s += $1 } END { print s }')
read -r pf pb <<< "$(peer)"
read -r of ob <<< "$("$SCAN" "$PREFIX" "$DB" | head -n 1)"
echo "files: ours $of, find $pf; bytes: ours $ob, du $((pb - folders))"
if [ "$of" != "$pf" ] || [ "$ob" != "$((pb - folders))" ]; then
    echo "the scan and the peers disagree" >&2
    exit 1
fi

export -f peer
export RECURSIVE_LIST="${RECURSIVE[*]}" LOGS
for one in "" "taskset -c 0 "; do
    hyperfine --warmup 1 --runs 5 --export-markdown "$WORK/result.md" \
        -n "ours${one:+, one processor}" "$one$SCAN '$PREFIX' '$DB'" \
        -n find+du "${one}find ${RECURSIVE[*]@Q} -type f ! -iname desktop.ini > /dev/null; ${one}find '$LOGS' -maxdepth 1 -type f -iname '*.log' > /dev/null; ${one}du -sb --apparent-size ${RECURSIVE[*]@Q} > /dev/null"
    cat "$WORK/result.md"
done
