#!/bin/bash
# The process manager beside ps with 1,000 extra sleeping processes: a whole
# program making one GetProcesses list against "ps -e -o pid,nlwp,rss,args"
# (hyperfine, the same processes running), then the Google Benchmark figures
# of GetProcesses and of a RefreshProcesses round alone, to set beside ps's
# time. Target: each within 2x of ps.
#
#   bench/process_list/run.sh [build dir]     (CHILDREN=1000 to change the count)
set -euo pipefail
BUILD=${1:-build}
BENCH="$BUILD/bench/process_list_bench"
CHILDREN=${CHILDREN:-1000}
WORK=$(mktemp -d /tmp/tavlo-process-bench-XXXXXX)
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

PREFIX=$WORK/prefix
mkdir -p "$PREFIX/drive_c/windows/system32" "$PREFIX/dosdevices"
ln -s ../drive_c "$PREFIX/dosdevices/c:"
ln -s / "$PREFIX/dosdevices/z:"
printf 'WINE REGISTRY Version 2\n\n#arch=win64\n\n' > "$PREFIX/system.reg"
cp "$PREFIX/system.reg" "$PREFIX/user.reg"; cp "$PREFIX/system.reg" "$PREFIX/userdef.reg"
export WINEPREFIX=$PREFIX

for _ in $(seq "$CHILDREN"); do sleep 600 & PIDS+=($!); done
echo "processes now: $(ps -e --no-headers | wc -l); ours lists $("$BENCH" --once)"
# The same processes: the children started here, as ps and as we list them.
printf '%s\n' "${PIDS[@]}" | sort > "$WORK/children.txt"
"$BENCH" --once --list | tail -n +2 | sort | comm -12 - "$WORK/children.txt" > "$WORK/ours.txt"
ps -e --no-headers -o pid | tr -d ' ' | sort | comm -12 - "$WORK/children.txt" > "$WORK/peer.txt"
if cmp -s "$WORK/ours.txt" "$WORK/peer.txt" && [ "$(wc -l < "$WORK/ours.txt")" = "$CHILDREN" ]; then
    echo "listing: the same $CHILDREN children as ps"
else
    echo "listing: DIFFERS from ps ($(wc -l < "$WORK/ours.txt") of our $CHILDREN children, ps $(wc -l < "$WORK/peer.txt"))"
    exit 1
fi

hyperfine --warmup 2 --runs ${RUNS:-10} --export-markdown "$WORK/times.md" \
  -n "ours (GetProcesses)" "'$BENCH' --once" \
  -n "ps -e -o pid,nlwp,rss,args" "ps -e -o pid,nlwp,rss,args"
cat "$WORK/times.md"
"$BENCH" --benchmark_min_time=0.5
