# shellcheck shell=bash
# Sourced by the Windows tests: a Wine prefix of their own in a temporary folder, COM1 mapped to the
# pseudo-terminal of a Linux velmora-sim whose console is fed from a FIFO, and the clean-up of all
# of it. Nothing of the machine's own Wine set-up is read or changed.
#
#   wine_env_start            the prefix; sets WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES, wine_tmp
#   wine_sim_start ARGS...    a velmora-sim on wine_tmp/com1 (its console in wine_tmp/sim-console,
#                             what it prints in wine_tmp/sim.log), mapped as COM1; exports
#                             VELMORA_SIM_CONSOLE and VELMORA_SIM_OUTPUT, their Windows paths
#   wine_map_com1 PATH       COM1 of the prefix is the Linux serial device (or link) PATH
#   wine_sim_command TEXT     one console command, from this side
#   wine_sim_stop             ends the sim (wine_env_stop does it too)
#   windows_path PATH         a Linux path as the program under Wine sees it (Z:\...)
#   wine_xvfb_start           a virtual screen; sets DISPLAY
#   wine_env_stop             ends the sim, the prefix's wineserver, and removes the temporary folder
#   ini_file_value FILE SECTION KEY   a value of the program's INI, without the line's CR
#   wait_for SECONDS COMMAND...       true as soon as the command is, false when time runs out
#   window_gone               true when no visible window is named Velmora
#
# The caller sets velmora_sim (the Linux velmora-sim) before wine_sim_start.

wine_tmp=
: "${velmora_sim:=}"
wine_sim_pid=
wine_sim_console_fd=

windows_path() {
    local absolute
    absolute=$(realpath -m "$1")
    printf 'Z:%s' "${absolute//\//\\}"
}

wine_env_stop() {
    wine_sim_stop
    # The prefix's programs first, while their display is still there to close on.
    if [[ -n "${WINEPREFIX:-}" && -d "$WINEPREFIX" ]]; then
        wineserver -k >/dev/null 2>&1 || true
        wineserver -w >/dev/null 2>&1 || true
    fi
    wine_xvfb_stop
    if [[ -n "$wine_tmp" ]]; then
        rm -rf "$wine_tmp"
        wine_tmp=
    fi
}

wine_env_start() {
    wine_tmp=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wine.XXXXXX")
    export WINEPREFIX="$wine_tmp/prefix"
    export WINEARCH=win64
    export WINEDEBUG=-all
    # No Mono or Gecko installer dialogs: the tests need neither .NET nor HTML.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    # Audio goes to ALSA's null device: the cues play to their end without a sound card, and the
    # machine's own ALSA set-up is not read.
    printf '%s\n' '</usr/share/alsa/alsa.conf>' 'pcm.!default { type null }' >"$wine_tmp/asound.conf"
    export ALSA_CONFIG_PATH="$wine_tmp/asound.conf"
    mkdir -p "$WINEPREFIX"
    # No window of Wine's own may wait for an answer: the prefix is made without a display.
    if ! DISPLAY='' wineboot -i >"$wine_tmp/wineboot.log" 2>&1; then
        cat "$wine_tmp/wineboot.log" >&2
        echo "wine: the prefix could not be made" >&2
        return 1
    fi
    wineserver -w >/dev/null 2>&1
    wine_server_start
    # Wine's dialog font resolves to a serif face; the sans-serif face Debian's fonts give reads
    # as the Windows one does. Sound through ALSA only (no PulseAudio server is asked).
    cat >"$wine_tmp/settings.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]
"MS Shell Dlg"="Liberation Sans"
"MS Shell Dlg 2"="Liberation Sans"
"MS Sans Serif"="Liberation Sans"
"Tahoma"="Liberation Sans"

[HKEY_CURRENT_USER\Software\Wine\Drivers]
"Audio"="alsa"
REG
    wine regedit /S "$(windows_path "$wine_tmp/settings.reg")" >/dev/null 2>&1
}

wine_sim_start() {
    local link="$wine_tmp/com1" fifo="$wine_tmp/sim-console"
    mkfifo "$fifo"
    "$velmora_sim" --link "$link" --quiet "$@" <"$fifo" >"$wine_tmp/sim.log" 2>&1 &
    wine_sim_pid=$!
    # Held open for writing by the harness, so that a writer under Wine closing its end is no
    # end of the console for the sim.
    exec {wine_sim_console_fd}>"$fifo"
    local waited
    for waited in $(seq 100); do
        [[ -e "$link" ]] && break
        if ! kill -0 "$wine_sim_pid" 2>/dev/null; then
            cat "$wine_tmp/sim.log" >&2
            echo "wine: velmora-sim ended before its link appeared" >&2
            return 1
        fi
        sleep 0.05
    done
    [[ -e "$link" ]] || { echo "wine: velmora-sim made no link at $link after ${waited} tries" >&2; return 1; }
    wine_map_com1 "$link"
    export VELMORA_SIM_CONSOLE VELMORA_SIM_OUTPUT
    VELMORA_SIM_CONSOLE=$(windows_path "$fifo")
    VELMORA_SIM_OUTPUT=$(windows_path "$wine_tmp/sim.log")
}

# Wine reads its port map when its server starts: the value, then a fresh server. Replacing the
# dosdevices link instead does not hold; Wine puts its own back and the program talks to the wrong
# port without a word.
wine_map_com1() {
    wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$(realpath "$1")" /f >/dev/null 2>&1
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    wine_server_start
}

# The prefix's server and its session's services (winedevice and the like), started by the
# harness so that they write to a log and hold no program's output open: a service started by
# a test program would keep CTest waiting for the end of that program's output, and what the
# server prints on its way out (a dump of its objects) would land in another program's output.
# They stay until wine_env_stop ends them.
wine_server_start() {
    wineserver -p >>"$wine_tmp/wineserver.log" 2>&1
    wine cmd /c exit </dev/null >>"$wine_tmp/wineserver.log" 2>&1
}

wine_sim_command() {
    printf '%s\n' "$1" >&"$wine_sim_console_fd"
}

wine_sim_stop() {
    if [[ -n "$wine_sim_console_fd" ]]; then
        exec {wine_sim_console_fd}>&-
        wine_sim_console_fd=
    fi
    if [[ -n "$wine_sim_pid" ]]; then
        kill "$wine_sim_pid" 2>/dev/null || true
        wait "$wine_sim_pid" 2>/dev/null || true
        wine_sim_pid=
    fi
    rm -f "$wine_tmp/sim-console" 2>/dev/null || true
}

# A virtual screen on a display number the X server picks itself (never one in use); sets DISPLAY.
wine_xvfb_pid=
wine_xvfb_start() {
    local number_file="$wine_tmp/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" >"$wine_tmp/xvfb.log" 2>&1 &
    wine_xvfb_pid=$!
    local _
    for _ in $(seq 100); do
        [[ -s "$number_file" ]] && break
        sleep 0.05
    done
    [[ -s "$number_file" ]] || { cat "$wine_tmp/xvfb.log" >&2; echo "wine: Xvfb did not start" >&2; return 1; }
    DISPLAY=":$(head -n 1 "$number_file")"
    export DISPLAY
}

wine_xvfb_stop() {
    if [[ -n "$wine_xvfb_pid" ]]; then
        kill "$wine_xvfb_pid" 2>/dev/null || true
        wait "$wine_xvfb_pid" 2>/dev/null || true
        wine_xvfb_pid=
    fi
}

ini_file_value() {
    awk -v sec="[$2]" -v key="$3" '
        { line = $0; sub(/\r$/, "", line) }
        /^\[/ { inside = (tolower(line) == tolower(sec)); next }
        inside && index(line, key "=") == 1 { print substr(line, length(key) + 2) }' "$1"
}

wait_for() {
    local until=$((SECONDS + $1))
    shift
    while ((SECONDS < until)); do
        "$@" && return 0
        sleep 0.5
    done
    "$@"
}

window_gone() { [[ -z "$(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null)" ]]; }

# The program's visible window, waited for up to SECONDS; nothing when none came. Each look is a
# search of its own: xdotool's --sync search gives up at once when a window it is looking at goes
# away, which Wine's short-lived start-up windows do.
velmora_window() {
    local until=$((SECONDS + $1)) id
    while ((SECONDS < until)); do
        id=$(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | head -n 1) || true
        if [[ -n "$id" ]]; then
            echo "$id"
            return 0
        fi
        sleep 0.5
    done
    return 1
}
