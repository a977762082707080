#!/usr/bin/env bash
# Runs a command on a private virtual display with a window manager, on a private session
# bus, with private XDG folders, so that nothing of the machine leaks in or out.
#   scripts/with-display.sh COMMAND [ARG...]
set -euo pipefail

work=$(mktemp -d /tmp/velmora-display.XXXXXX)
mkdir -p "$work"/{data,config,cache,runtime}
chmod 700 "$work/runtime"
cleanup() {
  [[ -n "${wm_pid:-}" ]] && kill "$wm_pid" 2>/dev/null || true
  [[ -n "${xvfb_pid:-}" ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT

# Xvfb picks a free display number and tells it on the file descriptor we give it.
exec {display_fd}<> <(:)
# A key that a busy machine holds a moment too long must not repeat: the tests press each
# key once and count what arrives.
Xvfb -displayfd "$display_fd" -screen 0 1920x1080x24 -nolisten tcp -ardelay 30000 >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 30 number <&"$display_fd" || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"

export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1 GTK_A11Y=none
export GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
# Wait until the window manager has taken the screen.
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

dbus-run-session -- "$@"
