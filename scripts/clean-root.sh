# Sourced by the scripts that try the workstation on a fresh Debian 12, as a new machine has
# it: make_clean_root unpacks a new root made by debootstrap (minbase, so nothing is there by
# chance), mounts what programs inside need, points apt at Debian 12 with its updates, and
# takes it all down again when the script ends. Needs root (debootstrap, chroot, mounts).
#
# The bootstrapped root is kept as a tar file in $VELMORA_BASE_CACHE (default
# /var/cache/velmora-check/bookworm-minbase.tar) and every run unpacks a new copy of it;
# delete the file to bootstrap anew. DEBIAN_MIRROR names another mirror.

mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

# Sets `root` to a fresh root, ready for apt.
make_clean_root() {
  local cache=${VELMORA_BASE_CACHE:-/var/cache/velmora-check/bookworm-minbase.tar}
  if [[ ! -f $cache ]]; then
    mkdir -p "$(dirname "$cache")"
    local base
    base=$(mktemp -d /var/tmp/velmora-base.XXXXXX)
    debootstrap --variant=minbase bookworm "$base" "$mirror"
    tar -C "$base" -cf "$cache.part" . && mv "$cache.part" "$cache"
    rm -rf "$base"
  fi
  root=$(mktemp -d /var/tmp/velmora-clean-root.XXXXXX)
  trap remove_clean_root EXIT
  tar -C "$root" -xf "$cache"
  # A root is open to all, as / is: apt fetches as its own unprivileged user.
  chmod 755 "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  # What is mounted under the root's /dev from here on must not show in the machine's own.
  mount --make-rslave "$root/dev"
  mount -t tmpfs tmpfs "$root/dev/shm"
  mkdir -p "$root/run/user/0" && chmod 700 "$root/run/user/0"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # A Debian 12 installed from its media also takes its updates and security updates.
  cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
  in_root apt-get update -qq
  in_root apt-get clean
}

# Runs a command inside the root with a plain environment.
in_root() { chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

remove_clean_root() {
  # End what still runs inside the root, then take the mounts down before anything is
  # removed: a removal through a bound /dev would reach the machine's own.
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/root" 2>/dev/null) == "$root" ]] && kill -9 "${p#/proc/}" 2>/dev/null || true
  done
  for m in $(findmnt -rn -o TARGET | grep -F "$root" | sort -r); do umount -l "$m" || true; done
  if findmnt -rn -o TARGET | grep -qF "$root"; then
    echo "mounts remain under $root; left in place" >&2
  else
    rm -rf "$root"
  fi
}
