#!/usr/bin/env bash
# Checks the built packages, appform and appform-door (given in either order): their fields,
# that each holds its files (the program, the module, the manual pages and the docs; the door,
# its conffiles and maintainer scripts), that the program in it runs, and that lintian finds no
# error or warning in either.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: check-package.sh APPFORM.deb APPFORM-DOOR.deb" >&2; exit 2; }
fail() { echo "check-package: $*" >&2; exit 1; }
app="" door=""
for deb in "$@"; do
  case "$(dpkg-deb -f "$deb" Package)" in
    appform) app=$deb ;;
    appform-door) door=$deb ;;
    *) fail "$deb is neither appform nor appform-door" ;;
  esac
done
[ -n "$app" ] || fail "no package named appform"
[ -n "$door" ] || fail "no package named appform-door"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
has_files() {  # DEB PATH...: every path is in the package
  local deb=$1 listing
  shift
  listing=$(dpkg-deb -c "$deb" | awk '{print $NF}')
  for path in "$@"; do
    grep -qxF "$path" <<<"$listing" || fail "$path is not in $(basename "$deb")"
  done
}

# --- appform ----------------------------------------------------------------------------------
[ "$(dpkg-deb -f "$app" Section)" = games ] || fail "appform's section is not games"
version=$(dpkg-deb -f "$app" Version)
dpkg-deb -f "$app" Depends | grep -q 'libxmp4' || fail "no dependency on libxmp computed"
dpkg-deb -f "$app" Depends | grep -q 'fonts-pc' || fail "no dependency on the window's font"
has_files "$app" ./usr/games/appform ./usr/share/appform/Music.ZAV \
  ./usr/share/man/man6/appform.6.gz ./usr/share/doc/appform/copyright \
  ./usr/share/doc/appform/README.md ./usr/share/doc/appform/changelog.gz \
  ./usr/share/lintian/overrides/appform ./usr/share/applications/appform.desktop \
  ./usr/share/icons/hicolor/48x48/apps/appform.png \
  ./usr/share/icons/hicolor/scalable/apps/appform.svg \
  ./usr/share/metainfo/example.zav.appform.metainfo.xml \
  ./usr/share/doc/appform/examples/sshd_config.d/appform.conf
# The documents by subject, beside the README as in the checkout.
docs=()
for doc in "$(dirname "$0")"/../docs/*.md; do docs+=("./usr/share/doc/appform/docs/$(basename "$doc")"); done
has_files "$app" "${docs[@]}"

# The program as packaged: it starts, and it is the version the package says.
dpkg-deb -x "$app" "$tmp/app"
[ "$("$tmp/app/usr/games/appform" --version </dev/null)" = "appform $version" ] ||
  fail "the packaged program does not report version $version"
zcat "$tmp/app/usr/share/man/man6/appform.6.gz" >"$tmp/appform.6"
# The desktop entry, its icon and the AppStream metainfo as the desktop and software centres
# read them; the copyright file in Debian's machine-readable form.
desktop-file-validate "$tmp/app/usr/share/applications/appform.desktop" ||
  fail "the desktop entry does not validate"
grep -qx 'Icon=appform' "$tmp/app/usr/share/applications/appform.desktop" ||
  fail "the desktop entry names no icon"
appstreamcli validate --no-net "$tmp/app/usr/share/metainfo/example.zav.appform.metainfo.xml" ||
  fail "the AppStream metainfo does not validate"
head -n 1 "$tmp/app/usr/share/doc/appform/copyright" |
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

# --- appform-door -----------------------------------------------------------------------------
[ "$(dpkg-deb -f "$door" Version)" = "$version" ] || fail "the two packages' versions differ"
depends=$(dpkg-deb -f "$door" Depends)
for need in "appform (= $version)" openssh-server acl adduser; do
  grep -qF "$need" <<<"$depends" || fail "appform-door does not depend on $need"
done
has_files "$door" ./usr/games/appform-door ./etc/appform/door.conf \
  ./etc/ssh/sshd_config.d/appform-door.conf ./etc/logrotate.d/appform-door \
  ./usr/share/man/man6/appform-door.6.gz ./usr/share/doc/appform-door/copyright \
  ./usr/share/doc/appform-door/changelog.gz
dpkg-deb -e "$door" "$tmp/door-control"
[ "$(sort "$tmp/door-control/conffiles")" = "$(printf '%s\n' /etc/appform/door.conf \
  /etc/logrotate.d/appform-door /etc/ssh/sshd_config.d/appform-door.conf)" ] ||
  fail "appform-door's conffiles are not its settings, its sshd snippet and its log's rotation"
for script in postinst postrm; do
  [ -x "$tmp/door-control/$script" ] || fail "appform-door has no $script"
  sh -n "$tmp/door-control/$script" || fail "appform-door's $script is not valid sh"
done
dpkg-deb -x "$door" "$tmp/door"
zcat "$tmp/door/usr/share/man/man6/appform-door.6.gz" >"$tmp/appform-door.6"
"$(dirname "$0")/check-manual.sh" "$tmp/appform-door.6" ||
  fail "the door's packaged manual page has warnings"
# The shipped settings as the door reads them: every line a comment or a key it knows.
grep -Evq '^(#.*|[[:space:]]*|(spool|log) = .+)$' "$tmp/door/etc/appform/door.conf" &&
  fail "door.conf has a line that is neither a comment nor a setting"
# sshd takes the Match block (OpenSSH checks a whole configuration: a minimal one around it).
if [ -x /usr/sbin/sshd ]; then
  printf 'HostKey %s\nInclude %s\n' "$tmp/host_key" \
    "$tmp/door/etc/ssh/sshd_config.d/appform-door.conf" >"$tmp/sshd_config"
  ssh-keygen -q -t ed25519 -N '' -f "$tmp/host_key"
  /usr/sbin/sshd -t -f "$tmp/sshd_config" || fail "sshd refuses the door's Match block"
fi

# Errors and warnings fail; what is overridden is listed in the package with its reason.
for deb in "$app" "$door"; do
  status=0
  report=$(lintian --fail-on error,warning --info "$deb" 2>&1) || status=$?
  grep -v '^running with root privileges' <<<"$report" || true
  [ "$status" -eq 0 ] || fail "lintian reports errors or warnings in $(basename "$deb") (exit status $status)"
done
echo "check-package: $(basename "$app") and $(basename "$door") are in order"
