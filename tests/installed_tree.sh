#!/usr/bin/env bash
# Installs the build into a scratch folder with the layout the Debian package has, and
# checks what a desktop needs of it: the program, a valid desktop entry whose window class,
# icon and program are the installed ones, AppStream metadata that validates and points
# at that entry, and icons whose pixel sizes are those of their theme folders.
#   tests/installed_tree.sh BUILD_DIR APP_ID PROGRAM
set -euo pipefail
build=$1 id=$2 program=$3

root=$(mktemp -d /tmp/velmora-installed.XXXXXX)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

usr=$root/usr
desktop=$usr/share/applications/$id.desktop
metainfo=$usr/share/metainfo/$id.metainfo.xml
icons=$usr/share/icons/hicolor

# Only the product is installed: no demo program, stand-in portal or test.
while IFS= read -r file; do
  case "$file" in
    usr/bin/"$program" | usr/share/applications/"$id".desktop | usr/share/metainfo/"$id".metainfo.xml) ;;
    usr/share/icons/hicolor/*/apps/"$id".png | usr/share/icons/hicolor/scalable/apps/"$id".svg) ;;
    usr/share/man/man1/"$program".1.gz | usr/share/doc/velmora-app/copyright | usr/share/doc/velmora-app/changelog.gz) ;;
    *) fail "unexpected file installed: $file" ;;
  esac
done < <(cd "$root" && find . -type f -printf '%P\n' | sort)

[[ -x $usr/bin/$program ]] || fail "$program is not installed as a program"
grep -qF "$id" "$usr/bin/$program" || fail "$program does not carry the application id $id"

# desktop-file-validate exits 0 on warnings and hints; any remark at all is a failure here.
if [[ -f $desktop ]]; then
  remarks=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate failed"
  [[ -z $remarks ]] || fail "desktop-file-validate: $remarks"
  key() { sed -n "s/^$1=//p" "$desktop"; }
  [[ $(key StartupWMClass) == "$id" ]] || fail "StartupWMClass is '$(key StartupWMClass)', the window's class is $id"
  [[ $(key Exec) == "$program" ]] || fail "Exec is '$(key Exec)', the program is $program"
  [[ $(key Icon) == "$id" ]] || fail "Icon is '$(key Icon)', the icons are named $id"
else
  fail "no desktop entry $id.desktop"
fi

if [[ -f $metainfo ]]; then
  report=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $report"
  grep -qF "<id>$id</id>" "$metainfo" || fail "the metadata's id is not $id"
  grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metadata does not launch $id.desktop"
else
  fail "no AppStream metadata $id.metainfo.xml"
fi

# A PNG's width and height are the big-endian words at bytes 16 and 20.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print ($1*16777216+$2*65536+$3*256+$4) "x" ($5*16777216+$6*65536+$7*256+$8) }'; }
pngs=0
for png in "$icons"/*/apps/"$id".png; do
  [[ -f $png ]] || continue
  pngs=$((pngs + 1))
  folder=$(basename "$(dirname "$(dirname "$png")")")
  side=${folder%%x*}
  [[ $folder == *@2 ]] && side=$((side * 2))
  [[ $(png_size "$png") == "${side}x${side}" ]] || fail "$folder holds an icon of $(png_size "$png")"
done
[[ $pngs -gt 0 ]] || fail "no PNG icon named $id"
[[ -f $icons/scalable/apps/$id.svg ]] || fail "no scalable icon named $id"

[[ $failures -eq 0 ]] || exit 1
echo "installed tree: $(cd "$root" && find . -type f | wc -l) files, desktop entry and metadata valid"
