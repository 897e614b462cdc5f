#!/bin/sh
# Makes a small sample machine for Tavlo: a fresh prefix (made by Debian's
# "wineboot -i" when Wine is installed, else from the program's own template)
# with a few broken registry entries in five categories of the registry
# cleaner, each pointing at a program that is not there:
#
#   COM/ActiveX Entries  HKLM\Software\Classes\CLSID\{5A3B7C10-...}\InprocServer32
#   Uninstall Entries    HKLM\...\CurrentVersion\Uninstall\Tavlo Sample Gone, and
#                        "Tavlo Sample Gone 32" in the 32-bit view
#   Application Paths    HKLM\...\CurrentVersion\App Paths\tavlosample.exe
#   Startup Items        HKCU\...\CurrentVersion\Run, value "Tavlo Sample"
#   File Associations    HKLM\Software\Classes\.tavlosample -> tavlosamplefile
#
# With --all it is the full sample machine, with something for every kind and
# tool (the program must be built: scripts/build.sh):
#
#   malware      C:\ProgramData\SvcUpdate\svcupdate.exe (harmless bytes), the
#                HKLM Run value "SvcUpdate" that starts it and the hosts line
#                "0.0.0.0 updates.evil.example"
#   privacy      files in the user's and Windows' temp folders, the browser's
#                cache and history and the Windows logs; a Run box entry
#   duplicates   identical files under C:\Sample Files\Duplicates
#   drive D:     a small NTFS image with a fragmented file (sample/drive-d.img)
#   drivers      two display adapters under sample/sys, the device list the
#                program reads instead of this computer's
#   services     the malware look-up service (it names the planted file and
#                serves definitions for it) and the driver service (a newer
#                driver for the first adapter), both HTTPS on 127.0.0.1 with a
#                test CA, run by the build's helper build/tests/tavlo-sample
#   sentinels    files outside every folder a tool cleans, with their SHA-256
#                sums in sample/sentinels.sha256 (sha256sum -c from the prefix)
#
# The prefix's sample/ folder also gets a program folder whose settings.xml
# names the two services, and sample/tavlo, which starts that program on the
# machine. The services run until stopped with --stop.
#
# Usage: scripts/make-sample-prefix.sh [--all] <new folder>
#        scripts/make-sample-prefix.sh --stop <folder>
# The folder must not exist yet (or be empty): nothing is ever written into
# an existing machine. Then, for example:
#   WINEPREFIX=<folder> build/bin/Tavlo       (registry entries only)
#   <folder>/sample/tavlo                     (--all)
# TAVLO_BUILD names the build folder (default: build/ beside scripts/).
set -eu

usage() {
    echo "usage: $0 [--all] <new prefix folder>" >&2
    echo "       $0 --stop <prefix folder>" >&2
    exit 2
}
here=$(cd "$(dirname "$0")" && pwd)
template=${TAVLO_PREFIX_TEMPLATE:-$here/../resources/prefix-template}
build=${TAVLO_BUILD:-$here/../build}
helper=$build/tests/tavlo-sample
all=
case "${1:-}" in
--all) all=1; shift ;;
--stop) [ $# -eq 2 ] && [ -n "$2" ] || usage ;;
esac
[ $# -eq 1 ] && [ -n "$1" ] || [ "${1:-}" = --stop ] || usage

# ------------------------------------------------ the full sample machine
# Each part of --all is a function of its own; they run on the machine
# folder before it gets its final name, the services after.
# A function's own variables start with "_" (and differ from those of the
# functions it calls): the script's variables (helper, build, work, cv, ...)
# are read by later steps, and a function must never overwrite one.

# The user's profile folder (the one that is not Public).
profile_of() {
    for _p in "$1"/drive_c/users/*; do
        [ "$(basename "$_p")" = Public ] || [ ! -d "$_p" ] || { echo "$_p"; return 0; }
    done
    echo "$0: no user profile in $1" >&2
    return 1
}

# Traces in the folders the privacy definitions clean (the Run box entry is
# planted by the helper).
plant_privacy_traces() {
    _profile=$(profile_of "$1")
    _local_=$_profile/AppData/Local/Microsoft/Windows
    mkdir -p "$_profile/Temp/Setup Leftovers" "$_local_/INetCache/IE/SAMPLE01" \
        "$_local_/History/History.IE5" "$1/drive_c/windows/temp" "$1/drive_c/windows/logs"
    printf 'temporary\n' > "$_profile/Temp/~sample1.tmp"
    printf 'left behind by a setup\n' > "$_profile/Temp/Setup Leftovers/setup.dat"
    printf '<html><body>a visited page</body></html>\n' > "$_local_/INetCache/IE/SAMPLE01/page[1].htm"
    printf 'visited: https://example.org/\n' > "$_local_/History/History.IE5/index.dat"
    printf 'installer temporary file\n' > "$1/drive_c/windows/temp/msi1234.tmp"
    printf 'setup log line\n' > "$1/drive_c/windows/logs/sample-setup.log"
}

# Two sets of identical files and one file of its own.
plant_duplicates() {
    _d="$1/drive_c/Sample Files/Duplicates"
    mkdir -p "$_d/Older Copies"
    printf 'Quarterly report: the same words in two places.\n' > "$_d/report.txt"
    cp "$_d/report.txt" "$_d/Older Copies/report (copy).txt"
    seq 1 4000 > "$_d/song.mp3"
    cp "$_d/song.mp3" "$_d/Older Copies/song.mp3"
    printf 'only one of me\n' > "$_d/notes.txt"
}

# The NTFS fixture image with a fragmented file (/Docs/fragmented.bin) as
# drive D:, linked relative to the prefix so the folder may move.
plant_ntfs_drive() {
    _image=$here/../tests/fixtures/ntfs/s512-c4096.img.xz
    mkdir -p "$1/sample"
    xz -dc "$_image" > "$1/sample/drive-d.img"
    ln -s ../sample/drive-d.img "$1/dosdevices/d::"
}

# Files beside, above and outside the folders any tool cleans.
plant_sentinels() {
    _profile=$(profile_of "$1")
    for _f in "$_profile/sentinel.txt" "$_profile/AppData/Local/Microsoft/Windows/sentinel.txt" \
        "$1/drive_c/windows/sentinel.txt" "$1/drive_c/ProgramData/sentinel.txt" \
        "$1/drive_c/Sample Files/sentinel.txt" "$1/drive_c/Program Files/Tavlo Sample Keep/sentinel.txt"; do
        mkdir -p "$(dirname "$_f")"
        printf 'sentinel %s: no tool may touch this file\n' "${_f#"$1"/}" > "$_f"
    done
    (cd "$1" && find drive_c -name sentinel.txt -type f -exec sha256sum {} +) > "$1/sample/sentinels.sha256"
}

# A program folder of the sample's own (its settings.xml names the
# services) and the start script that runs it on this machine.
make_program_folder() {
    mkdir -p "$1/sample"
    # Hard links where the file system allows: the program never writes into
    # its folder, and the settings are written as a new file.
    cp -al "$build/bin" "$1/sample/program" 2> /dev/null || {
        rm -rf "$1/sample/program"
        cp -R "$build/bin" "$1/sample/program"
    }
    cat > "$1/sample/tavlo" <<'EOS'
#!/bin/sh
# Starts the sample machine's program folder on the sample machine, with the
# sample's device list in place of this computer's: the test build of the
# program reads it (the shipped Tavlo reads only this computer's).
sample=$(cd "$(dirname "$0")" && pwd)
WINEPREFIX=$(dirname "$sample") TAVLO_SYSFS_ROOT=$sample/sys
export WINEPREFIX TAVLO_SYSFS_ROOT
exec "$sample/program/${TAVLO_PROGRAM:-Tavlo-test}" "$@"
EOS
    chmod 755 "$1/sample/tavlo"
}

plant_everything() {
    if [ ! -x "$helper" ] || [ ! -x "$build/bin/Tavlo-test" ]; then
        echo "$0: --all needs the built program and $helper (scripts/build.sh)" >&2
        exit 1
    fi
    "$helper" plant "$1"
    plant_privacy_traces "$1"
    plant_duplicates "$1"
    plant_ntfs_drive "$1"
    make_program_folder "$1"
    plant_sentinels "$1"
}

# The helper serves in a session of its own and writes its id to
# sample/services.pid and the addresses to sample/services once it listens.
start_services() {
    rm -f "$1/sample/services" "$1/sample/services.pid"
    setsid "$helper" serve "$1" > "$1/sample/services.log" 2>&1 < /dev/null &
    _i=0
    while [ ! -f "$1/sample/services" ]; do
        _i=$((_i + 1))
        if [ $_i -gt 300 ] || ! kill -0 $! 2> /dev/null; then
            echo "$0: the sample's services did not start:" >&2
            cat "$1/sample/services.log" >&2
            stop_services "$1"
            exit 1
        fi
        sleep 0.1
    done
}

# Ends the helper of that machine, and only it.
stop_services() {
    _pidfile=$1/sample/services.pid
    [ -f "$_pidfile" ] || return 0
    _pid=$(cat "$_pidfile")
    case "$_pid" in
    '' | *[!0-9]*) rm -f "$_pidfile"; return 0 ;;
    esac
    if [ -r "/proc/$_pid/cmdline" ] && tr '\0' ' ' < "/proc/$_pid/cmdline" | grep -q 'tavlo-sample serve '; then
        kill "$_pid" 2> /dev/null || true
        _n=0
        while kill -0 "$_pid" 2> /dev/null && [ $_n -lt 100 ]; do
            _n=$((_n + 1))
            sleep 0.1
        done
    fi
    rm -f "$_pidfile"
}

if [ "${1:-}" = --stop ]; then
    stop_services "$2"
    echo "sample services of $2 stopped"
    exit 0
fi
dest=$1

if [ -e "$dest" ] && [ -n "$(ls -A "$dest" 2>/dev/null)" ]; then
    echo "$0: $dest exists and is not empty; choose a new folder" >&2
    exit 1
fi

# Built beside its final place and renamed in one step, so a half-made
# prefix is never left behind under the final name.
mkdir -p "$(dirname "$dest")"
work=$(mktemp -d "$(dirname "$dest")/.sample-prefix.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

finish() {
    if [ -n "$all" ]; then
        plant_everything "$work"
    fi
    if [ -e "$dest" ]; then
        rmdir "$dest"
    fi
    mv "$work" "$dest"
    trap - EXIT
    echo "sample prefix made in $dest"
    if [ -n "$all" ]; then
        start_services "$dest"
        echo "start it with $dest/sample/tavlo; stop its services with $0 --stop $dest"
    fi
    exit 0
}

# ---------------------------------------------------------------------------
# The system tools' sample: startup items in both registry views and both
# Startup folders, a browser helper object, and the keys Windows 7 has for
# the optimisation page's settings. Every program they name is there (small
# stand-in files), so none of them is a problem for the registry cleaner.
#
#   Run, the user's          "Tavlo Sample Helper"      REG_SZ, quoted path and a switch
#   Run, machine, 64-bit     "Tavlo Sample Updater"     REG_EXPAND_SZ through %SystemDrive%
#   Run, machine, 32-bit     "Tavlo Sample Updater 32"  REG_SZ
#   Startup folder, all      "Tavlo Sample Notes.exe"
#   Startup folder, user's   "Tavlo Sample Reminder.exe"
#   Browser helper object    {5A3B7C10-7A1B-4C2D-9E3F-0123456789BC}, toolbar.dll
#   Tweaks                   hibernation off, hybrid sleep on (the active
#                            scheme's AC value), error reporting's key without
#                            "Disabled", prefetch and superfetch 3, the search
#                            service present and stopped (started by hand, so
#                            Wine's own service manager never tries to run
#                            it), page-file clearing 0
#
# $1: "wine" plants the keys with Wine's own "reg import" (while the prefix's
# server runs), "text" writes them into the hives' key blocks.
# Adds a value line to a key's first block in a hive (the key as the hive
# spells it), after the block's "#time" line; a key the hive lacks gets a
# block at the end.
put() {
    if grep -qF "[$2] " "$work/$1"; then
        KEY="[$2] " LINE="$3" awk '
            pending && !/^#time=/ { print ENVIRON["LINE"]; pending = 0 }
            { print }
            index($0, ENVIRON["KEY"]) == 1 && !seen { pending = 1; seen = 1 }
            END { if (pending) print ENVIRON["LINE"] }' "$work/$1" > "$work/$1.new"
        mv "$work/$1.new" "$work/$1"
    else
        printf '\n[%s] %s\n%s\n' "$2" "$stamp" "$3" >> "$work/$1"
    fi
}

system_tools_sample() {
    _bho='{5A3B7C10-7A1B-4C2D-9E3F-0123456789BC}'
    _scheme=381b4222-f694-41f0-9685-ff5bb260df2e
    _sleep_setting='238C9FA8-0AAD-41ED-83F4-97BE242C8F20\94ac6d29-73ce-41a6-809f-6363ba21b47e'
    _profile=$(ls -d "$work"/drive_c/users/*/ | grep -v '/Public/$' | head -n 1)
    _startup_user="${_profile}AppData/Roaming/Microsoft/Windows/Start Menu/Programs/StartUp"
    _startup_all="$work/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/StartUp"
    mkdir -p "$work/drive_c/Program Files/Tavlo Sample Tools" \
        "$work/drive_c/Program Files (x86)/Tavlo Sample Tools" "$_startup_user" "$_startup_all"
    for _f in helper.exe updater.exe toolbar.dll; do
        printf 'MZ tavlo sample %s\n' "$_f" > "$work/drive_c/Program Files/Tavlo Sample Tools/$_f"
    done
    printf 'MZ tavlo sample updater32.exe\n' > "$work/drive_c/Program Files (x86)/Tavlo Sample Tools/updater32.exe"
    printf 'MZ tavlo sample notes\n' > "$_startup_all/Tavlo Sample Notes.exe"
    printf 'MZ tavlo sample reminder\n' > "$_startup_user/Tavlo Sample Reminder.exe"

    if [ "$1" = wine ]; then
        # One "reg import" of a registry file rather than a Wine start per
        # value; REGEDIT4 keeps it 8-bit, with REG_EXPAND_SZ as its bytes.
        _expand=$(printf '%s' '%SystemDrive%\Program Files\Tavlo Sample Tools\updater.exe' | od -An -v -tx1 |
            tr -s ' \n' ',' | sed 's/^,//')00
        _hklm='HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion'
        _control='HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control'
        _memory="$_control\\Session Manager\\Memory Management"
        cat > "$work/drive_c/tavlo-sample-tools.reg" <<EOF
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]
"Tavlo Sample Helper"="\\"C:\\\\Program Files\\\\Tavlo Sample Tools\\\\helper.exe\\" /tray"

[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\Windows Error Reporting]
"LoggingDisabled"=dword:00000000

[$_hklm\\Run]
"Tavlo Sample Updater"=hex(2):$_expand

[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run]
"Tavlo Sample Updater 32"="C:\\\\Program Files (x86)\\\\Tavlo Sample Tools\\\\updater32.exe"

[$_hklm\\Explorer\\Browser Helper Objects\\$_bho]
@="Tavlo Sample Toolbar Helper"

[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\$_bho]
@="Tavlo Sample Toolbar Helper"

[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\$_bho\\InprocServer32]
@="C:\\\\Program Files\\\\Tavlo Sample Tools\\\\toolbar.dll"
"ThreadingModel"="Apartment"

[$_control\\Power]
"HibernateEnabled"=dword:00000000

[$_control\\Power\\User\\PowerSchemes]
"ActivePowerScheme"="$_scheme"

[$_control\\Power\\User\\PowerSchemes\\$_scheme\\$_sleep_setting]
"ACSettingIndex"=dword:00000001
"DCSettingIndex"=dword:00000000

[$_memory]
"ClearPageFileAtShutdown"=dword:00000000

[$_memory\\PrefetchParameters]
"EnablePrefetcher"=dword:00000003
"EnableSuperfetch"=dword:00000003

[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\WSearch]
"DisplayName"="Windows Search"
"Start"=dword:00000003
EOF
        wine reg import 'C:\tavlo-sample-tools.reg' /reg:64 >/dev/null 2>&1 </dev/null
        rm -f "$work/drive_c/tavlo-sample-tools.reg"
        return
    fi

    # Key paths as the hives spell them (backslashes doubled).
    _cv='Software\\Microsoft\\Windows\\CurrentVersion'
    _control='System\\CurrentControlSet\\Control'
    _schemes="$_control\\\\Power\\\\User\\\\PowerSchemes"
    _memory="$_control\\\\Session Manager\\\\Memory Management"
    _sleep_key=$(printf '%s' "$_sleep_setting" | sed 's/\\/\\\\/g')
    _helper='"\"C:\\Program Files\\Tavlo Sample Tools\\helper.exe\" /tray"'
    put user.reg "$_cv\\\\Run" "\"Tavlo Sample Helper\"=$_helper"
    put user.reg 'Software\\Microsoft\\Windows\\Windows Error Reporting' '"LoggingDisabled"=dword:00000000'
    put system.reg "$_cv\\\\Run" \
        '"Tavlo Sample Updater"=str(2):"%SystemDrive%\\Program Files\\Tavlo Sample Tools\\updater.exe"'
    put system.reg 'Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run' \
        '"Tavlo Sample Updater 32"="C:\\Program Files (x86)\\Tavlo Sample Tools\\updater32.exe"'
    put system.reg "$_cv\\\\Explorer\\\\Browser Helper Objects\\\\$_bho" '@="Tavlo Sample Toolbar Helper"'
    put system.reg "Software\\\\Classes\\\\CLSID\\\\$_bho" '@="Tavlo Sample Toolbar Helper"'
    put system.reg "Software\\\\Classes\\\\CLSID\\\\$_bho\\\\InprocServer32" \
        '@="C:\\Program Files\\Tavlo Sample Tools\\toolbar.dll"'
    put system.reg "Software\\\\Classes\\\\CLSID\\\\$_bho\\\\InprocServer32" '"ThreadingModel"="Apartment"'
    put system.reg "$_control\\\\Power" '"HibernateEnabled"=dword:00000000'
    put system.reg "$_schemes" "\"ActivePowerScheme\"=\"$_scheme\""
    put system.reg "$_schemes\\\\$_scheme\\\\$_sleep_key" '"ACSettingIndex"=dword:00000001'
    put system.reg "$_schemes\\\\$_scheme\\\\$_sleep_key" '"DCSettingIndex"=dword:00000000'
    put system.reg "$_memory" '"ClearPageFileAtShutdown"=dword:00000000'
    put system.reg "$_memory\\\\PrefetchParameters" '"EnablePrefetcher"=dword:00000003'
    put system.reg "$_memory\\\\PrefetchParameters" '"EnableSuperfetch"=dword:00000003'
    put system.reg 'System\\CurrentControlSet\\Services\\WSearch' '"DisplayName"="Windows Search"'
    put system.reg 'System\\CurrentControlSet\\Services\\WSearch' '"Start"=dword:00000003'
}
# ---------------------------------------------------------------------------

# With Wine: its own prefix, and the entries planted by its own "reg add".
if [ -z "${TAVLO_SAMPLE_NO_WINE:-}" ] && command -v wineboot >/dev/null 2>&1 &&
    command -v wineserver >/dev/null 2>&1; then
    export WINEPREFIX="$work" WINEDEBUG=-all
    unset DISPLAY WAYLAND_DISPLAY
    wineboot -i >/dev/null 2>&1 </dev/null
    gone='C:\Program Files\Tavlo Sample'
    cv='HKLM\Software\Microsoft\Windows\CurrentVersion'
    clsid='HKLM\Software\Classes\CLSID\{5A3B7C10-7A1B-4C2D-9E3F-0123456789AB}'
    add() { wine reg add "$@" /f >/dev/null 2>&1 </dev/null; }
    add "$clsid" /ve /d "Tavlo Sample Widget" /reg:64
    add "$clsid\InprocServer32" /ve /d "$gone\widget.dll" /reg:64
    add "$clsid\InprocServer32" /v ThreadingModel /d Apartment /reg:64
    add "$cv\Uninstall\Tavlo Sample Gone" /v DisplayName /d "Tavlo Sample (removed long ago)" /reg:64
    add "$cv\Uninstall\Tavlo Sample Gone" /v UninstallString /d "$gone\uninstall.exe" /reg:64
    add "$cv\Uninstall\Tavlo Sample Gone 32" /v DisplayName /d "Tavlo Sample 32 (removed long ago)" /reg:32
    add "$cv\Uninstall\Tavlo Sample Gone 32" /v UninstallString /d "$gone\uninstall32.exe" /reg:32
    add "$cv\App Paths\tavlosample.exe" /ve /d "$gone\tavlosample.exe" /reg:64
    add 'HKLM\Software\Classes\.tavlosample' /ve /d tavlosamplefile /reg:64
    add 'HKLM\Software\Classes\tavlosamplefile\shell\open\command' /ve /d "\"$gone\viewer.exe\" \"%1\"" /reg:64
    add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v "Tavlo Sample" \
        /d "\"$gone\tray.exe\" /background" /reg:64
    system_tools_sample wine
    # The server writes the registry files as it ends.
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    if [ ! -f "$work/system.reg" ] || ! grep -q 'Tavlo Sample Gone 32' "$work/system.reg"; then
        echo "$0: wineboot or wine reg failed" >&2
        exit 1
    fi
    finish
fi

if [ ! -f "$template/system.reg" ]; then
    echo "$0: no prefix template at $template" >&2
    exit 1
fi

user=$(id -un 2>/dev/null || echo user)
computer=$(hostname 2>/dev/null | cut -d. -f1 | tr '[:lower:]' '[:upper:]')
[ -n "$computer" ] || computer=LOCALHOST
case "$user$computer" in
*[!A-Za-z0-9._-]*) user=user; computer=LOCALHOST ;; # keep the registry text plain
esac

# The machine: drives, folders, the few files programs read, the registry.
mkdir -p "$work/dosdevices" "$work/drive_c"
ln -s ../drive_c "$work/dosdevices/c:"
ln -s / "$work/dosdevices/z:"
grep -v '^#' "$template/drive_c.list" | sed "s/@TAVLO_USER@/$user/g" | while IFS= read -r folder; do
    [ -n "$folder" ] || continue
    case "$folder" in
    /* | ../* | */../* | ..) continue ;; # stays inside drive_c
    esac
    mkdir -p "$work/drive_c/$folder"
done
if [ -d "$template/files" ]; then
    cp -R "$template/files/." "$work/drive_c/"
fi
for hive in system.reg user.reg userdef.reg; do
    sed -e "s/@TAVLO_USER@/$user/g" -e "s/@TAVLO_COMPUTER@/$computer/g" "$template/$hive" > "$work/$hive"
done

# A real Wine prefix carries a stand-in file for every program file its
# registry names (its fake DLLs); the template has the registry alone. Empty
# stand-ins take their place, so the cleaner finds only the entries below
# broken. Paths on the host's drive (Z:) are never touched.
for hive in system.reg user.reg userdef.reg; do
    grep -ohiE 'C:(\\\\[^"\\\\:*?<>|]+)+\.[A-Za-z0-9]{2,4}' "$work/$hive" || true
done | sed -e 's/^[Cc]://' -e 's/\\\\/\//g' | sort -u | while IFS= read -r file; do
    case "$file" in
    */../* | */..) continue ;;
    esac
    mkdir -p "$work/drive_c$(dirname "$file")"
    [ -e "$work/drive_c$file" ] || : > "$work/drive_c$file"
done
# The font table names its files relative to the Fonts folder.
awk '/^\[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\Fonts\]/ { on = 1; next }
     /^\[/ { on = 0 }
     on && /^"[^"]*"="[^"\\]*"$/ { v = $0; sub(/^"[^"]*"="/, "", v); sub(/"$/, "", v); print v }' \
    "$work/system.reg" | while IFS= read -r font; do
    mkdir -p "$work/drive_c/windows/Fonts"
    [ -e "$work/drive_c/windows/Fonts/$font" ] || : > "$work/drive_c/windows/Fonts/$font"
done

# The broken entries, as key blocks in the registry files' own text form
# (keys relative to HKEY_LOCAL_MACHINE in system.reg and to the user's key
# in user.reg; backslashes doubled).
stamp=1797098228
cat >> "$work/system.reg" <<EOF

[Software\\\\Classes\\\\CLSID\\\\{5A3B7C10-7A1B-4C2D-9E3F-0123456789AB}] $stamp
@="Tavlo Sample Widget"

[Software\\\\Classes\\\\CLSID\\\\{5A3B7C10-7A1B-4C2D-9E3F-0123456789AB}\\\\InprocServer32] $stamp
@="C:\\\\Program Files\\\\Tavlo Sample\\\\widget.dll"
"ThreadingModel"="Apartment"

[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Tavlo Sample Gone] $stamp
"DisplayName"="Tavlo Sample (removed long ago)"
"UninstallString"="C:\\\\Program Files\\\\Tavlo Sample\\\\uninstall.exe"

[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Tavlo Sample Gone 32] $stamp
"DisplayName"="Tavlo Sample 32 (removed long ago)"
"UninstallString"="C:\\\\Program Files\\\\Tavlo Sample\\\\uninstall32.exe"

[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\App Paths\\\\tavlosample.exe] $stamp
@="C:\\\\Program Files\\\\Tavlo Sample\\\\tavlosample.exe"

[Software\\\\Classes\\\\.tavlosample] $stamp
@="tavlosamplefile"

[Software\\\\Classes\\\\tavlosamplefile\\\\shell\\\\open\\\\command] $stamp
@="\\"C:\\\\Program Files\\\\Tavlo Sample\\\\viewer.exe\\" \\"%1\\""
EOF
cat >> "$work/user.reg" <<EOF

[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run] $stamp
"Tavlo Sample"="\\"C:\\\\Program Files\\\\Tavlo Sample\\\\tray.exe\\" /background"
EOF

system_tools_sample text

finish
