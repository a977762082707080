#!/bin/sh
# Writes the manual page of PROGRAM from its own --help and --version (help2man), then
# gives the two headings of --help that are sections of a manual page their usual names,
# and keeps the configuration file's example as the lines it is. Compressed without a time
# stamp, as Debian's tools want it.
#   cmake/manpage.sh PROGRAM NAME OUTPUT.gz
set -eu
program=$1 name=$2 out=$3
help2man --no-info --section=1 --name="$name" "$program" |
  sed -e 's/^\.SS "Configuration files:"$/.SH FILES/' \
      -e 's/^\.SS "Exit status:"$/.SH "EXIT STATUS"/' \
      -e 's/^\[Portals\]$/.nf\n[Portals]/' \
      -e 's/^\(Pay=https:.*\)$/\1\n.fi/' |
  gzip -9n >"$out.part"
mv "$out.part" "$out"
