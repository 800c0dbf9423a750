#!/usr/bin/env bash
# The Windows build's tests under Wine, in a Wine prefix of their own: first the harness's own probe
# (COM1 reaches a Linux velmora-sim, its console takes commands from the Windows side, a WAV plays),
# then every cross-built test program through CTest under wine, then the real window on a virtual
# screen (window-test.sh, and desk-writer-window-test.sh on the serial desk writer), then the
# installer (msi-test.sh). Needs tools/build-windows.sh and the Linux build (cmake --preset
# default, for velmora-sim) first. Any failure, and any test program that is neither run here nor
# named with its reason in not-on-windows.txt, fails the run.
# Usage: tests/windows/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
here=tests/windows
# shellcheck source=tests/windows/wine-env.sh
source "$here/wine-env.sh"
source tools/windows/common.sh

velmora_sim=$(realpath build/bin/velmora-sim)
[[ -x "$velmora_sim" ]] || { echo "windows tests: no build/bin/velmora-sim; cmake --build --preset default first" >&2; exit 1; }
[[ -s build-windows/qt-prefix && -d build-windows/dist ]] ||
    { echo "windows tests: no Windows build; run tools/build-windows.sh first" >&2; exit 1; }
qt=$(cat build-windows/qt-prefix)

failures=0
fail() {
    echo "windows tests: FAILED: $*" >&2
    failures=$((failures + 1))
}
stage() {
    echo "windows tests: $1 took $2 s"
}

# Every Linux test program runs under Wine too, unless it is named here with its reason: a program
# that silently went missing from the Windows build is a failure, as is a name left in the list
# that now does run (or no longer exists).
test_names() {
    ctest --preset "$1" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort
}
linux_tests=$(test_names default)
windows_tests=$(test_names windows)
excused=$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' "$here/not-on-windows.txt" | awk '{print $1}' | sort)
while read -r name; do
    [[ -z "$name" ]] && continue
    grep -qx "$name" <<<"$windows_tests" || grep -qx "$name" <<<"$excused" ||
        fail "$name runs on Linux but is neither built for Windows nor named in $here/not-on-windows.txt"
done <<<"$linux_tests"
while read -r name; do
    [[ -z "$name" ]] && continue
    grep -qx "$name" <<<"$windows_tests" && fail "$name is named in not-on-windows.txt but runs under Wine"
    grep -qx "$name" <<<"$linux_tests" || fail "$name is named in not-on-windows.txt but no Linux test has that name"
done <<<"$excused"

started=$SECONDS
trap wine_env_stop EXIT
wine_env_start
stage "a new Wine prefix" $((SECONDS - started))

probe="$wine_tmp/harness-probe.exe"
"${mingw_triple}-gcc-posix" -std=c11 -Wall -Wextra -Werror -O2 -o "$probe" "$here/harness-probe.c" -lwinmm
wine_sim_start --device native
wine "$probe" com || fail "the harness's probe of COM1 and the sim's console"
wine "$probe" sound "$(windows_path build-windows/dist/READ.WAV)" || fail "the harness's probe of the audio device"
wine_sim_stop

# dist/ runs on its own: the card tool starts from there with nothing else on its path.
card_words=$(build/bin/velmora-card encode em 000076 1001 | tr '\n' ' ')
if (unset WINEPATH QT_PLUGIN_PATH && wine build-windows/dist/velmora-card.exe encode em 000076 1001 >"$wine_tmp/card.txt" 2>&1); then
    [[ "$(tr -d '\r' <"$wine_tmp/card.txt" | tr '\n' ' ')" == "$card_words" ]] ||
        fail "velmora-card.exe from dist/ gives '$(cat "$wine_tmp/card.txt")', the Linux card tool '$card_words'"
else
    fail "velmora-card.exe does not run from dist/: $(cat "$wine_tmp/card.txt")"
fi

# The test programs load Qt, the MinGW runtime and the device library from their folders, not
# from dist; those that drive the sim get it on COM1 with its console in VELMORA_SIM_CONSOLE.
gcc_dir=$(dirname "$("$mingw_cxx" -print-libgcc-file-name)")
WINEPATH="$(windows_path "$qt/bin");$(windows_path "$gcc_dir");$(windows_path "/usr/$mingw_triple/lib");$(windows_path build-windows/bin)"
export WINEPATH
export QT_PLUGIN_PATH
QT_PLUGIN_PATH=$(windows_path "$qt/plugins")
started=$SECONDS
wine_sim_start --device native
ctest --preset windows || fail "test programs under Wine (above)"
wine_sim_stop
# The device library's test once more for each foreign device the sim speaks: the library finds
# and drives each over the Win32 line as it does the native reader.
for device in proxmark3 chameleon flipper idrw-serial; do
    wine_sim_start --device "$device"
    VELMORA_SIM_DEVICE=$device ctest --preset windows -R '^velmora_windows_dll_tests$' ||
        fail "Lurenta232.dll against the sim as $device (above)"
    wine_sim_stop
done
stage "the test programs under Wine" $((SECONDS - started))

started=$SECONDS
"$here/window-test.sh" || fail "the window under Wine (above)"
stage "the window under Wine" $((SECONDS - started))

started=$SECONDS
"$here/desk-writer-window-test.sh" || fail "the window on the serial desk writer under Wine (above)"
stage "the window on the serial desk writer under Wine" $((SECONDS - started))

started=$SECONDS
"$here/msi-test.sh" || fail "the installer under Wine (above)"
stage "the installer under Wine" $((SECONDS - started))

if ((failures > 0)); then
    echo "windows tests: $failures failure(s)" >&2
    exit 1
fi
echo "windows tests: all passed"
