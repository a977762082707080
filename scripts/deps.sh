#!/usr/bin/env bash
# Installs what building, running and testing the workstation needs from Debian's packages.
# Idempotent: packages that are present are left alone. Usage: scripts/deps.sh [run|test|package|bench]
# (package: what scripts/check-package.sh needs on top of the tests' packages; bench: what
# scripts/bench.sh needs).
set -euo pipefail

build=(cmake g++ make pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
       nlohmann-json3-dev libsoup-3.0-dev libgnutls28-dev libicu-dev help2man libsqlite3-dev)
# The engine's web-process sandbox runs its pages under bubblewrap, with their bus through
# xdg-dbus-proxy; the pages' spelling check reads the English and Bengali dictionaries.
runtime=(xdg-utils fonts-noto-color-emoji fonts-beng-extra dbus-x11 bubblewrap xdg-dbus-proxy hunspell-en-us hunspell-bn)
testing=(libgtest-dev libgmock-dev xvfb xauth x11-utils openbox xdotool xclip dbus poppler-utils imagemagick curl openssl
         desktop-file-utils appstream libbenchmark-dev libxtst-dev lintian)
packaging=(dpkg-dev file debootstrap)
# The side-by-side comparison runs Debian's Chromium; the soak plots with gnuplot.
benchmarking=(chromium gnuplot-nox)

want=("${build[@]}" "${runtime[@]}")
case "${1:-run}" in
  test) want+=("${testing[@]}") ;;
  package) want+=("${testing[@]}" "${packaging[@]}") ;;
  bench) want+=("${testing[@]}" "${benchmarking[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
