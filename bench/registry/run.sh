#!/bin/bash
# The machine hive loaded by a process of its own beside md5sum of the same
# file, whole process against whole process (hyperfine, warm cache): a fresh
# prefix's system.reg, and one grown as a used machine's is (GROW_KEYS more
# keys of installed programs, about 200 bytes each). Target: at least half
# md5sum's speed. Both read on one thread.
#
#   bench/registry/run.sh [build dir]      (GROW_KEYS=100000 to change the growth)
set -euo pipefail
BUILD=${1:-build}
LOAD="$BUILD/bench/registry_bench"
FIXTURES=$(cd "$(dirname "$0")/../../tests/fixtures/wine-prefix" && pwd)
GROW_KEYS=${GROW_KEYS:-100000}
WORK=$(mktemp -d /tmp/tavlo-registry-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

for machine in fresh grown; do
    mkdir -p "$WORK/$machine"
    cp "$FIXTURES"/{system,user,userdef}.reg "$WORK/$machine/"
done
python3 - "$WORK/grown/system.reg" "$GROW_KEYS" <<'PY'
import sys
path, keys = sys.argv[1], int(sys.argv[2])
with open(path, "a", newline="\n") as f:
    for k in range(keys):
        f.write("\n[Software\\\\Vendor %03d\\\\Product %06d\\\\Components] 1797098228\n#time=1dd8a62345508de\n"
                "\"InstallLocation\"=\"C:\\\\Program Files\\\\Vendor %03d\\\\Product %06d\"\n"
                "\"Version\"=dword:%08x\n" % (k % 500, k, k % 500, k, k))
PY
for machine in fresh grown; do
    echo "$machine: system.reg $(du -h "$WORK/$machine/system.reg" | cut -f1), $("$LOAD" --load="$WORK/$machine")"
    hyperfine --warmup 2 --runs ${RUNS:-10} --export-markdown "$WORK/$machine.md" \
        -n "hive load, $machine" "'$LOAD' --load='$WORK/$machine'" \
        -n "md5sum" "md5sum '$WORK/$machine/system.reg'"
    cat "$WORK/$machine.md"
done
