#!/usr/bin/env bash
# Proves the Debian package on a clean Debian 12: builds it, runs Debian's checks on it
# (lintian: no error or warning), makes a fresh root with debootstrap (minbase, so nothing
# the package forgets to depend on is there by chance; scripts/clean-root.sh), installs the
# package into it with apt resolving the dependencies, checks that apt can bring every
# package it recommends, starts the installed program from the installed desktop entry's
# command on a virtual display and waits until its window has drawn its title bar, then
# removes the package and checks that none of its files is left. Takes minutes and reaches
# Debian's archive, so only its lintian part is in ./test. Needs root (debootstrap, chroot,
# mounts).
#   scripts/check-package.sh
# Writes the package, lintian's report, a screenshot of the window and a summary to
# $BUILD_DIR/check-package (BUILD_DIR defaults to build-package/).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)

# ---- the part that runs on the virtual display (scripts/with-display.sh calls back here)
if [[ "${1:-}" == --on-display ]]; then
  root=$2 out=$3
  # The program inside the root reaches the display and the session bus through their
  # sockets, put at the same paths in the root.
  mkdir -p "$root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  bus=${DBUS_SESSION_BUS_ADDRESS#unix:path=}
  bus=${bus%%,*}
  touch "$root$bus"
  mount --bind "$bus" "$root$bus"

  exec_line=$(sed -n 's/^Exec=//p' "$root"/usr/share/applications/*.desktop)
  wm_class=$(sed -n 's/^StartupWMClass=//p' "$root"/usr/share/applications/*.desktop)
  started=$(date +%s.%N)
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/bin:/bin DISPLAY="$DISPLAY" \
    DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" XDG_RUNTIME_DIR=/run/user/0 \
    NO_AT_BRIDGE=1 GTK_A11Y=none LIBGL_ALWAYS_SOFTWARE=1 $exec_line >"$out/program.log" 2>&1 &
  program=$!

  # The window is there once the window manager shows it; the shell page has drawn its title
  # bar once the middle of the band, where the portal tabs are, holds text rather than a flat
  # colour (the window buttons at the left are drawn before the page).
  window="" shown=""
  for _ in $(seq 1 600); do
    kill -0 "$program" 2>/dev/null || { echo "the program ended early:" >&2; cat "$out/program.log" >&2; exit 1; }
    [[ -z $window ]] && window=$(xdotool search --onlyvisible --name "Velmora Ecosystem Workstation" 2>/dev/null | head -1 || true)
    if [[ -n $window ]]; then
      import -window "$window" "$out/window.png" 2>/dev/null || true
      colours=$(convert "$out/window.png" -gravity north -crop 500x40+0+9 -format %k info: 2>/dev/null || echo 0)
      if [[ $colours -gt 20 ]]; then shown=$(date +%s.%N); break; fi
    fi
    sleep 0.2
  done
  [[ -n $shown ]] || { echo "no window with a drawn title bar within two minutes" >&2; cat "$out/program.log" >&2; exit 1; }
  {
    echo "window: $(xdotool getwindowgeometry "$window" | sed -n 's/ *Geometry: //p'), title bar drawn $(awk "BEGIN { printf \"%.1f\", $shown - $started }") s after the start"
    echo "window class: $(xprop -id "$window" WM_CLASS | sed 's/^WM_CLASS(STRING) = //'); desktop entry StartupWMClass=$wm_class"
  } >>"$out/summary.txt"
  xprop -id "$window" WM_CLASS | grep -qF "\"$wm_class\"" || { echo "the window's class is not $wm_class" >&2; exit 1; }
  kill "$program"
  wait "$program" || true
  exit 0
fi

[[ $(id -u) -eq 0 ]] || { echo "check-package.sh needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
"$here/deps.sh" package
began=$(date +%s)

# ---- the package
build=${BUILD_DIR:-$repo/build-package}
BUILD_DIR=$build "$here/build.sh" -DVELMORA_TESTS=OFF -DVELMORA_DEMO=OFF
out=$build/check-package
rm -rf "$out" && mkdir -p "$out"
"$repo/tests/package_lint.sh" "$build" "$out" >"$out/lintian.txt" 2>&1 || { cat "$out/lintian.txt" >&2; exit 1; }
deb=$(ls "$out"/velmora-app_*.deb)
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes; Installed-Size: $(dpkg-deb -f "$deb" Installed-Size) KiB" >"$out/summary.txt"
echo "Depends: $(dpkg-deb -f "$deb" Depends)" >>"$out/summary.txt"
echo "Recommends: $(dpkg-deb -f "$deb" Recommends)" >>"$out/summary.txt"
tail -1 "$out/lintian.txt" >>"$out/summary.txt"

# ---- a fresh root
. "$here/clean-root.sh"
make_clean_root
cp "$deb" "$root/tmp/"
# Every recommended package can be had: apt would bring them all (a dry run, before the
# install: GNOME Shell, which the tray's panel support needs, is large).
in_root apt-get install -s -y "/tmp/$(basename "$deb")" >"$out/recommends.log" 2>&1 || { cat "$out/recommends.log" >&2; exit 1; }
for wanted in $(dpkg-deb -f "$deb" Recommends | tr -d ' ' | tr ',' ' '); do
  grep -q "^Inst ${wanted%%|*} " "$out/recommends.log" || { echo "apt would not bring the recommended $wanted" >&2; exit 1; }
done
echo "recommends: apt brings all of $(dpkg-deb -f "$deb" Recommends)" >>"$out/summary.txt"
packages_before=$(in_root dpkg-query -W -f='.\n' | wc -l)
used_before=$(du -skx "$root" | cut -f1)
apt_began=$(date +%s.%N)
# Recommends are left out, so that the package's Depends alone must be enough to run it.
in_root apt-get install -y --no-install-recommends "/tmp/$(basename "$deb")" >"$out/apt.log" 2>&1 ||
  { cat "$out/apt.log" >&2; exit 1; }
apt_took=$(awk "BEGIN { print $(date +%s.%N) - $apt_began }")
in_root apt-get clean
packages_after=$(in_root dpkg-query -W -f='.\n' | wc -l)
used_after=$(du -skx "$root" | cut -f1)
{
  echo "apt: $(grep -E '^(Need to get|After this operation)' "$out/apt.log" | tr '\n' ' ')"
  echo "apt installed $((packages_after - packages_before)) packages in $(printf %.0f "$apt_took") s; the root grew by $(((used_after - used_before) / 1024)) MiB"
} >>"$out/summary.txt"
in_root dpkg -s velmora-app | grep -q "Status: install ok installed"

"$here/with-display.sh" "$0" --on-display "$root" "$out"

# Removed and purged, the package leaves none of its files behind.
files=$(in_root dpkg-query -L velmora-app | while read -r f; do if [[ -f $root$f ]]; then echo "$f"; fi; done)
in_root apt-get purge -y velmora-app >"$out/remove.log" 2>&1 || { cat "$out/remove.log" >&2; exit 1; }
left=$(for f in $files; do if [[ -e $root$f ]]; then echo "$f"; fi; done)
[[ -z $left ]] || { echo "files left after the package was purged: $left" >&2; exit 1; }
in_root dpkg -s velmora-app >/dev/null 2>&1 && { echo "velmora-app is still installed after the purge" >&2; exit 1; }
echo "removed: apt purged the package and its $(echo "$files" | wc -w) files" >>"$out/summary.txt"
echo "whole check: $(($(date +%s) - began)) s" >>"$out/summary.txt"
cat "$out/summary.txt"
echo "check-package.sh: the package installs and runs on a clean Debian 12; screenshot $out/window.png"
