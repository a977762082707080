#!/usr/bin/env bash
# Builds the Debian package from a build tree and runs Debian's own checks on it (lintian):
# any error or warning fails. Takes well under a minute, so the unit tier runs it;
# scripts/check-package.sh runs it too, then installs and removes the package in a fresh root.
#   tests/package_lint.sh BUILD_DIR [OUT_DIR]
set -euo pipefail
build=$1
out=${2:-$(mktemp -d /tmp/velmora-lint.XXXXXX)}
[[ $# -ge 2 ]] || trap 'rm -rf "$out"' EXIT
command -v lintian >/dev/null || { echo "lintian is not installed (scripts/deps.sh test installs it)" >&2; exit 1; }

# Packaging builds nothing by itself: what is packaged is brought up to date here (at once
# when the build is). cpack writes into a staging folder of its own: a folder of ours keeps
# two runs (the unit tier and a package check) apart.
cmake --build "$build" --target velmora package_docs >/dev/null
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/velmora-app_*.deb)
# lintian refuses to run as root without this; its checks are the same.
report=$(lintian --allow-root --fail-on error,warning --display-info --tag-display-limit 0 "$deb" 2>&1) && status=0 || status=$?
[[ -n $report ]] && echo "$report"
if [[ $status -ne 0 ]]; then
  echo "lintian: $(basename "$deb") has errors or warnings" >&2
  exit 1
fi
echo "lintian: $(basename "$deb") passes with no error or warning"
