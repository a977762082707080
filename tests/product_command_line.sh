#!/usr/bin/env bash
# The program `velmora` as a shell runs it, with no display: --help and --version answer on
# standard output with status 0; a misuse gives one line on standard error and status 2; a
# configuration file that fails its check, or that is no regular file, gives one line
# naming the file and the fault, and status 101, before any display is asked for.
#   tests/product_command_line.sh PROGRAM
set -uo pipefail
program=$1
work=$(mktemp -d /tmp/velmora-cli.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run ARGS...: sets status, out, err. No display: nothing here may need one.
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$work/config" timeout 20 "$program" "$@" >"$work/out" 2>"$work/err"
  status=$?
  out=$(cat "$work/out") err=$(cat "$work/err")
}
lines() { [[ -z $1 ]] && echo 0 || printf '%s\n' "$1" | wc -l; }

run --help
[[ $status -eq 0 && $out == "Usage: velmora [OPTION]..."* && -z $err ]] || fail "--help: status $status, $out$err"
run --version
[[ $status -eq 0 && $out == "velmora (Velmora Ecosystem Workstation) "* && -z $err ]] || fail "--version: status $status, $out$err"
for args in --bogus "https://example.invalid/" "-- x"; do
  # shellcheck disable=SC2086
  run $args
  [[ $status -eq 2 && -z $out && $(lines "$err") -eq 1 && $err == "velmora: "* ]] ||
    fail "$args: status $status, stdout '$out', stderr '$err'"
done

conf=$work/config/com.velmora.ecosystem/portals.conf
mkdir -p "$(dirname "$conf")"
printf '[Portals]\nParentDomain=shop.example.com\nDelivery=http://delivery.shop.example.com\nAdmin=https://admin.shop.example.com\nPay=https://pay.shop.example.com\n' >"$conf"
run
[[ $status -eq 101 && $(lines "$err") -eq 1 && $err == *"error while running Velmora application: $conf: Delivery: "*"https://"* ]] ||
  fail "a faulty file: status $status, stderr '$err'"
rm "$conf" && mkfifo "$conf"
run
[[ $status -eq 101 && $(lines "$err") -eq 1 && $err == *"$conf: is not a regular file" ]] ||
  fail "a FIFO in the file's place: status $status, stderr '$err'"

[[ $failures -eq 0 ]] || exit 1
echo "velmora's command line: help, version, misuse and faulty files answered as documented"
