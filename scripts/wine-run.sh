#!/usr/bin/env bash
# Runs a Windows program under wine in a private prefix, with a time limit.
#   scripts/wine-run.sh PREFIX program.exe [arguments...]
#   scripts/wine-run.sh --setup PREFIX    make the prefix anew and start its server
#   scripts/wine-run.sh --stop PREFIX     stop the prefix's server
#   scripts/wine-run.sh --remove PREFIX   stop it and remove the prefix
# The prefix is made on first use: the null graphics driver (message boxes
# exist and can be found and answered, but nothing is drawn), a Japanese
# locale (ANSI code page 932, as on the systems the program's messages are
# written for; CIPHER_WINE_LOCALE=en_US.UTF-8 gives a run code page 1252
# instead) and a wine server started once with its standard streams
# closed: one that a run started would keep the run's output pipe open, and a
# harness reading to end-of-file would wait seconds for every run.
# CIPHER_WINE_TIMEOUT (seconds, 120 by default) bounds each run.
set -euo pipefail

wine_environment() {
    export WINEPREFIX="$1"
    export WINEDEBUG=-all
    # No Mono or Gecko: nothing here needs them, and there is no network.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    # The locale is built privately (no system locale is installed or
    # changed), and set only for wine's own commands. It gives each program
    # its ANSI code page: 932 by default, 1252 with
    # CIPHER_WINE_LOCALE=en_US.UTF-8 (a Western system).
    in_locale=(env "LOCPATH=$1.locale" "LC_ALL=${CIPHER_WINE_LOCALE:-ja_JP.UTF-8}")
}

start_server() {
    # Persists for 10 minutes after its last client; a second start while one
    # runs ends at once (status 2).
    "${in_locale[@]}" wineserver -p600 <&- >&- 2>&-
}

# Starts the server when none runs, and then wine's services with it: the
# first program of a session starts them, and started by a test they would
# keep its output pipe open (a reader to end-of-file would wait for them).
ensure_server() {
    if start_server; then
        "${in_locale[@]}" timeout -k 5 60 wine cmd /c exit <&- >>"$1.boot.log" 2>&1 || true
    fi
}

setup_prefix() {
    local prefix="$1"
    # The server of an earlier prefix at this place goes with it.
    if [ -d "$prefix" ]; then
        wine_environment "$prefix"
        "${in_locale[@]}" wineserver -k <&- >&- 2>&- || true
    fi
    rm -rf "$prefix" "$prefix.locale"
    mkdir -p "$prefix" "$prefix.locale"
    local locale
    for locale in ja_JP en_US; do
        localedef -i "$locale" -f UTF-8 "$prefix.locale/$locale.UTF-8" 2>"$prefix.locale/localedef.log" ||
            [ -d "$prefix.locale/$locale.UTF-8" ] || { cat "$prefix.locale/localedef.log" >&2; return 1; }
    done
    wine_environment "$prefix"
    start_server || true
    "${in_locale[@]}" timeout -k 5 180 wineboot -i <&- >"$prefix.boot.log" 2>&1
    "${in_locale[@]}" timeout -k 5 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
        <&- >>"$prefix.boot.log" 2>&1
    # The processes that the first start left (the desktop among them) began
    # without the null driver: start again with the registry as it now is.
    "${in_locale[@]}" wineserver -k <&- >>"$prefix.boot.log" 2>&1 || true
    "${in_locale[@]}" timeout -k 5 60 wineserver -w <&- >>"$prefix.boot.log" 2>&1 || true
    ensure_server "$prefix"
    touch "$prefix/.cipher-ready"
}

case "${1:-}" in
--setup)
    setup_prefix "$2"
    exit 0
    ;;
--stop)
    wine_environment "$2"
    [ -d "$2" ] && "${in_locale[@]}" wineserver -k <&- >&- 2>&- || true
    exit 0
    ;;
--remove)
    # Stops the server and removes the prefix (some 700 MB) and its locale.
    wine_environment "$2"
    [ -d "$2" ] && "${in_locale[@]}" wineserver -k <&- >&- 2>&- || true
    rm -rf "$2" "$2.locale" "$2.lock"
    exit 0
    ;;
esac

prefix="$1"
shift
if [ ! -f "$prefix/.cipher-ready" ]; then
    # Parallel test runs make the prefix only once.
    mkdir -p "$(dirname "$prefix")"
    exec 9>"$prefix.lock"
    flock 9
    [ -f "$prefix/.cipher-ready" ] || setup_prefix "$prefix"
    flock -u 9
    exec 9>&-
fi
wine_environment "$prefix"
ensure_server "$prefix"
exec "${in_locale[@]}" timeout -k 5 "${CIPHER_WINE_TIMEOUT:-120}" wine "$@"
