#!/bin/sh
# Lists every line of C++ under the given folders that includes a header of the toolkit:
# GLib (glib, gobject, gio, gmodule), GTK (gtk, gdk, gdk-pixbuf, atk, pango), WebKit
# (webkit, webkit2, JavaScriptCore, jsc) or libsoup. Exits 1 when there is one.
#   tests/unit/toolkit_includes.sh FOLDER...
# With --self-test it checks the pattern itself: each toolkit header in the list below is
# caught, in each way of writing an include, and headers that only look alike are not.
set -u
pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](glib|gobject|gio|gmodule|gtk|gdk|gdkx|atk|pango|webkit|webkit2|webkitdom|JavaScriptCore|jsc|libsoup)([-./][^>"]*)?[>"]'

find_toolkit_includes() {  # exits 0 when there is none
    ! grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.c' "$pattern" "$@"
}

if [ "${1:-}" != "--self-test" ]; then
    find_toolkit_includes "${@:?usage: $0 FOLDER... | --self-test}"
    exit $?
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
try() {  # try caught|passed LINE
    printf '%s\n' "$2" > "$work/sample.cpp"
    if find_toolkit_includes "$work" >/dev/null; then got=passed; else got=caught; fi
    if [ "$got" = "$1" ]; then echo "ok   $1: $2"; else echo "FAIL $got: $2"; failures=$((failures + 1)); fi
}
for header in glib.h glib-object.h glib/gstdio.h glib-unix.h gobject/gobject.h gio/gio.h gio/gunixfdlist.h \
              gmodule.h gtk/gtk.h gtk/gtkunixprint.h gdk/gdk.h gdk/gdkx.h gdkx.h gdk-pixbuf/gdk-pixbuf.h \
              atk/atk.h pango/pango.h webkit2/webkit2.h webkit/webkit.h webkitdom/webkitdom.h \
              JavaScriptCore/JavaScript.h jsc/jsc.h libsoup/soup.h; do
    try caught "#include <$header>"
done
try caught '#include "glib.h"'
try caught '  #  include <glib.h>'
try caught '#include<gtk/gtk.h>'
for line in '#include <string>' '#include <gtest/gtest.h>' '#include "velmora/glib_names.h"' \
            '#include "weft/gtk/backend.h"' '#include "gio_like.h"' '#include <giomm.h>' \
            '// #include <glib.h> is not ours to use' 'const char* text = "#include <glib.h>";'; do
    try passed "$line"
done
exit $failures
