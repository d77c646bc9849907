#!/bin/sh
# Runs a Windows program under wine, quietly, in a wine prefix of the build's
# own (WINEPREFIX, set by the windows presets) or a temporary one.
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX=$(mktemp -d)
  export WINEPREFIX
fi
mkdir -p "$WINEPREFIX"
export WINEDEBUG=-all
# wine turns the UTF-8 arguments into the program's UTF-16 command line.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # A new prefix is made on its own first: wine says that it made it, and a
  # wine without its 32-bit half that it lacks syswow64's rundll32.exe, which
  # nothing here needs. Neither line is the program's.
  "$wine" wineboot --init >/dev/null 2>&1
fi
exec "$wine" "$@"
