#!/usr/bin/env bash
# Renders the application's icons and logo from the two vector sources beside
# this script. The PNG, ICO and ICNS files it writes are kept in the repository
# and embedded by the build as they stand, so the build itself never renders
# anything; run this again only after changing velmora.svg or velmora-mark.svg.
#
# Needs rsvg-convert (librsvg2-bin), ImageMagick's convert (imagemagick) and
# python3.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
icon_svg="$here/velmora.svg"
mark_svg="$here/velmora-mark.svg"

for tool in rsvg-convert convert python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "generate.sh: $tool is missing (apt-get install librsvg2-bin imagemagick python3)" >&2
    exit 1
  fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Renders one square PNG of the given source. rsvg-convert writes 8-bit RGBA
# without time stamps, so unchanged sources give byte-identical files.
render() {
  local svg="$1" size="$2" out="$3"
  rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio "$svg" --output "$out"
}

render "$icon_svg" 32 "$here/32x32.png"
render "$icon_svg" 128 "$here/128x128.png"
render "$icon_svg" 256 "$here/128x128@2x.png"
render "$icon_svg" 512 "$here/icon.png"
render "$icon_svg" 512 "$here/app-icon.png"
render "$mark_svg" 512 "$here/velmora-logo.png"

# The shell's favicon and the default window icon are one and the same image.
cp "$here/32x32.png" "$here/favicon.png"

# Windows icon: every size is rendered from the vector source rather than
# scaled down from a large bitmap, so the small ones stay sharp.
ico_parts=()
for size in 16 24 32 48 64 128 256; do
  render "$icon_svg" "$size" "$work/ico-$size.png"
  ico_parts+=("$work/ico-$size.png")
done
convert "${ico_parts[@]}" -define png:exclude-chunks=date,time "$here/icon.ico"

# macOS icon. The container is written here rather than by png2icns, which
# stores the large entries as JPEG 2000; PNG entries are read by every macOS
# from 10.7 on and by the image loaders found on Linux as well. The format is a
# header of type and total length, then one typed, length-prefixed entry per
# image, each holding a whole PNG file: icp4 (16), icp5 (32), ic07 (128),
# ic08 (256), ic09 (512) and ic10 (1024, the 512 size at double density).
for size in 16 32 128 256 512 1024; do
  render "$icon_svg" "$size" "$work/icns-$size.png"
done
python3 - "$here/icon.icns" "$work" <<'PY'
import struct
import sys

out, work = sys.argv[1], sys.argv[2]
entries = b""
for kind, size in ((b"icp4", 16), (b"icp5", 32), (b"ic07", 128),
                   (b"ic08", 256), (b"ic09", 512), (b"ic10", 1024)):
    with open(f"{work}/icns-{size}.png", "rb") as f:
        data = f.read()
    entries += kind + struct.pack(">I", len(data) + 8) + data
with open(out, "wb") as f:
    f.write(b"icns" + struct.pack(">I", len(entries) + 8) + entries)
PY

# The portal init script carries the logo mark as well, at the 256 pixels its brand
# spots need at most: the build writes it into the script as a data URI, so every byte
# here is carried by every portal document.
mkdir -p "$repo/inject"
render "$mark_svg" 256 "$repo/inject/velmora-logo.png"

echo "generate.sh: icons written to $here"
