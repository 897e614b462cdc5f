#!/bin/bash
# Fix All through the program, as a user clicks it.
#
#   bench/fixall_program/run.sh [build dir]      (ENTRIES="10000 100000")
#
# For each size, a machine made from the program's own template gets that
# many broken application paths (each naming a program that is not there)
# and only the registry kind of scan switched on. The test build of the
# program runs on it as a whole process, driven by its scripted user: it
# scans, clicks Fix All and waits for the account of the clean. Fix All's
# time runs from the click to the account, taken from the program's own
# trace as it came (each line stamped on arrival); the whole process's time
# and the scan's are printed beside it. Meanwhile the renames that give each
# hive file its new version are counted (inotify on the machine's folder):
# from the restore point made before the fixes to the account, each hive is
# written at most once per batch the program says it wrote.
set -euo pipefail
BUILD=$(realpath "${1:-build}")
HERE=$(cd "$(dirname "$0")" && pwd)
ENTRIES=${ENTRIES:-"10000 100000"}

. "$HERE/../common/program.sh"
program_work fixall-program

# machine <folder> <entries>
machine() {
    registry_machine "$1"
    python3 - "$1" "$2" <<'PY'
import sys
prefix, entries = sys.argv[1], int(sys.argv[2])
with open(prefix + "/system.reg", "a", newline="\n") as sys_reg:
    for k in range(entries):
        sys_reg.write(
            "\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\App Paths\\\\app%06d.exe] 1797098228\n"
            "#time=1dd8a62345508de\n"
            "@=\"C:\\\\Program Files\\\\Gone Vendor\\\\Product %06d\\\\app%06d.exe\"\n"
            "\"Path\"=\"C:\\\\Program Files\\\\Gone Vendor\\\\Product %06d\"\n" % (k, k, k, k))
PY
}

# watch_renames <folder> <out>: "<wall-clock seconds> <name>" for every write
# of a file of the folder by a rename, until <out>.stop appears. A write
# renames a new file of a name of its own ("system.reg.XXXXXX") over the
# file: those names differ, so the kernel never folds two events into one
# (as it would two arrivals of "system.reg").
watch_renames() {
    python3 - "$1" "$2" <<'PY' &
import ctypes, os, select, struct, sys, time
folder, out = sys.argv[1], sys.argv[2]
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init1(os.O_NONBLOCK)
libc.inotify_add_watch(fd, folder.encode(), 0x40)  # IN_MOVED_FROM
with open(out, "w") as log:
    open(out + ".ready", "w").close()
    while True:
        stop = os.path.exists(out + ".stop")
        select.select([fd], [], [], 0.1)
        try:
            data = os.read(fd, 1 << 16)
        except BlockingIOError:
            data = b""
        at = 0
        while at < len(data):
            _, _, _, length = struct.unpack_from("iIII", data, at)
            name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
            if len(name) > 7 and name[-7] == ".":
                log.write("%.3f %s\n" % (time.time(), name[:-7]))
            at += 16 + length
        if stop and not data:
            break
PY
    while [ ! -e "$2.ready" ]; do sleep 0.05; done
}

printf 'wait 1001\nclick 1001\nwait dlg315 3600000\nclick 1012\nwait 1050 3600000\nexit 0\n' > "$WORK/fix.txt"

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
for n in $ENTRIES; do
    prefix=$WORK/machine-$n
    machine "$prefix" "$n"
    watch_renames "$prefix" "$WORK/renames-$n"
    start=$(clock_now)
    run_program "$prefix" "$WORK/fix.txt" "$WORK/run-$n.log" || { echo "the run failed:"; tail "$WORK/run-$n.log"; exit 1; }
    end=$(clock_now)
    touch "$WORK/renames-$n.stop"
    wait

    log=$WORK/run-$n.log
    clicked=$(awk '/test script: done: click 1012/ { print $1 }' "$log")
    scanned=$(awk '/test script: done: click 1001/ { print $1 }' "$log")
    accounted=$(awk '/test script: done: wait 1050/ { print $1 }' "$log")
    batches=$(grep -c "Registry fixes: a batch of" "$log" || true)
    fixed=$(grep -o "Registry fixes: a batch of [0-9]*" "$log" | awk '{ s += $NF } END { print s + 0 }')
    left=$(grep -c 'App Paths\\\\app[0-9]*.exe\]' "$prefix/system.reg" || true)
    # The hive writes of the fixes: from the restore point made before them
    # (it writes first what the program's own settings left unwritten) to
    # the account.
    pointed=$(awk '/Clean: .*restore point/ { print $1 }' "$log")
    writes=$(awk -v a="${pointed:-$clicked}" -v b="$accounted" '$1 >= a && $1 <= b { n[$2]++ }
        END { printf "system.reg %d user.reg %d userdef.reg %d", n["system.reg"], n["user.reg"], n["userdef.reg"] }' \
        "$WORK/renames-$n")
    fix=$(awk -v a="$clicked" -v b="$accounted" 'BEGIN { printf "%.2f", b - a }')
    limit=$([ "$n" -le 10000 ] && echo 10 || echo 60)
    echo "entries $n: Fix All ${fix} s from the click to the account (target ${limit} s);" \
        "whole process $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }') s," \
        "its scan $(awk -v a="$scanned" -v b="$clicked" 'BEGIN { printf "%.1f", b - a }') s;" \
        "fixed $fixed, left in the hive $left; batches $batches; hive writes during Fix All: $writes"
    worst=$(echo "$writes" | awk '{ m = $2; if ($4 > m) m = $4; if ($6 > m) m = $6; print m }')
    if [ "$left" != 0 ] || [ "$worst" -gt "$batches" ] || awk -v f="$fix" -v l="$limit" 'BEGIN { exit !(f > l) }'; then
        echo "entries $n: beyond the target" >&2
        status=1
    fi
    [ -n "${KEEP:-}" ] || rm -rf "$prefix"
done
exit $status
