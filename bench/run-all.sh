#!/bin/bash
# run-all.sh - every benchmark once, each beside its peer program or its
# target, then one summary line each (bench/common/summary.py).
#
#   bench/run-all.sh [build folder]      (FULL=1: each bench's own full sizes)
#
# The default sizes keep the whole run within a few minutes; the ratios are of
# the same work done by us and by the peer on this machine, so they hold at
# the smaller sizes too (the absolute figures do not). Every peer row times
# whole processes: the bench program doing the user's step (it starts, loads
# the suite's libraries, works and ends) against the peer's command. Each
# bench's whole output is kept in <build>/artifacts/bench/<name>.txt. The
# walks run on a copy of /usr too (made once in /tmp); volume benches make
# NTFS images through ntfs-3g's FUSE mount (kept in /tmp) and need root. The
# machine's load before and after is printed with the figures.
set -uo pipefail
BUILD=$(realpath "${1:-build}")
HERE=$(cd "$(dirname "$0")" && pwd)
OUT=$BUILD/artifacts/bench
mkdir -p "$OUT"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
full=${FULL:-0}
size() { if [ "$full" = 1 ]; then echo "$2"; else echo "$1"; fi; }
load() { echo "$1: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 minutes)"; }
load "before" > "$OUT/machine.txt"
began=$(date +%s)

# name, then the command; its output lands in the artifacts folder.
run() {
    local name=$1; shift
    echo "== $name" >&2
    "$@" > "$OUT/$name.txt" 2>&1 || echo "(exit code $?)" >> "$OUT/$name.txt"
}
# A Google Benchmark program: name, binary, its arguments.
gbench() {
    local name=$1 binary=$2; shift 2
    run "$name" "$BUILD/bench/$binary" --benchmark_out="$OUT/$name.json" --benchmark_out_format=json "$@"
}

gbench registry_scan registry_scan_bench --benchmark_filter=Full
gbench registry_engine registry_engine_bench
gbench registry_fixall registry_fixall_bench
gbench path_tree path_tree_bench
gbench pagecodec pagecodec_bench
gbench maldb maldb_bench
gbench defrag_map defrag_bench
for script in "$HERE"/*/run.sh; do
    case $(basename "$(dirname "$script")") in
        registry) run registry env GROW_KEYS="$(size 100000 300000)" "$script" "$BUILD" ;;
        safestore) run safestore env MB="$(size 4 16)" "$script" "$BUILD" ;;
        dupes) run dupes env FILES="$(size 5000 100000)" BIG_MB="$(size 20 300)" "$script" "$BUILD" ;;
        log_collect) run log_collect env FILES="$(size 5000 20000)" "$script" "$BUILD" ;;
        privacy_scan) run privacy_scan env FILES="$(size 20000 200000)" "$script" "$BUILD" ;;
        process_list) run process_list env CHILDREN="$(size 300 1000)" "$script" "$BUILD" ;;
        malware_walk) run malware_walk env FILES="$(size 10000 100000)" "$script" "$BUILD" ;;
        driver_download) run driver_download env MIB="$(size 64 512)" "$script" "$BUILD" ;;
        driver_unpack) run driver_unpack env FILES="$(size 5000 20000)" "$script" "$BUILD" ;;
        fixall_program) run fixall_program env ENTRIES="$(size "10000 20000" "10000 20000 100000")" "$script" "$BUILD" ;;
        detections_program) run detections_program env RECORDS="$(size 200000 300000)" "$script" "$BUILD" ;;
        scan_program) run scan_program env KEYS="$(size "10000 300000" "10000 100000 300000 1000000")" "$script" "$BUILD" ;;
        *) run "$(basename "$(dirname "$script")")" "$script" "$BUILD" ;;
    esac
done
if [ "$(id -u)" = 0 ] && command -v ntfsls > /dev/null && [ -e /dev/fuse ]; then
    run mft "$HERE/mft/compare.sh" "$BUILD" 20000
    # Ten times the files, with paths as long as a used machine's.
    run mft_200k "$HERE/mft/compare.sh" "$BUILD" 200000 long
    run mft_listing "$HERE/mft/listing.sh" "$BUILD" "$(size 20000 200000)"
    run defrag_volume "$HERE/defrag/compare.sh" "$BUILD" "$(size 20000 1000000)"
    # It makes its image anew each time (the pass writes to it): minutes.
    [ "$full" = 1 ] && run defrag_report "$HERE/defrag/report.sh" "$BUILD" 200000
fi
load "after $(( $(date +%s) - began )) s" >> "$OUT/machine.txt"
python3 "$HERE/common/summary.py" "$OUT"
