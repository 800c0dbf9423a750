#!/usr/bin/env bash
# The installer under Wine, as an administrator and an operator meet it, in a Wine prefix of its
# own: build-windows/velmora-<version>-x64.msi installs silently; the installed velmora.exe writes
# a card against a Linux velmora-sim on COM1; an MSI of the next version (built here from the same
# folder) installs over it, the older one then refuses to, and the INI's next number, the count of
# good writes and the register's rows are all still there, and the program writes the next card
# at once (a question box would be modal and take the click); the training reader issues three cards with
# no COM port at all; msiexec /x removes the program and leaves the data; PURGE=1 removes the data
# too. Screenshots are kept in build-windows/msi-test/ to be looked at.
# Usage: tests/windows/msi-test.sh   (run.sh runs it; it makes its own Wine prefix)
set -euo pipefail
cd "$(dirname "$0")/../.."
here=tests/windows
# shellcheck source=tests/windows/wine-env.sh
source "$here/wine-env.sh"

unset WINEPATH QT_PLUGIN_PATH QT_QPA_PLATFORM QT_QPA_PLATFORM_PLUGIN_PATH
velmora_sim=$(realpath build/bin/velmora-sim)
[[ -x "$velmora_sim" ]] || { echo "msi test: build the Linux tree first" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt 2>/dev/null || true)
msi=build-windows/velmora-$version-x64.msi
[[ -n "$version" && -f "$msi" ]] || { echo "msi test: run tools/build-windows.sh first" >&2; exit 1; }
shots=$(realpath -m build-windows/msi-test)
rm -rf "$shots"
mkdir -p "$shots"

failures=0
fail() {
    echo "msi test: FAILED: $*" >&2
    failures=$((failures + 1))
}
step() {
    echo "msi test: $*"
}

trap wine_env_stop EXIT
wine_env_start
wine_xvfb_start

IFS=. read -r major minor patch <<<"$version"
next_version=$major.$minor.$((patch + 1))
next_msi="$wine_tmp/velmora-$next_version-x64.msi"
tools/windows/build-msi.sh build-windows/dist build-windows/ui/velmora.ico "$next_version" \
    "$next_msi" >/dev/null

installed="$WINEPREFIX/drive_c/Program Files/Velmora"
settings="$installed/velmora.ini"
training_settings="$installed/velmora-training.ini"
program_log="$wine_tmp/program.log"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

number_is() { [[ "$(ini_file_value "$1" EM4100 Number)" == "$2" ]]; }

issued_rows() { # REGISTER: the issued codes, one a line
    [[ -f "$1" ]] || return 0
    sqlite3 "$1" "SELECT card_type || ' ' || facility3 || ' ' || card_number FROM card_register
                  WHERE outcome = 'issued' ORDER BY card_number"
}

msiexec() { # ARGS...: msiexec's exit status, its log kept for a failure
    local log="$wine_tmp/msiexec-$((++msiexec_runs)).log"
    wine msiexec "$@" /qn /l*v "$(windows_path "$log")"
}
msiexec_runs=0

# What Apps and Features lists for Velmora: "version|publisher" of each entry.
uninstall_entries() {
    wine reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | awk '
        /^HKEY/ { if (name == "Velmora") print version "|" publisher; name = version = publisher = "" }
        $1 == "DisplayName" { name = $3 }
        $1 == "DisplayVersion" { version = $3 }
        $1 == "Publisher" { publisher = substr($0, index($0, "REG_SZ") + 10) }
        END { if (name == "Velmora") print version "|" publisher }'
}

start_menu_entry() {
    find "$WINEPREFIX/drive_c" -iname 'Velmora.lnk' -print -quit
}

# Starts the installed program on the virtual screen, presses Записать once per expected number in
# FILE, each time waiting for the number to step on,
# then closes the window. NAME names the screenshot.
write_cards() { # NAME FILE NUMBER...
    local name=$1 file=$2
    shift 2
    (cd "$installed" && exec wine explorer /desktop=velmora,1024x768 'C:\Program Files\Velmora\velmora.exe') \
        >>"$program_log" 2>&1 &
    local program=$!
    local window
    window=$(velmora_window 60) || true
    if [[ -z "$window" ]]; then
        fail "$name: no window named Velmora within 60 s"
        import -window root "$shots/$name-no-window.png" 2>/dev/null || true
        wineserver -k >/dev/null 2>&1 || true
        wine_server_start
        wait "$program" 2>/dev/null || true
        return
    fi
    sleep 2
    # Wine's desktop passes real input events to the window it holds active: the pointer clicks
    # Записать where the form places it, 325,97 from the window's outer corner. A question box
    # would be modal and take no click through to the window.
    local left top expected
    left=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {print $NF}')
    top=$(xwininfo -id "$window" | awk '/Absolute upper-left Y/ {print $NF}')
    for expected in "$@"; do
        xdotool mousemove $((left + 325)) $((top + 97)) click 1
        if wait_for 30 number_is "$file" "$expected"; then
            step "$name: card written and verified, the next number is $expected"
        else
            fail "$name: [EM4100] Number is $(ini_file_value "$file" EM4100 Number), not $expected, 30 s after Записать"
            break
        fi
        # The poll after the write reads the card back into the read panel.
        sleep 2
    done
    import -window root "$shots/$name.png"
    # The wine process started here is only a launcher, so its end proves nothing: the window has
    # to go before the installer replaces the program's files or the next start meets its lock.
    xdotool key alt+F4
    if ! wait_for 20 window_gone; then
        fail "$name: the window was still there 20 s after Alt+F4"
        wineserver -k >/dev/null 2>&1 || true
        wine_server_start
    fi
    wait "$program" 2>/dev/null || true
}

# 1. The administrator's silent install.
started=$SECONDS
if msiexec /i "$(windows_path "$msi")"; then
    step "installed $msi ($(du -k "$msi" | cut -f1) KiB) in $((SECONDS - started)) s"
else
    fail "msiexec /i $msi"
fi
[[ -f "$installed/velmora.exe" && -f "$installed/Lurenta232.dll" ]] ||
    fail "no velmora.exe and Lurenta232.dll in C:\\Program Files\\Velmora"
[[ "$(uninstall_entries)" == "$version|Velmora team" ]] ||
    fail "the uninstall entries are '$(uninstall_entries)', not one of version $version by Velmora team"
[[ -n "$(start_menu_entry)" ]] || fail "no Start-menu entry Velmora.lnk"
# The version block that Explorer shows in the file's properties (UTF-16 strings).
strings -el "$installed/velmora.exe" | grep -A1 -x FileVersion | grep -qx "$version" ||
    fail "velmora.exe carries no FileVersion $version"

# 2. The operator writes a card on the reader at COM1. The settings file is the program's own:
#    what an administrator would set up once, EM-Marine on a 5557 blank.
printf '%s\r\n' '[Common]' 'Port=1' 'ReadInterval=1000' 'CurrentCardType=1' 'Locked=1' 'CardFlag=96' \
    '[EM4100]' 'Facility1=0' 'Facility2=0' 'Facility3=118' 'Number=1001' >"$settings"
wine_sim_start --device native
wine_sim_command "blank 5557"
write_cards installed-writes "$settings" 1002
[[ "$(ini_file_value "$settings" Common CountOk)" == 1 ]] ||
    fail "CountOk is '$(ini_file_value "$settings" Common CountOk)' after the first card, not 1"
[[ "$(issued_rows "$installed/velmora.db")" == "1 118 1001" ]] ||
    fail "the register holds '$(issued_rows "$installed/velmora.db")', not card 1001"

# 3. The next version over it: the data files are the operators', not the installer's.
cp "$settings" "$wine_tmp/ini-before-upgrade"
rows_before=$(issued_rows "$installed/velmora.db")
log_lines_before=$(wc -l <"$installed/velmora.log")
if msiexec /i "$(windows_path "$next_msi")"; then
    step "upgraded to $next_version"
else
    fail "msiexec /i of version $next_version over $version"
fi
[[ "$(uninstall_entries)" == "$next_version|Velmora team" ]] ||
    fail "after the upgrade the uninstall entries are '$(uninstall_entries)', not the one of $next_version"
cmp -s "$settings" "$wine_tmp/ini-before-upgrade" || fail "the upgrade changed velmora.ini"
[[ "$(issued_rows "$installed/velmora.db")" == "$rows_before" ]] ||
    fail "after the upgrade the register holds '$(issued_rows "$installed/velmora.db")', not '$rows_before'"
(($(wc -l <"$installed/velmora.log") >= log_lines_before)) || fail "the upgrade cut the exchange log"
# The older MSI must refuse to go over the newer program.
if msiexec /i "$(windows_path "$msi")"; then
    fail "the MSI of $version installed over $next_version"
fi
[[ "$(uninstall_entries)" == "$next_version|Velmora team" ]] ||
    fail "after the refused downgrade the uninstall entries are '$(uninstall_entries)'"
step "after the upgrade: next number $(ini_file_value "$settings" EM4100 Number), CountOk $(ini_file_value "$settings" Common CountOk), register '$rows_before'"
wine_sim_command "blank 5557"
write_cards upgraded-writes "$settings" 1003
[[ "$(ini_file_value "$settings" Common CountOk)" == 2 ]] ||
    fail "CountOk is '$(ini_file_value "$settings" Common CountOk)' after the card of the upgraded program, not 2"
[[ "$(issued_rows "$installed/velmora.db")" == $'1 118 1001\n1 118 1002' ]] ||
    fail "the register holds '$(issued_rows "$installed/velmora.db")' after the upgraded program's card"

# 4. Training with no port at all: no sim, no COM1 in Wine's map.
wine_sim_stop
wine reg delete 'HKLM\Software\Wine\Ports' /v COM1 /f >/dev/null 2>&1 || true
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
cp "$settings" "$wine_tmp/ini-before-training"
tools/ini-set.sh "$settings" Reader Device virtual
write_cards training "$training_settings" 1004 1005 1006
[[ "$(ini_file_value "$settings" EM4100 Number)" == 1003 && "$(ini_file_value "$settings" Common CountOk)" == 2 ]] ||
    fail "training changed the real number or count: $(ini_file_value "$settings" EM4100 Number), $(ini_file_value "$settings" Common CountOk)"
[[ "$(issued_rows "$installed/velmora.db")" == $'1 118 1001\n1 118 1002' ]] ||
    fail "training reached the real register: '$(issued_rows "$installed/velmora.db")'"
[[ "$(issued_rows "$installed/velmora-training.db")" == $'1 118 1003\n1 118 1004\n1 118 1005' ]] ||
    fail "the training register holds '$(issued_rows "$installed/velmora-training.db")'"
tools/ini-set.sh "$settings" Reader Device native

# 5. Uninstall: the program goes, the operators' data stays.
if msiexec /x "$(windows_path "$next_msi")"; then
    step "uninstalled"
else
    fail "msiexec /x"
fi
[[ ! -e "$installed/velmora.exe" && ! -e "$installed/Lurenta232.dll" ]] ||
    fail "velmora.exe or Lurenta232.dll is still there after msiexec /x"
[[ -z "$(uninstall_entries)" ]] || fail "an uninstall entry is left: '$(uninstall_entries)'"
[[ -z "$(start_menu_entry)" ]] || fail "the Start-menu entry is left: $(start_menu_entry)"
kept=()
for file in velmora.ini velmora.db velmora.log velmora-training.ini velmora-training.db; do
    if [[ -f "$installed/$file" ]]; then
        kept+=("$file")
    else
        fail "msiexec /x removed $file"
    fi
done
step "kept after msiexec /x: ${kept[*]}"

# 6. Installed again, the program finds its data; PURGE=1 removes it with the program.
msiexec /i "$(windows_path "$next_msi")" || fail "msiexec /i after the uninstall"
[[ "$(ini_file_value "$settings" EM4100 Number)" == 1003 ]] || fail "the reinstalled program's INI lost its number"
if msiexec /x "$(windows_path "$next_msi")" PURGE=1; then
    step "uninstalled with PURGE=1"
else
    fail "msiexec /x PURGE=1"
fi
[[ ! -e "$installed" ]] || fail "C:\\Program Files\\Velmora is still there after PURGE=1: $(find "$installed" -mindepth 1 -printf '%P ')"

if ((failures > 0)); then
    echo "msi test: $failures failure(s); program output:" >&2
    tail -n 40 "$program_log" >&2 || true
    for log in "$wine_tmp"/msiexec-*.log; do
        grep -a -i -E 'error|failed|return value 3' "$log" | head -n 10 >&2 || true
    done
    exit 1
fi
echo "msi test: install, card, upgrade, card, training, uninstall and purge all passed; screenshots in $shots"
