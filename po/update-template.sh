#!/bin/sh
# Writes the catalogue template po/palomire.pot from the sources named in po/POTFILES, or, with
# --check DIR, writes it into DIR and checks that the committed template names exactly its texts
# and that every catalogue po/<lang>.po translates each of them (the test translations_current).
set -eu
po=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$po")
out=$po/palomire.pot
if [ "${1:-}" = "--check" ]; then
  out=$2/palomire.pot
fi
cd "$root"
xgettext --from-code=UTF-8 --language=C++ --keyword= --keyword=translated \
  --keyword=translatable --keyword=translated_format --keyword=translated_plural:1,2 \
  --keyword=translated_plural_format:1,2 --package-name=palomire \
  --msgid-bugs-address=palomire@lumrok.io --no-location --sort-output \
  -o "$out" -f "$po/POTFILES"
[ "${1:-}" = "--check" ] || exit 0
status=0
msgcmp --use-untranslated "$po/palomire.pot" "$out" || { echo "po/palomire.pot lacks texts: run po/update-template.sh" >&2; status=1; }
msgcmp --use-untranslated "$out" "$po/palomire.pot" || { echo "po/palomire.pot names texts the sources no longer have" >&2; status=1; }
for catalogue in "$po"/*.po; do
  msgfmt --check -o /dev/null "$catalogue" || status=1
  msgcmp "$catalogue" "$out" || { echo "$catalogue lacks translations" >&2; status=1; }
  if msgattrib --untranslated --no-obsolete "$catalogue" | grep -q '^msgid'; then
    echo "$catalogue has untranslated texts" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $status
