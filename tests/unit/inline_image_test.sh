#!/bin/sh
# The build's Base64 writer against base64(1), for every length of the last group of bytes
# (none, one and two left over) and for binary bytes.
#   tests/unit/inline_image_test.sh PATH/TO/cmake/inline_image.cmake
set -u
script=${1:?usage: $0 PATH/TO/inline_image.cmake}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'const logo = "@LOGO@";\n' > "$work/template.js"
failures=0
check() {  # check NAME (the image is in $work/image)
    cmake -DTEMPLATE="$work/template.js" -DIMAGE="$work/image" -DMARKER=@LOGO@ -DOUT="$work/out.js" -P "$script" || {
        echo "FAIL $1: the script failed"; failures=$((failures + 1)); return; }
    want="const logo = \"$(base64 -w0 "$work/image")\";"
    if [ "$(cat "$work/out.js")" = "$want" ]; then echo "ok   $1"; else
        echo "FAIL $1: got $(cat "$work/out.js")"; failures=$((failures + 1)); fi
}
for text in "" "V" "Ve" "Vel" "Velm" "Velmo" "Velmora+/ ?"; do
    printf '%s' "$text" > "$work/image"
    check "'$text'"
done
printf '\000\377\376\201\100' > "$work/image"
check "binary bytes"
exit $failures
