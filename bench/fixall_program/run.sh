#!/bin/bash
# Fix All through the program, as a user clicks it, for each kind of entry
# the registry cleaner fixes.
#
#   bench/fixall_program/run.sh [build dir]
#       (ENTRIES="10000 20000 100000",
#        KINDS="apppath com uninstall shareddll fileref startup fileassoc")
#
# For each kind and size, a machine made from the program's own template
# gets that many broken entries of the kind and only the registry kind of
# scan switched on:
#
#   apppath    application paths naming programs that are not there;
#   com        COM classes whose InprocServer32 names a missing DLL;
#   uninstall  uninstall entries whose uninstaller is gone;
#   shareddll  values of the shared DLLs' key naming missing DLLs;
#   fileref    values below the machine's classes naming missing files;
#   startup    values of the user's Run key naming missing programs;
#   fileassoc  extensions whose file type opens with a missing program.
#
# Empty keys come with the last two: the keys their fixes empty go too, each
# remembered as an empty key (the program keeps the category's own scan
# switched off).
#
# The test build of the program runs on it as a whole process, driven by its
# scripted user: it scans, clicks Fix All and waits for the account of the
# clean. Fix All's time runs from the click to the account, taken from the
# program's own trace as it came (each line stamped on arrival); the whole
# process's time and the scan's are printed beside it. Meanwhile the renames
# that give each hive file its new version are counted (inotify on the
# machine's folder): from the restore point made before the fixes to the
# account, each hive is written at most once per batch the program says it
# wrote. Targets: 10 s at 10,000 entries, 15 s at 20,000, 60 s beyond; per
# kind, the time per entry at the largest size at most 1.5x that at the
# smallest (linear growth).
#
# Then the machine is scanned twice more as a whole process, its peak memory
# taken by /usr/bin/time: with the repeat-detection records that Fix All
# left in the machine's data folder, and without them. Target: the first
# within 1.5x the second.
set -euo pipefail
BUILD=$(realpath "${1:-build}")
HERE=$(cd "$(dirname "$0")" && pwd)
ENTRIES=${ENTRIES:-"10000 20000 100000"}
KINDS=${KINDS:-"apppath com uninstall shareddll fileref startup fileassoc"}

. "$HERE/../common/program.sh"
program_work fixall-program

# machine <folder> <kind> <entries>: each planted line that must go holds
# "fixbench" (in any case), and no line that must stay does.
machine() {
    registry_machine "$1"
    python3 - "$1" "$2" "$3" <<'PY'
import sys
prefix, kind, entries = sys.argv[1], sys.argv[2], int(sys.argv[3])
stamp = " 1797098228\n#time=1dd8a62345508de\n"
cv = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\"
gone = "C:\\\\Program Files\\\\Gone Vendor\\\\"
def key(out, path, values=()):
    out.write("\n[" + path + "]" + stamp)
    for name, data in values:
        out.write(("@" if name is None else '"' + name + '"') + "=" + data + "\n")
def text(t):
    return '"' + t + '"'
with open(prefix + "/system.reg", "a", newline="\n") as system, \
        open(prefix + "/user.reg", "a", newline="\n") as user:
    if kind == "shareddll":
        key(system, cv + "SharedDLLs",
            [(gone + "fixbench%07d.dll" % k, "dword:00000001") for k in range(entries)])
    elif kind == "startup":
        key(user, cv + "Run",
            [("Fixbench %07d" % k, text('\\"' + gone + 'fixbench%07d.exe\\" /start' % k)) for k in range(entries)])
    for k in range(entries):
        if kind == "apppath":
            key(system, cv + "App Paths\\\\fixbench%07d.exe" % k,
                [(None, text(gone + "Product %07d\\\\fixbench%07d.exe" % (k, k))),
                 ("Path", text(gone + "Product %07d" % k))])
        elif kind == "com":
            clsid = "{FB%06X-BE1C-4000-8000-%012X}" % (k, k * 7)
            key(system, "Software\\\\Classes\\\\CLSID\\\\" + clsid, [(None, text("Bench class %d" % k))])
            key(system, "Software\\\\Classes\\\\CLSID\\\\" + clsid + "\\\\InprocServer32",
                [(None, text("C:\\\\windows\\\\system32\\\\fixbench%07d.dll" % k)), ("ThreadingModel", text("Both"))])
        elif kind == "uninstall":
            key(system, cv + "Uninstall\\\\Fixbench App %07d" % k,
                [("DisplayName", text("Fixbench App %d" % k)),
                 ("UninstallString", text('\\"' + gone + 'fixbench%07d.exe\\" /uninstall' % k))])
        elif kind == "fileref":
            key(system, "Software\\\\Classes\\\\Bench Data %d\\\\Item %07d" % (k // 1000, k),
                [("Data", text(gone + "fixbench%07d.dat" % k))])
        elif kind == "fileassoc":
            key(system, "Software\\\\Classes\\\\.fixbench%07d" % k, [(None, text("benchtype%07d" % k))])
            key(system, "Software\\\\Classes\\\\benchtype%07d\\\\shell\\\\open\\\\command" % k,
                [(None, text('\\"' + gone + 'type%07d.exe\\" \\"%%1\\"' % k))])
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
printf 'wait 1001\nclick 1001\nwait dlg315 3600000\nexit 0\n' > "$WORK/scan.txt"

# peak_of_scan <prefix> <name>: the peak memory, in KiB, of a whole process
# of the program that scans the machine.
peak_of_scan() {
    PEAK_TO="$WORK/peak-$2" run_program "$1" "$WORK/scan.txt" "$WORK/scan-$2.log" ||
        { echo "the scan failed:"; tail "$WORK/scan-$2.log"; exit 1; }
    tail -n 1 "$WORK/peak-$2"
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
for kind in $KINDS; do
    first=""
    for n in $ENTRIES; do
        prefix=$WORK/machine-$kind-$n
        machine "$prefix" "$kind" "$n"
        # The program's own folder holds no repeat-detection records from
        # the last run.
        program_forget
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
        left=$(cat "$prefix"/system.reg "$prefix"/user.reg | grep -ci fixbench || true)
        # The hive writes of the fixes: from the restore point made before
        # them (it writes first what the program's own settings left
        # unwritten) to the account.
        pointed=$(awk '/Clean: .*restore point/ { print $1 }' "$log")
        writes=$(awk -v a="${pointed:-$clicked}" -v b="$accounted" '$1 >= a && $1 <= b { n[$2]++ }
            END { printf "system.reg %d user.reg %d userdef.reg %d", n["system.reg"], n["user.reg"], n["userdef.reg"] }' \
            "$WORK/renames-$n")
        rm -f "$WORK/renames-$n"*
        fix=$(awk -v a="$clicked" -v b="$accounted" 'BEGIN { printf "%.2f", b - a }')
        limit=$( ([ "$n" -le 10000 ] && echo 10) || ([ "$n" -le 20000 ] && echo 15) || echo 60)
        echo "entries $n of $kind: Fix All ${fix} s from the click to the account (target ${limit} s);" \
            "whole process $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }') s," \
            "its scan $(awk -v a="$scanned" -v b="$clicked" 'BEGIN { printf "%.1f", b - a }') s;" \
            "fixed $fixed, left in the hive $left; batches $batches; hive writes during Fix All: $writes"
        worst=$(echo "$writes" | awk '{ m = $2; if ($4 > m) m = $4; if ($6 > m) m = $6; print m }')
        if [ "$left" != 0 ] || [ "$worst" -gt "$batches" ] || awk -v f="$fix" -v l="$limit" 'BEGIN { exit !(f > l) }'; then
            echo "entries $n of $kind: beyond the target" >&2
            status=1
        fi
        [ -n "$first" ] || first="$n $fix"

        # The scan of the machine as it is now, with the records Fix All
        # left and without them.
        records=$(find "$prefix" "$WORK/program" -name multipledetction.dat | head -n 1)
        count=$([ -n "$records" ] && awk 'END { print int(NR / 3) }' "$records" || echo 0)
        bytes=$([ -n "$records" ] && stat -c %s "$records" || echo 0)
        with=$(peak_of_scan "$prefix" "with-$kind-$n")
        [ -z "$records" ] || rm "$records"
        without=$(peak_of_scan "$prefix" "without-$kind-$n")
        memory=$(awk -v a="$with" -v b="$without" 'BEGIN { printf "%.2f", a / b }')
        echo "entries $n of $kind: a later scan peaks at $((with / 1024)) MiB with the $count remembered" \
            "detections ($((bytes / 1024)) KiB of records), $((without / 1024)) MiB without; ratio $memory (target at most 1.5)"
        if awk -v m="$memory" 'BEGIN { exit !(m > 1.5) }'; then
            echo "entries $n of $kind: the remembered detections cost beyond the target" >&2
            status=1
        fi
        [ -n "${KEEP:-}" ] || rm -rf "$prefix"
    done
    # Linear growth: the time per entry at the largest size against that at
    # the smallest.
    if [ "$n" != "${first%% *}" ]; then
        growth=$(awk -v f="$first" -v n="$n" -v t="$fix" 'BEGIN { split(f, a, " "); printf "%.2f", (t / n) / (a[2] / a[1]) }')
        echo "growth of $kind: Fix All's time per entry at $n entries / at ${first%% *} entries = $growth (target at most 1.5)"
        if awk -v g="$growth" 'BEGIN { exit !(g > 1.5) }'; then
            echo "$kind: Fix All's time grows faster than the entries" >&2
            status=1
        fi
    fi
done
exit $status
