#!/usr/bin/env bash
# Checks a built package: its fields, that it holds the program, the module, the manual page
# and the docs, that the program in it runs, and that lintian finds no error or warning in it.
set -euo pipefail
deb=${1:?usage: check-package.sh PACKAGE.deb}
fail() { echo "check-package: $*" >&2; exit 1; }

[ "$(dpkg-deb -f "$deb" Package)" = appform ] || fail "the package is not named appform"
[ "$(dpkg-deb -f "$deb" Section)" = games ] || fail "the package's section is not games"
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -f "$deb" Depends | grep -q 'libxmp4' || fail "no dependency on libxmp computed"
dpkg-deb -f "$deb" Depends | grep -q 'fonts-pc' || fail "no dependency on the window's font"

listing=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for path in ./usr/games/appform ./usr/share/appform/Music.ZAV ./usr/share/man/man6/appform.6.gz \
            ./usr/share/doc/appform/copyright ./usr/share/doc/appform/README.md \
            ./usr/share/doc/appform/changelog.gz ./usr/share/lintian/overrides/appform \
            ./usr/share/applications/appform.desktop \
            ./usr/share/icons/hicolor/48x48/apps/appform.png \
            ./usr/share/icons/hicolor/scalable/apps/appform.svg \
            ./usr/share/metainfo/example.zav.appform.metainfo.xml \
            ./usr/share/doc/appform/examples/sshd_config.d/appform.conf; do
  grep -qxF "$path" <<<"$listing" || fail "$path is not in the package"
done
# The documents by subject, beside the README as in the checkout.
for doc in "$(dirname "$0")"/../docs/*.md; do
  path=./usr/share/doc/appform/docs/$(basename "$doc")
  grep -qxF "$path" <<<"$listing" || fail "$path is not in the package"
done

# The program as packaged: it starts, and it is the version the package says.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp"
[ "$("$tmp/usr/games/appform" --version </dev/null)" = "appform $version" ] ||
  fail "the packaged program does not report version $version"
zcat "$tmp/usr/share/man/man6/appform.6.gz" >"$tmp/appform.6"
# The desktop entry, its icon and the AppStream metainfo as the desktop and software centres
# read them; the copyright file in Debian's machine-readable form.
desktop-file-validate "$tmp/usr/share/applications/appform.desktop" ||
  fail "the desktop entry does not validate"
grep -qx 'Icon=appform' "$tmp/usr/share/applications/appform.desktop" ||
  fail "the desktop entry names no icon"
appstreamcli validate --no-net "$tmp/usr/share/metainfo/example.zav.appform.metainfo.xml" ||
  fail "the AppStream metainfo does not validate"
head -n 1 "$tmp/usr/share/doc/appform/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
"$(dirname "$0")/check-manual.sh" "$tmp/appform.6" || fail "the packaged manual page has warnings"
# The README's and the documents' links to one another lead to a document in the package.
doc=$tmp/usr/share/doc/appform
for page in "$doc"/README.md "$doc"/docs/*.md; do
  for target in $(grep -o '](\([^)#:]*\.md\)' "$page" | sed 's/^](//'); do
    [ -f "$(dirname "$page")/$target" ] ||
      fail "${page#"$tmp"} links to $target, which is not in the package"
  done
done

# Errors and warnings fail; what is overridden is listed in the package with its reason.
status=0
report=$(lintian --fail-on error,warning --info "$deb" 2>&1) || status=$?
grep -v '^running with root privileges' <<<"$report" || true
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings (exit status $status)"
echo "check-package: $(basename "$deb") is in order"
