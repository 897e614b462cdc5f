#!/bin/bash
# A full registry scan through the program, as a user clicks it, beside the
# engine's own scan bench on the very same machine.
#
#   bench/scan_program/run.sh [build dir]   (KEYS="10000 100000 300000 1000000",
#                                            BROKEN=5: the share of entries, in
#                                            per cent, that name missing files)
#
# For each size, a machine made from the program's own template (the
# registry kind of scan only) gets that many more registry keys: COM classes
# with their servers, file types with their open commands, application
# paths, uninstall entries and per-user settings, each naming a file that is
# there or, for BROKEN per cent of them, one that is not. Then, one after the
# other on that machine:
#
#   engine   registry_scan_bench's BM_MachineRegistryScan as a whole process:
#            it loads the hives and scans every category once;
#   program  the test build of the program as a whole process, driven by its
#            scripted user: it starts, clicks Scan, waits for the overall
#            results and exits.
#
# Printed per size: both whole processes' times and their ratio (program /
# engine), the scan inside each (the engine's scan; the program's from the
# click to the results shown, taken from its trace as it came) and their
# ratio, and the program's time per 100,000 keys. Target: at 300,000 keys the
# program within 1.5x the engine, and its time per key at 1,000,000 keys no
# more than 1.25x that at 300,000 (linear growth).
set -euo pipefail
BUILD=$(realpath "${1:-build}")
HERE=$(cd "$(dirname "$0")" && pwd)
KEYS=${KEYS:-"10000 100000 300000 1000000"}
BROKEN=${BROKEN:-5}
ENGINE=$BUILD/bench/registry_scan_bench

. "$HERE/../common/program.sh"
program_work scan-program

# machine <folder> <keys>
machine() {
    registry_machine "$1"
    python3 - "$1" "$2" "$BROKEN" <<'PY'
import os, sys
prefix, wanted, broken = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
# Files the healthy entries name.
dlls, exes = 200, 200
for folder, name, count in (("windows/system32", "benchlib%03d.dll", dlls),
                            ("Program Files/Bench Vendor", "benchtool%03d.exe", exes)):
    os.makedirs(os.path.join(prefix, "drive_c", folder), exist_ok=True)
    for i in range(count):
        with open(os.path.join(prefix, "drive_c", folder, name % i), "wb") as f:
            f.write(b"MZ")
stamp = " 1797098228\n#time=1dd8a62345508de\n"
def dll(i, bad):
    return ("C:\\\\windows\\\\system32\\\\gonelib%07d.dll" % i) if bad else \
        ("C:\\\\windows\\\\system32\\\\benchlib%03d.dll" % (i % dlls))
def exe(i, bad):
    return ("C:\\\\Program Files\\\\Gone Vendor\\\\gone%07d.exe" % i) if bad else \
        ("C:\\\\Program Files\\\\Bench Vendor\\\\benchtool%03d.exe" % (i % exes))
classes = "Software\\\\Classes\\\\"
cv = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\"
keys = 0
unit = 0
with open(prefix + "/system.reg", "a", newline="\n") as system, \
        open(prefix + "/user.reg", "a", newline="\n") as user:
    def key(out, path, values=()):
        global keys
        out.write("\n[" + path + "]" + stamp)
        for name, data in values:
            out.write(("@" if name is None else '"' + name + '"') + '="' + data + '"\n')
        keys += 1
    while keys < wanted:
        # The same entries at every size: whether one is broken depends on
        # its number only.
        bad = (unit * 2654435761 % 10007) < broken * 100.07
        kind = unit % 5
        if kind == 0:
            clsid = "{%08X-BE1C-4000-8000-%012X}" % (unit, unit * 7)
            key(system, classes + "CLSID\\\\" + clsid, [(None, "Bench class %d" % unit)])
            key(system, classes + "CLSID\\\\" + clsid + "\\\\InprocServer32",
                [(None, dll(unit, bad)), ("ThreadingModel", "Both")])
        elif kind == 1:
            kind_name = "benchfile%07d" % unit
            key(system, classes + ".b%07d" % unit, [(None, kind_name)])
            key(system, classes + kind_name, [(None, "Bench file")])
            key(system, classes + kind_name + "\\\\shell")
            key(system, classes + kind_name + "\\\\shell\\\\open")
            key(system, classes + kind_name + "\\\\shell\\\\open\\\\command",
                [(None, '\\"' + exe(unit, bad) + '\\" \\"%1\\"')])
        elif kind == 2:
            key(system, cv + "App Paths\\\\bench%07d.exe" % unit, [(None, exe(unit, bad))])
        elif kind == 3:
            key(system, cv + "Uninstall\\\\Bench App %07d" % unit,
                [("DisplayName", "Bench App %d" % unit), ("UninstallString", '\\"' + exe(unit, bad) + '\\" /uninstall')])
        else:
            path = "Software\\\\Bench Vendor %d\\\\App %d\\\\Settings %d" % (unit // 4500, unit // 150 % 30, unit % 150)
            key(user, path, [] if bad else [("Value", str(unit))])
        unit += 1
print(keys)
PY
}

# The key lines of a machine's hives.
keys_of() { cat "$1"/system.reg "$1"/user.reg "$1"/userdef.reg | grep -c '^\['; }

printf 'wait 1001\nclick 1001\nwait dlg315 3600000\nexit 0\n' > "$WORK/scan.txt"

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); broken entries: $BROKEN %"
status=0
declare -A per100k
for n in $KEYS; do
    prefix=$WORK/machine-$n
    machine "$prefix" "$n" > /dev/null
    keys=$(keys_of "$prefix")

    start=$(clock_now)
    program_env "$prefix" TAVLO_SCAN_MACHINE="$prefix" "$ENGINE" --benchmark_filter=BM_MachineRegistryScan \
        --benchmark_format=json > "$WORK/engine-$n.json" 2> "$WORK/engine-$n.err" ||
        { echo "the engine bench failed:"; tail "$WORK/engine-$n.err"; exit 1; }
    end=$(clock_now)
    engine_whole=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
    read -r engine_scan problems < <(python3 -c 'import json, sys
b = [x for x in json.load(open(sys.argv[1]))["benchmarks"] if x["name"].startswith("BM_MachineRegistryScan")][0]
unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
print("%.2f %d" % (b["real_time"] * unit, b["problems"]))' "$WORK/engine-$n.json")

    start=$(clock_now)
    run_program "$prefix" "$WORK/scan.txt" "$WORK/run-$n.log" ||
        { echo "the program failed:"; tail "$WORK/run-$n.log"; exit 1; }
    end=$(clock_now)
    log=$WORK/run-$n.log
    program_whole=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
    clicked=$(awk '/test script: done: click 1001/ { print $1 }' "$log")
    shown=$(awk '/test script: done: wait dlg315/ { print $1 }' "$log")
    program_scan=$(awk -v a="$clicked" -v b="$shown" 'BEGIN { printf "%.2f", b - a }')

    whole_ratio=$(awk -v p="$program_whole" -v e="$engine_whole" 'BEGIN { printf "%.2f", p / e }')
    scan_ratio=$(awk -v p="$program_scan" -v e="$engine_scan" 'BEGIN { printf "%.2f", (e > 0 ? p / e : 0) }')
    per100k[$n]=$(awk -v p="$program_whole" -v k="$keys" 'BEGIN { printf "%.3f", p / k * 100000 }')
    echo "keys $keys ($n added), problems $problems: engine ${engine_whole} s whole (scan ${engine_scan} s)," \
        "program ${program_whole} s whole (scan ${program_scan} s from the click to the results);" \
        "ratio program/engine whole ${whole_ratio}, scan ${scan_ratio}; program ${per100k[$n]} s per 100k keys"
    if [ "$n" = 300000 ] && awk -v r="$whole_ratio" 'BEGIN { exit !(r > 1.5) }'; then
        echo "keys $n: the program is beyond 1.5x the engine" >&2
        status=1
    fi
    [ -n "${KEEP:-}" ] || rm -rf "$prefix"
done
if [ -n "${per100k[300000]:-}" ] && [ -n "${per100k[1000000]:-}" ]; then
    growth=$(awk -v a="${per100k[300000]}" -v b="${per100k[1000000]}" 'BEGIN { printf "%.2f", b / a }')
    echo "growth: time per key at 1,000,000 keys / at 300,000 keys = $growth (target at most 1.25)"
    awk -v g="$growth" 'BEGIN { exit !(g > 1.25) }' && { echo "the program's time grows faster than the keys" >&2; status=1; }
fi
exit $status
