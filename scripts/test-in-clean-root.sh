#!/usr/bin/env bash
# Runs ./test as a new user would on a new machine: in a fresh Debian 12 root made by
# debootstrap (scripts/clean-root.sh), from a copy of the committed tree, with nothing in
# the root but what ./test installs by itself. Long (the build has no compiler cache there),
# so it is not part of ./test. Needs root (debootstrap, chroot, mounts).
#   scripts/test-in-clean-root.sh [REVISION]     (default: HEAD)
# Writes ./test's output to $VELMORA_CLEAN_ROOT_LOG (default /tmp/velmora-clean-root-test.log).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
revision=$(git -C "$repo" rev-parse --short "${1:-HEAD}")
log=${VELMORA_CLEAN_ROOT_LOG:-/tmp/velmora-clean-root-test.log}

[[ $(id -u) -eq 0 ]] || { echo "test-in-clean-root.sh needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
command -v debootstrap >/dev/null || "$here/deps.sh" package

. "$here/clean-root.sh"
make_clean_root
mkdir -p "$root/root/velmora"
git -C "$repo" archive "$revision" | tar -C "$root/root/velmora" -x
began=$(date +%s)
status=0
in_root bash -c 'cd /root/velmora && ./test' >"$log" 2>&1 || status=$?
took=$(($(date +%s) - began))
tail -25 "$log"
echo "./test in a fresh Debian 12 root ($revision): exit status $status after $((took / 60)) min $((took % 60)) s; the whole output is in $log"
exit "$status"
