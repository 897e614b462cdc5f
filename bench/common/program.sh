# program.sh - sourced by the benches that drive the whole program through
# its scripted user: a program folder and a home of the bench's own, a
# machine made from the program's template with only the registry kind of
# scan switched on, and a run of the test build on it.
#
#   BUILD=<build dir>; . bench/common/program.sh
#   program_work <name>; registry_machine <folder>; run_program <prefix> <script> <log>
PROGRAM_SH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# program_work <name>: WORK becomes a scratch folder of the bench's own
# (removed at the end unless KEEP is set), with the program folder in it.
program_work() {
    WORK=$(mktemp -d "/tmp/tavlo-$1-XXXXXX")
    [ -n "${KEEP:-}" ] || trap 'rm -rf "$WORK"' EXIT
    program_folder
}

# A program folder of the bench's own, without what an earlier run kept.
program_folder() {
    cp -a "$BUILD/bin" "$WORK/program"
    program_forget
    mkdir -p "$WORK/home" "$WORK/sys" "$WORK/run"
    chmod 700 "$WORK/run"
}

# What a run kept in the program folder goes.
program_forget() {
    rm -rf "$WORK/program/ignorelist.db" "$WORK/program/multipledetction.dat" "$WORK/program/Backup"
}

# registry_machine <folder>: the sample machine, with the registry kind of
# scan only and no first-start form.
registry_machine() {
    TAVLO_SAMPLE_NO_WINE=1 HOME="$WORK/home" TAVLO_BUILD="$BUILD" \
        "$PROGRAM_SH_DIR/../../scripts/make-sample-prefix.sh" "$1" > /dev/null
    printf '\n[Software\\\\Tavlo\\\\Halvex] 1797098228\n#time=1dd8a62345508de\n%s\n' \
        '"DoDriverScan"=dword:00000000
"DoPrivacyScan"=dword:00000000
"DoProcessScan"=dword:00000000
"PromptForEmail"=dword:00000000' >> "$1/user.reg"
}

# program_env <prefix> <command...>: the command in the environment the
# program runs in (the bench's home, the prefix, no display).
program_env() {
    local prefix=$1
    shift
    env WINEPREFIX="$prefix" HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run" \
        XDG_DATA_HOME="$WORK/home/data" XDG_CONFIG_HOME="$WORK/home/config" TAVLO_SYSFS_ROOT="$WORK/sys" \
        QT_QPA_PLATFORM=offscreen "$@"
}

# run_program <prefix> <script> <log>: the program on the machine, each line
# of its output stamped with the clock as it arrives (by the shell itself: a
# stamper that has to start first would stamp the early lines late); its
# exit code. With PEAK_TO set, /usr/bin/time writes the process's peak
# memory (KiB) there.
run_program() {
    local peak=()
    [ -z "${PEAK_TO:-}" ] || peak=(/usr/bin/time -f %M -o "$PEAK_TO")
    program_env "$1" TAVLO_UI_AUTOANSWER=1 TAVLO_TEST_CLOCK=quick TAVLO_TRACE=1 \
        TAVLO_TEST_SCRIPT="$2" "${peak[@]}" "$WORK/program/Tavlo-test" 2>&1 |
        while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done > "$3"
    return "${PIPESTATUS[0]}"
}

# Seconds of the wall clock, the clock of the stamps (Python: time.time()).
clock_now() { echo "$EPOCHREALTIME"; }
