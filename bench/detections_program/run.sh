#!/bin/bash
# A scan through the program with a file of remembered detections
# (multipledetction.dat in the machine's data folder) that holds little of
# use, beside the scan of the same machine without it.
#
#   bench/detections_program/run.sh [build dir]
#       (RECORDS=200000, EMPTY_MB=150, CASES="repeated values empty")
#
# The machine is made from the program's own template, with only the
# registry kind of scan switched on; its application path names a program
# that is not there. The file holds, by case:
#
#   repeated  RECORDS copies of the record a fix of that application path
#             leaves (the problem stays out of the results);
#   values    RECORDS records of that same value, each with another value
#             text (all of them looked at when the problem is met);
#   empty     EMPTY_MB MiB of empty lines.
#
# The test build of the program runs as a whole process, driven by its
# scripted user: it starts, clicks Scan, waits for the overall results and
# exits; /usr/bin/time takes its peak memory. Printed per case: the whole
# process's time, the scan's (from the click to the results, from the
# program's trace as it came), the peak memory, and each against the run
# without the file. Target: time and memory within 2x.
set -euo pipefail
BUILD=$(realpath "${1:-build}")
HERE=$(cd "$(dirname "$0")" && pwd)
RECORDS=${RECORDS:-200000}
EMPTY_MB=${EMPTY_MB:-150}
CASES=${CASES:-"repeated values empty"}

. "$HERE/../common/program.sh"
program_work detections-program

prefix=$WORK/machine
registry_machine "$prefix"
data=$prefix/drive_c/ProgramData/Tavlo/Halvex
mkdir -p "$data"
printf 'wait 1001\nclick 1001\nwait dlg315 3600000\nexit 0\n' > "$WORK/scan.txt"

# records <case>: the file of the case.
records() {
    python3 - "$data/multipledetction.dat" "$1" "$RECORDS" "$EMPTY_MB" <<'PY'
import sys
path, case, records, empty_mb = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
record = ("(64bit): hkey_local_machine\\software\\microsoft\\windows\\currentversion\\app paths\\"
          "tavlosample.exe|c:\\program files\\tavlo sample\\tavlosample.exe")
with open(path, "wb") as out:
    if case == "repeated":
        out.write((record + "\r\n4\r\n0\r\n").encode() * records)
    elif case == "values":
        out.write("".join("%s%07d.exe\r\n4\r\n0\r\n" % (record[:-len(".exe")], k)
                          for k in range(records)).encode())
    else:
        out.write(b"\n" * (empty_mb << 20))
PY
}

# scan <name>: "<whole s> <scan s> <peak KiB>" of a scan of the machine.
scan() {
    local log=$WORK/$1.log start end
    start=$(clock_now)
    PEAK_TO="$WORK/peak-$1" run_program "$prefix" "$WORK/scan.txt" "$log" ||
        { echo "the scan failed:" >&2; tail "$log" >&2; exit 1; }
    end=$(clock_now)
    local clicked shown
    clicked=$(awk '/test script: done: click 1001/ { print $1 }' "$log")
    shown=$(awk '/test script: done: wait dlg315/ { print $1 }' "$log")
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')" \
        "$(awk -v a="$clicked" -v b="$shown" 'BEGIN { printf "%.2f", b - a }')" "$(tail -n 1 "$WORK/peak-$1")"
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
rm -f "$data/multipledetction.dat"
read -r whole0 scan0 peak0 <<< "$(scan without)"
echo "without the file: whole process ${whole0} s, scan ${scan0} s, peak $((peak0 / 1024)) MiB"
status=0
for case in $CASES; do
    records "$case"
    bytes=$(stat -c %s "$data/multipledetction.dat")
    read -r whole scan peak <<< "$(scan "$case")"
    after=$( [ -e "$data/multipledetction.dat" ] && stat -c %s "$data/multipledetction.dat" || echo 0)
    time_ratio=$(awk -v a="$whole" -v b="$whole0" 'BEGIN { printf "%.2f", a / b }')
    memory_ratio=$(awk -v a="$peak" -v b="$peak0" 'BEGIN { printf "%.2f", a / b }')
    echo "case $case ($((bytes / 1024)) KiB of records, $((after / 1024)) KiB after): whole process ${whole} s," \
        "scan ${scan} s, peak $((peak / 1024)) MiB; time ratio $time_ratio, memory ratio $memory_ratio (target 2)"
    if awk -v t="$time_ratio" -v m="$memory_ratio" 'BEGIN { exit !(t > 2 || m > 2) }'; then
        echo "case $case: beyond the target" >&2
        status=1
    fi
    rm -f "$data/multipledetction.dat"
done
exit $status
