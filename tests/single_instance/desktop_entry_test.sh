#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that the desktop learns from it that
# palomire links open with the program: the entry is installed, valid, and names the program as
# the handler of x-scheme-handler/palomire with the link as its one argument.
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/palomire-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fails=0
check() { if eval "$2"; then echo "PASS $1"; else echo "FAIL $1"; fails=$((fails + 1)); fi; }

cmake --install "$build" --prefix "$prefix" >/dev/null
entry=$prefix/share/applications/io.lumrok.palomire.desktop
check "the entry is installed" '[ -f "$entry" ]'
check "it handles the palomire scheme" 'grep -qx "MimeType=x-scheme-handler/palomire;" "$entry"'
check "the link is the one argument" 'grep -qx "Exec=palomire %u" "$entry"'
check "its icon is installed under the same name" \
  '[ -f "$prefix/share/icons/hicolor/128x128/apps/$(sed -n "s/^Icon=//p" "$entry").png" ]'
if command -v desktop-file-validate >/dev/null; then
  check "it is a valid desktop entry" 'desktop-file-validate "$entry"'
fi
if command -v update-desktop-database >/dev/null; then
  check "the install refreshed the handler cache" \
    'grep -q "^x-scheme-handler/palomire=io.lumrok.palomire.desktop;" "$prefix/share/applications/mimeinfo.cache"'
fi
if command -v xdg-mime >/dev/null; then
  handler=$(env -i PATH="$PATH" HOME="$prefix" XDG_DATA_HOME="$prefix/share" \
    XDG_DATA_DIRS="$prefix/share" xdg-mime query default x-scheme-handler/palomire)
  check "the desktop picks it for palomire links" '[ "$handler" = io.lumrok.palomire.desktop ]'
fi
[ "$fails" -eq 0 ]
