#!/bin/sh
# The shipped program carries nothing made for the checks:
#  - the product's sources read no environment variable but the real ones a
#    user or the desktop sets (the list below); the test build's own sources
#    (app/TestScript*.cpp and the TAVLO_TEST_HOOKS parts of app/main.cpp)
#    are not the product's;
#  - the shipped binaries hold none of the checks' stand-ins and none of
#    their hooks into the platform library (nm -C), and name none of the
#    checks' switches.
# Arguments: the source folder and the program folder (build/bin).
src="$1"
bin="$2"
failed=0

# Real switches: the machine, the user's folders and desktop, the program's
# diagnostics, the scheduled start and the keys of older files.
allowed='"HOME" "WINEPREFIX" "XDG_DATA_HOME" "XDG_CONFIG_HOME" "XDG_RUNTIME_DIR" "PATH" "DISPLAY" "USER"
"WAYLAND_DISPLAY" "QT_QPA_PLATFORM"
"TAVLO_TRACE" host::kTaskVariable host::kTriggerVariable m_variable'

files=$(cd "$src" && find . \( -path ./tests -o -path ./bench -o -path ./fuzz -o -path ./tools \
                              -o -path './build*' -o -path ./.git \) -prune -o \
            \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print | grep -v '^\./app/TestScript' | sort)
# Each read as "file name", the blocks only the test build compiles left out.
reads=$(cd "$src" && awk -v allowed="$(echo $allowed)" '
    BEGIN { n = split(allowed, list, " "); for (i = 1; i <= n; i++) ok[list[i]] = 1 }
    FNR == 1 { depth = 0 }
    depth == 0 && /^#if(def)?[ \t]+(defined\()?TAVLO_TEST_HOOKS/ { depth = 1; next }
    depth > 0 && /^#if/ { depth++ }
    depth > 0 && /^#endif/ { depth--; next }
    depth > 0 { next }
    {
        line = $0
        while (match(line, /(secure_getenv|qgetenv|getenv|qEnvironmentVariable[A-Za-z]*)\([^),]*/)) {
            call = substr(line, RSTART, RLENGTH)
            name = substr(call, index(call, "(") + 1)
            if (!(name in ok))
                print FILENAME " reads the environment variable " name ", which is not a real switch"
            line = substr(line, RSTART + RLENGTH)
        }
    }' $files)
if [ -n "$reads" ]; then
    echo "$reads"
    failed=1
fi

shipped="Tavlo libtavlo_platform.so libSwitchyard.so libsrclient.so Utility.zxm Sentinel.zxm HookWarden.zxm
Chronicle.zxm"
# The UI doubles, and what the checks do to the platform library (start the
# registry afresh, count a stand-in as Wine's, fail or cut short a write or a
# read), which lives in tests/support.
doubles='ScriptedMessageBoxes|ScriptedFolderPicker|RecordingShell|RecordingReboot|HoldTimers|HeldTimerSource|ForTests|FaultHook|StepHook|ResetRegistry|AddWineFolder|FailVolumeReads|FailWriteStep|KillAtRename'
switches='TAVLO_SYSFS_ROOT|TAVLO_PCI_IDS|TAVLO_USB_IDS|TAVLO_WINE_SERVER_DIR|TAVLO_WINE_DATA_DIR|TAVLO_7Z_LIBRARY|TAVLO_UI_AUTOANSWER|TAVLO_TEST_'
for name in $shipped; do
    if [ ! -f "$bin/$name" ]; then
        echo "$bin/$name is missing"
        failed=1
        continue
    fi
    found=$(nm -C "$bin/$name" 2> /dev/null | grep -E "$doubles" | head -5)
    if [ -n "$found" ]; then
        echo "$name holds stand-ins of the checks:"
        echo "$found"
        failed=1
    fi
    found=$(grep -a -o -E "$switches" "$bin/$name" | sort -u | head -5)
    if [ -n "$found" ]; then
        echo "$name names switches of the checks: $found"
        failed=1
    fi
done
exit $failed
