#!/usr/bin/env bash
# Runs a command inside a private desktop session: its own network namespace when the machine
# allows one (so the fixed port of the test origin never meets another run's), an Xvfb display,
# optionally a window manager (--wm), and a private session bus. With --wayland the display is a
# headless Wayland compositor instead (sway, floating windows, no X server at all). Everything
# started here ends with it.
#   run_session.sh [--wm | --wayland] -- COMMAND...
set -euo pipefail

wm=0
wayland=0
while [ $# -gt 0 ]; do
  case "$1" in
    --wm) wm=1; shift ;;
    --wayland) wayland=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done

if [ -z "${PALOMIRE_SESSION_NETNS:-}" ] && unshare --net true 2>/dev/null; then
  export PALOMIRE_SESSION_NETNS=1
  args=()
  [ "$wm" = 1 ] && args+=(--wm)
  [ "$wayland" = 1 ] && args+=(--wayland)
  exec unshare --net "$0" "${args[@]}" -- "$@"
fi
if [ -n "${PALOMIRE_SESSION_NETNS:-}" ]; then
  ip link set lo up
fi

session=$(mktemp -d /tmp/palomire-session-XXXXXX)
xvfb=""
openbox_pid=""
sway_pid=""
cleanup() {
  [ -n "$openbox_pid" ] && kill "$openbox_pid" 2>/dev/null || true
  if [ -n "$sway_pid" ]; then
    kill "$sway_pid" 2>/dev/null || true
    wait "$sway_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$session"
}
trap cleanup EXIT

export NO_AT_BRIDGE=1 GTK_A11Y=none
if [ "$wayland" = 1 ]; then
  # sway refuses to run as root: then it runs as nobody, in a folder of its own that the tests
  # (root) can still reach; its socket is named by absolute path.
  wl="$session/wayland"
  mkdir -m 0700 "$wl"
  cat >"$wl/config" <<'CONFIG'
output HEADLESS-1 resolution 1600x1000
xwayland disable
for_window [app_id=".*"] floating enable
CONFIG
  as_user=()
  if [ "$(id -u)" = 0 ]; then
    chmod 0711 "$session"
    chown -R nobody:nogroup "$wl"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  fi
  (cd "$wl" && exec env -u DISPLAY -u WAYLAND_DISPLAY HOME="$wl" XDG_RUNTIME_DIR="$wl" WLR_BACKENDS=headless \
    WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 "${as_user[@]}" sway -c "$wl/config" \
    >"$wl/sway.log" 2>&1) &
  sway_pid=$!
  # The compositor names its sockets in its fresh runtime folder, which holds no other: the
  # display's is whichever wayland-N it took. A slow machine gets a minute; an ended sway, none.
  socket=""
  ipc=""
  deadline=$((SECONDS + 60))
  while [ -z "$socket" ] || [ -z "$ipc" ]; do
    for f in "$wl"/wayland-*; do [ -S "$f" ] && socket=$f && break; done
    for f in "$wl"/sway-ipc.*.sock; do [ -S "$f" ] && ipc=$f && break; done
    if [ -n "$socket" ] && [ -n "$ipc" ]; then break; fi
    if ! kill -0 "$sway_pid" 2>/dev/null || ((SECONDS > deadline)); then
      echo "run_session: sway did not start" >&2
      cat "$wl/sway.log" >&2
      exit 1
    fi
    sleep 0.05
  done
  unset DISPLAY
  export WAYLAND_DISPLAY="$socket" GDK_BACKEND=wayland SWAYSOCK="$ipc"
else
  # Xvfb takes a free display number and writes it to the descriptor once it accepts clients.
  # Reading it from a pipe waits for exactly that: the number, or the end of the pipe if Xvfb
  # ends first; a minute at most on a slow machine. Without -noreset the server resets whenever its
  # last client leaves, and a program that connects during the reset finds no display.
  mkfifo "$session/display"
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$session/display" \
    2>"$session/xvfb.log" &
  xvfb=$!
  display=""
  read -r -t 60 display <"$session/display" || true
  if [ -z "$display" ]; then
    echo "run_session: Xvfb did not start" >&2
    cat "$session/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$display"
fi
mkdir -m 0700 "$session/run"
export XDG_RUNTIME_DIR="$session/run"

if [ "$wm" = 1 ]; then
  openbox --sm-disable >"$session/openbox.log" 2>&1 &
  openbox_pid=$!
  # Until the window manager has claimed the screen: a minute at most, and not past its end.
  deadline=$((SECONDS + 60))
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    if ! kill -0 "$openbox_pid" 2>/dev/null || ((SECONDS > deadline)); then
      echo "run_session: the window manager did not start" >&2
      cat "$session/openbox.log" >&2
      exit 1
    fi
    sleep 0.05
  done
fi

# The bus activates services from the session's own folder only: through the system's folders a
# desktop would start its real notification daemon, tray host or portal inside the tests.
mkdir "$session/dbus-services"
cat >"$session/session-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$session</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$session/dbus-services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

set +e
dbus-run-session --config-file="$session/session-bus.conf" -- "$@"
status=$?
set -e
exit "$status"
