#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: a fresh Wine prefix under the build folder (made
# quietly, no network, no Mono or Gecko), a private Xvfb display, its own network namespace when
# the machine allows one, bounded waits. Ends only what it started: its Xvfb by pid and its own
# prefix's wineserver.
# Also starts the local HTTPS test server (tests/support/https_server.py) for the update tests.
# Usage: run_wine.sh <folder with the .exe files> <work folder> <source folder>
# PALOMIRE_WINE_TESTS names the test program (palomire_win32_tests.exe by default);
# PALOMIRE_WINE_SERVER_PORT gives the server a fixed port (0, any free one, by default) and
# PALOMIRE_WINE_SERVER_ROOT a folder to serve the files of.
set -euo pipefail
bin=$1
work=$2
source=$3
# Its own network namespace when the machine allows one: the update tests' server takes a fixed
# port (the build's update origin), which never meets another run's there. Wine needs no other
# network; its server, Xvfb and the test server meet through the loopback and the file system.
if [ -z "${PALOMIRE_WINE_NETNS:-}" ] && unshare --net true 2>/dev/null; then
  export PALOMIRE_WINE_NETNS=1
  exec unshare --net "$0" "$@"
fi
if [ -n "${PALOMIRE_WINE_NETNS:-}" ]; then
  ip link set lo up
fi
for tool in wine wineserver Xvfb; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run_wine: $tool is missing (scripts/setup installs wine, wine64 and xvfb)" >&2
    exit 1
  fi
done
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX="$work/prefix"
export WINEARCH=win64
export WINEDEBUG=${PALOMIRE_WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# A free display: Xvfb picks one and writes its number to the descriptor once it accepts clients.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
server_pid=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$server_pid" ]; then
    exec {server_in}>&- 2>/dev/null || true
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
# Reading the pipe waits for the number, or for its end if Xvfb ends first; a minute at most.
display=""
read -r -t 60 display <"$work/display" || true
if [ -z "$display" ]; then
  echo "run_wine: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"

timeout 180 wineboot -i >"$work/wineboot.log" 2>&1
# The program is made for Windows 10 and later.
timeout 60 wine winecfg /v win10 >>"$work/wineboot.log" 2>&1
# 120 DPI (a scale of 1.25), so that sizes given in logical pixels are seen to scale.
timeout 60 wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 120 /f \
  >>"$work/wineboot.log" 2>&1
export PALOMIRE_TEST_DPI=120
# Every process of the run, the desktop's included, then starts with these settings.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
# The HTTPS server for the update tests: it ends when its standard input closes (at our exit).
mkfifo "$work/server-in"
echo '{}' >"$work/routes.json"
python3 "$source/tests/support/https_server.py" --pki "$work/pki" --routes "$work/routes.json" \
  ${PALOMIRE_WINE_SERVER_ROOT:+--root "$PALOMIRE_WINE_SERVER_ROOT"} \
  --host 127.0.0.1 --port "${PALOMIRE_WINE_SERVER_PORT:-0}" --exit-on-stdin-eof <"$work/server-in" >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
exec {server_in}>"$work/server-in"
deadline=$((SECONDS + 60))
until grep -q '^PORT ' "$work/server.out" 2>/dev/null; do
  if ! kill -0 "$server_pid" 2>/dev/null || ((SECONDS > deadline)); then break; fi
  sleep 0.05
done
if port=$(sed -n 's/^PORT //p' "$work/server.out") && [ -n "$port" ]; then
  # Wine shows the build machine's root as drive Z:.
  export PALOMIRE_TEST_HTTPS_PORT="$port"
  export PALOMIRE_TEST_HTTPS_DIR="Z:$work"
else
  echo "run_wine: the HTTPS test server did not start; the update tests will be skipped" >&2
fi

# The tests find palomire.exe and the test installer beside themselves.
cd "$bin"
args=(--gtest_color=no)
if [ -n "${PALOMIRE_WIN32_TEST_FILTER:-}" ]; then args+=("--gtest_filter=$PALOMIRE_WIN32_TEST_FILTER"); fi
status=0
timeout 600 wine "${PALOMIRE_WINE_TESTS:-palomire_win32_tests.exe}" "${args[@]}" || status=$?
exit "$status"
