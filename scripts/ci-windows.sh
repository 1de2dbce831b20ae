#!/usr/bin/env bash
# The Windows build in CI: cross-builds the 64-bit tree and runs its tests under Wine (headless,
# Xvfb and Wine's virtual desktop, one warm wine server per prefix), cross-builds the 32-bit tree
# and runs its tests under 32-bit Wine when this machine runs 32-bit programs, checks the PE
# headers and resources, and builds, unpacks and checks the release zip. Idempotent; every step is
# bounded in time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))

echo "== windows: packages"
timeout 600 bash scripts/install-deps.sh --windows

echo "== windows: 64-bit build"
timeout 900 cmake --preset win64
timeout 1200 cmake --build --preset win64 -j "$jobs"

# The Wine settings the win64 and win32 presets carry; the prefix is chosen by use_prefix.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

xvfb_pid=""
prefixes=()
cleanup() {
    for prefix in "${prefixes[@]}"; do
        WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
    done
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -f "${display_file:-}"
    rm -rf "${scratch:-}"
}
trap cleanup EXIT

echo "== windows: Xvfb"
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -s "$display_file" ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
[[ -s "$display_file" ]] || { echo "Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"

# The installed Wine packages, one per line: a prefix is only good for the Wine that made it
# (a 64-bit prefix made before wine32 was installed no longer starts programs once it is).
wine_packages() {
    { dpkg-query -W -f='${Package}:${Architecture} ${Version} ${db:Status-Status}\n' \
        wine wine64 wine32 libwine 2>/dev/null || true; } | grep ' installed$' | sort
}

# use_prefix DIR win64|win32: points Wine at the prefix DIR, makes it afresh when it is missing
# or was made under other Wine packages, and starts one server for it that stays up between the
# test programs.
use_prefix() {
    export WINEPREFIX=$1 WINEARCH=$2
    local ready="$WINEPREFIX/.zolt-ready" want
    want=$(wine_packages)
    if [[ ! -f "$ready" || "$(cat "$ready")" != "$want" ]]; then
        echo "   making the $WINEARCH prefix $WINEPREFIX"
        wineserver -k >/dev/null 2>&1 || true
        rm -rf "$WINEPREFIX"
        timeout 300 wineboot --init
        # Wine's virtual desktop: without a window manager every window hide waits two seconds.
        timeout 60 wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null
        timeout 60 wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 800x600 /f \
            >/dev/null
        timeout 60 wineserver -k || true
        timeout 60 wineserver -w || true
        printf '%s\n' "$want" >"$ready"
    fi
    wineserver -k >/dev/null 2>&1 || true
    timeout 60 wineserver -w || true
    wineserver -p 60
    prefixes+=("$WINEPREFIX")
    timeout 120 wine cmd /c exit 0  # warm: the first program pays for the server's start
}

use_prefix "$root/build/win64/wine-prefix" win64

echo "== windows: 64-bit tests under Wine"
# The key-stroke tests (app_win_key_tests, run alone: they type into the desktop) leave pictures
# of the window at start, during a run and after it in build/win64/.
# A test program that has passed but whose process Wine does not end (seen once, under load) is
# run once more: only a time-out is repeated, never a failure.
ZOLT_SCREENSHOT_DIR=$(winepath -w "$root/build/win64") timeout 600 ctest --preset win64 -j "$jobs" \
    --repeat after-timeout:2
for shot in windows-keyboard-start windows-keyboard-running windows-keyboard-after \
    close-question-windows help-after-failure-windows; do
    [[ -s "build/win64/screenshot-$shot.png" ]] ||
        { echo "no key-stroke screenshot '$shot'" >&2; exit 1; }
done

# Runs the program on the simulated interface and the in-process reference server with a button
# pressed by itself, and checks what the window shows when the procedure has returned:
#   expect_window EXE PRESS SCREENSHOT PATTERN...   (each PATTERN must match a whole line)
expect_window() {
    local exe=$1 press=$2 shot=$3
    shift 3
    local out
    rm -f "$shot"
    out=$(timeout 300 wine "$exe" --simulate --press "$press" \
        --screenshot "$(winepath -w "$shot")" | tr -d '\r')
    echo "$out" | sed 's/^/    /'
    for pattern in "$@"; do
        grep -qx -- "$pattern" <<<"$out" || { echo "window check: no line '$pattern'" >&2; return 1; }
    done
    [[ -s "$shot" ]] || { echo "window check: no screenshot $shot" >&2; return 1; }
}

echo "== windows: the window under Wine, simulated interface and reference server"
exe=build/win64/app/win/ZOLTUpdate.exe
rm -f build/win64/app/win/log.bin
expect_window "$exe" device-info build/win64/screenshot-windows.png \
    "title: ZOLT Update V1\.0\.6 (simulated)" "status: " "info: ZOLT reference update server.*Chip ID: .*" \
    "actions: enabled"
expect_window "$exe" update build/win64/screenshot-windows-update.png \
    "title: ZOLT Update V1\.0\.6 (simulated)" "status: Update success" "progress: 0" "actions: enabled"
# The log beside the executable, with its start line and CR LF line ends.
grep -q $'|    -   ]ZOLT Update 1.0.6 start\r$' build/win64/app/win/log.bin ||
    { echo "window check: no start line in log.bin" >&2; exit 1; }

echo "== windows: 32-bit build"
timeout 900 cmake --preset win32
timeout 1200 cmake --build --preset win32 -j "$jobs"

# Whether this machine runs 32-bit programs: 32-bit Wine installed, and its loader (a 32-bit
# Linux program) starts. Earlier kernels here refused 32-bit programs ("Exec format error").
run32=true
why32=""
loader32=/usr/lib/wine/wine
if [[ ! -x "$loader32" ]]; then
    run32=false
    why32="32-bit Wine is not installed (wine32:i386: scripts/install-deps.sh --windows)"
elif ! probe=$(timeout 60 "$loader32" --version 2>&1); then
    run32=false
    why32="this machine does not run 32-bit programs: $probe"
fi

if $run32; then
    echo "== windows: 32-bit tests under 32-bit Wine"
    use_prefix "$root/build/win32/wine-prefix" win32
    ZOLT_SCREENSHOT_DIR=$(winepath -w "$root/build/win32") timeout 600 ctest --preset win32 \
        -j "$jobs" --repeat after-timeout:2 | tee build/win32/ctest-wine32.log
    echo "   32-bit tests under 32-bit Wine: $(grep -o 'tests passed.*' build/win32/ctest-wine32.log)"
else
    echo "== windows: 32-bit tests SKIPPED: $why32"
fi

echo "== windows: PE headers and resources"
python3 scripts/check-pe.py --machine i386 build/win32/app/win/ZOLTUpdate.exe
python3 scripts/check-pe.py --machine amd64 build/win64/app/win/ZOLTUpdate.exe

echo "== windows: the release zip"
timeout 1200 bash scripts/package-windows.sh
version=$(sed -n 's/^project(zolt_update VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip="build/dist/zolt-update-$version-windows-x86.zip"
scratch=$(mktemp -d)
python3 - "$zip" "$scratch/unzipped" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = z.namelist()
    want = ["LICENSE", "README.txt", "SHA256SUMS", "ZOLTUpdate.exe", "zolt-update-cli.exe",
            "zolt-update-server.exe"]
    if sorted(names) != want:
        sys.exit(f"zip check: files {names}, want {want}")
    bad = z.testzip()
    if bad:
        sys.exit(f"zip check: {bad} is damaged")
    z.extractall(sys.argv[2])
EOF
unzipped="$scratch/unzipped"
(cd "$unzipped" && sha256sum --quiet -c SHA256SUMS) || { echo "zip check: SHA256SUMS" >&2; exit 1; }
cmp LICENSE "$unzipped/LICENSE"
grep -q $'\r$' "$unzipped/README.txt" || { echo "zip check: README.txt without CR LF" >&2; exit 1; }
for needed in "D2XX" "log.bin" "doctor" "Exit codes" "--simulate" "--server"; do
    grep -q -- "$needed" "$unzipped/README.txt" ||
        { echo "zip check: README.txt does not mention '$needed'" >&2; exit 1; }
done
python3 scripts/check-pe.py --machine i386 "$unzipped/ZOLTUpdate.exe"

if $run32; then
    echo "== windows: the programs from the unzipped copy under 32-bit Wine"
    cli="$unzipped/zolt-update-cli.exe"
    out=$(timeout 60 wine "$cli" --version | tr -d '\r')
    echo "$out" | sed 's/^/    /'
    grep -qx "zolt-update-cli $version" <<<"$out" || { echo "zip check: --version" >&2; exit 1; }
    grep -q "demonstration build" <<<"$out" || { echo "zip check: not labelled" >&2; exit 1; }
    out=$(timeout 120 wine "$cli" --simulate update | tr -d '\r')
    grep -q "Update success" <<<"$out" || { echo "zip check: cli update: $out" >&2; exit 1; }
    grep -q $'|    -   ]ZOLT Update 1.0.6 start\r$' "$unzipped/log.bin" ||
        { echo "zip check: no log beside the unzipped program" >&2; exit 1; }
    timeout 60 wine "$unzipped/zolt-update-server.exe" --help | grep -q -- "--port" ||
        { echo "zip check: the server's help" >&2; exit 1; }
    expect_window "$unzipped/ZOLTUpdate.exe" device-info "$scratch/window.png" \
        "title: ZOLT Update V1\.0\.6 (simulated)" "info: ZOLT reference update server.*Chip ID: .*"

    echo "== windows: the doctor under 32-bit Wine"
    # doctor_check WHAT DIR PATTERN...: the doctor run from DIR must say each PATTERN (a regular
    # expression) and must give no Linux advice.
    doctor_check() {
        local what=$1 dir=$2 out
        shift 2
        out=$(timeout 60 wine "$dir/zolt-update-cli.exe" --server 127.0.0.1:9 doctor |
            tr -d '\r' || true)
        echo "   $what:"
        echo "$out" | sed 's/^/    /'
        for pattern in "$@"; do
            grep -q -- "$pattern" <<<"$out" ||
                { echo "doctor check ($what): no '$pattern'" >&2; return 1; }
        done
        if grep -Eiq 'lsusb|udev|plugdev|apt|sudo|ftdi_sio|XDG_STATE_HOME' <<<"$out"; then
            echo "doctor check ($what): Linux advice" >&2
            return 1
        fi
    }
    doctor_check "without FTD2XX.dll" "$unzipped" "FTD2XX.dll" "D2XX driver" \
        "demonstration build" "file: .*log.bin"
    standin=build/win32/tests/device/zolt_standin_ftd2xx/FTD2XX.dll
    cp "$standin" "$scratch/unzipped/FTD2XX.dll"
    doctor_check "with the stand-in library (its interface attached)" "$unzipped" \
        "vendor D2XX library" "opens"
    ZOLT_STANDIN_DEVICES=0 doctor_check "with the stand-in library, no device" "$unzipped" \
        "no FTDI device" "Device Manager"
    rm "$unzipped/FTD2XX.dll"

    echo "== windows: the programs under Program Files"
    programs="$WINEPREFIX/drive_c/Program Files/ZOLT Update"
    rm -rf "$programs"
    mkdir -p "$programs"
    cp "$unzipped"/*.exe "$programs/"
    local_log="$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% | tr -d '\r')")/ZOLT Update/log.bin"
    rm -f "$local_log"
    timeout 120 wine "$programs/zolt-update-cli.exe" --simulate info >/dev/null
    [[ ! -e "$programs/log.bin" ]] || { echo "log check: log.bin in Program Files" >&2; exit 1; }
    grep -q $'|    -   ]ZOLT Update 1.0.6 start\r$' "$local_log" ||
        { echo "log check: no log in $local_log" >&2; exit 1; }
    # The doctor finds a problem here (no server on port 9): its exit code is not the question.
    out=$(timeout 60 wine "$programs/zolt-update-cli.exe" --server 127.0.0.1:9 doctor |
        tr -d '\r' || true)
    grep -q 'file: .*\\AppData\\Local\\ZOLT Update\\log.bin' <<<"$out" ||
        { echo "log check: the doctor does not name the log: $out" >&2; exit 1; }
    out=$(timeout 60 wine "$programs/zolt-update-cli.exe" log --last | tr -d '\r')
    grep -q 'Run 1: Device Info (simulated), succeeded' <<<"$out" ||
        { echo "log check: 'zolt-update-cli log' does not find the log: $out" >&2; exit 1; }
    rm -rf "$programs"
else
    echo "== windows: programs from the zip not run: $why32"
fi
echo "windows: all checks passed"
