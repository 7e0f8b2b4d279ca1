#!/usr/bin/env bash
# Unpacks the Debian package into a throw-away root, checks that every file sits where the
# desktop looks for it, and starts the installed program under the session's X server until its
# window shows (a screenshot goes to OUT/installed-program.xwd).
#   installed_program.sh PACKAGE.deb OUT
set -euo pipefail
deb=$1
out=$2
work=$(mktemp -d /tmp/palomire-package-XXXXXX)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

dpkg-deb -x "$deb" "$work/root"
root=$work/root
for f in usr/bin/palomire \
         usr/share/applications/io.lumrok.palomire.desktop \
         usr/share/metainfo/io.lumrok.palomire.metainfo.xml \
         usr/share/icons/hicolor/16x16/apps/io.lumrok.palomire.png \
         usr/share/icons/hicolor/32x32/apps/io.lumrok.palomire.png \
         usr/share/icons/hicolor/128x128/apps/io.lumrok.palomire.png \
         usr/share/icons/hicolor/256x256/apps/io.lumrok.palomire.png \
         usr/share/icons/hicolor/512x512/apps/io.lumrok.palomire.png \
         usr/share/icons/hicolor/scalable/apps/io.lumrok.palomire.svg \
         usr/share/man/man1/palomire.1.gz \
         usr/share/doc/palomire/copyright; do
  [ -f "$root/$f" ] || { echo "the package lacks /$f" >&2; exit 1; }
done
grep -qx 'MimeType=x-scheme-handler/palomire;' "$root/usr/share/applications/io.lumrok.palomire.desktop"
[ "$("$root/usr/bin/palomire" --version)" = "palomire $(dpkg-deb -f "$deb" Version)" ]
# The installed catalogues are found beside the program: --help in German under a German locale
# (made here from the system's locale sources).
localedef -i de_DE -f UTF-8 "$work/de_DE.UTF-8" 2>/dev/null
help=$(LOCPATH=$work LANG=de_DE.UTF-8 LC_ALL= LANGUAGE= "$root/usr/bin/palomire" --help | head -n1)
[ "$help" = "Aufruf: palomire [LINK]" ] || { echo "no German --help: $help" >&2; exit 1; }

home=$work/home
mkdir -p "$home" "$work/run"
chmod 700 "$work/run"
HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
  XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$work/run \
  "$root/usr/bin/palomire" >"$work/output.txt" 2>&1 &
pid=$!
for _ in $(seq 1 300); do
  if window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1) && [ -n "$window" ]; then
    mkdir -p "$out"
    xwd -silent -id "$window" -out "$out/installed-program.xwd" || true
    echo "the installed program shows its window $window"
    exit 0
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
echo "the installed program showed no window; its output:" >&2
cat "$work/output.txt" >&2
exit 1
