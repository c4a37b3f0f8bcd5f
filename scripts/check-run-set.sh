#!/usr/bin/env bash
# Checks the run set of scripts/install-deps.sh, what ./run.sh installs:
#  1. what it would install on a machine that has only the base system (the packages of
#     priority required and important, and what they depend on, as debootstrap installs them):
#     `apt-get -s install` against a dpkg status file holding only those; none of them may
#     start a service (a socket, a service that is not a one-shot, an init script that starts a
#     daemon, a D-Bus service, an autostart entry) or be a terminal or a display server;
#  2. that it is what CMake requires without the tests and the benchmarks: configuring so, with
#     pkg-config seeing only the files of the run set and what it brings, succeeds (with the
#     tests on it fails), and each library CMake looks for is a package the run set names.
# Prints what the base system would get. Exit code 77 where this machine has no package lists.
#   scripts/check-run-set.sh [--quiet]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quiet=false
[ "${1:-}" = --quiet ] && quiet=true
fail() { echo "check-run-set: $*" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
apt_sim() {  # STATUS-FILE PACKAGE...: the "Inst" lines of a simulated install
  local status=$1
  shift
  apt-get -s -q -o Dir::State::status="$status" -o Dir::State::extended_states="$tmp/states" \
    -o Debug::NoLocking=1 --no-install-recommends install "$@" 2>"$tmp/apt.err" | grep '^Inst ' ||
    { cat "$tmp/apt.err" >&2; fail "apt-get -s install $* failed"; }
}

# --- 1. On the base system --------------------------------------------------------------------
apt-cache dumpavail >"$tmp/avail" 2>/dev/null || true
if ! grep -q '^Package: ' "$tmp/avail"; then
  echo "check-run-set: SKIPPED, no package lists here (apt-get update)"
  exit 77
fi
# One stanza a paragraph; the base system is required and important with their dependencies.
mapfile -t base_roots < <(awk 'BEGIN { RS = "" } /\nPriority: (required|important)(\n|$)/ {
  if (match($0, /^Package: [^\n]+/)) print substr($0, 10, RLENGTH - 9) }' "$tmp/avail" | sort -u)
: >"$tmp/empty"
apt_sim "$tmp/empty" "${base_roots[@]}" | awk '{ print $2, substr($3, 2) }' >"$tmp/base"
# The status file: each base package's stanza at the version apt chose, marked installed.
awk 'NR == FNR { want[$1 " " $2] = 1; next }
     BEGIN { RS = ""; ORS = "\n\n" }
     { p = $0; sub(/^Package: /, "", p); sub(/\n.*/, "", p)
       v = $0; if (!sub(/.*\nVersion: /, "", v)) next; sub(/\n.*/, "", v)
       if ((p " " v) in want && !((p " " v) in done)) {
         done[p " " v] = 1
         s = $0; sub(/\n/, "\nStatus: install ok installed\n", s); print s } }' \
  RS='\n' "$tmp/base" RS='' "$tmp/avail" >"$tmp/status"
[ "$(grep -c '^Package: ' "$tmp/status")" -eq "$(wc -l <"$tmp/base")" ] ||
  fail "the base system's status file lacks packages"

mapfile -t run_set < <("$root/scripts/install-deps.sh" --list run)
apt_sim "$tmp/status" "${run_set[@]}" | awk '{ print $2 }' | sort >"$tmp/new"
$quiet || {
  echo "On a base system of $(wc -l <"$tmp/base") packages, \`scripts/install-deps.sh run\`" \
    "installs $(wc -l <"$tmp/new"):"
  fmt -w 100 "$tmp/new"
}

# Each one looked into as installed here (./run.sh installed them): what it ships and provides.
# A service: a socket unit, a service unit that is not a one-shot, an init script that starts a
# daemon, a D-Bus service, an autostart entry (x11-common's init script only makes a directory).
mapfile -t new < "$tmp/new"
dpkg-query -W -f='${Package}\t${db:Status-Abbrev}\t${Provides}\n${db-fsys:Files}' "${new[@]}" \
  >"$tmp/installed" 2>/dev/null || true
bad=()
installed=()
while IFS=$'\t' read -r p state provides; do
  [ "${state:0:2}" = ii ] || continue
  installed+=("$p")
  if grep -qE '(^|[ ,])(x-terminal-emulator|xserver|x-display-manager|x-window-manager)([ ,(]|$)' \
    <<<"$provides"; then
    bad+=("$p is a terminal or a display server (it provides $provides)")
  fi
done < <(grep -v '^ ' "$tmp/installed")
for p in "${new[@]}"; do
  [[ " ${installed[*]} " == *" $p "* ]] ||
    fail "$p is not installed here, so what it ships cannot be seen (scripts/install-deps.sh run)"
done
while IFS=$'\t' read -r p f; do
  case $f in
    */systemd/system/*.socket | */systemd/user/*.socket | /usr/share/dbus-1/services/* | \
      /usr/share/dbus-1/system-services/* | /etc/xdg/autostart/*)
      bad+=("$p starts a service: $f") ;;
    */systemd/system/*.service | */systemd/user/*.service)
      [ -L "$f" ] || grep -qE '^Type=oneshot' "$f" || bad+=("$p starts a service: $f") ;;
    /etc/init.d/?*)
      ! grep -q 'start-stop-daemon' "$f" || bad+=("$p starts a service: $f") ;;
  esac
done < <(awk '!/^ / { split($0, field, "\t"); p = field[1]; next } { print p "\t" substr($0, 2) }' \
  "$tmp/installed")
[ ${#bad[@]} -eq 0 ] || { printf 'check-run-set: %s\n' "${bad[@]}" >&2; exit 1; }

# --- 2. What CMake requires -------------------------------------------------------------------
# pkg-config sees only the .pc files of the run set, what it brings and the base system.
mkdir "$tmp/pc"
mapfile -t base < <(awk '{ print $1 }' "$tmp/base")
{
  cat "$tmp/installed"
  dpkg-query -W -f='${db-fsys:Files}' "${base[@]}" 2>/dev/null || true
} | sed -n 's|^ \(.*/pkgconfig/[^/]*\.pc\)$|\1|p' | while read -r f; do
  [ ! -f "$f" ] || ln -sf "$f" "$tmp/pc/"
done
configure() {
  PKG_CONFIG_LIBDIR="$tmp/pc" PKG_CONFIG_PATH="" cmake -S "$root" -B "$tmp/build" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$tmp/configure.log" 2>&1
}
configure -DAPPFORM_TESTS=OFF -DAPPFORM_BENCH=OFF ||
  { cat "$tmp/configure.log" >&2; fail "CMake does not configure with the run set alone"; }
# Every library CMake asks pkg-config for comes from a package the run set names, and every
# development package it names gives one of them.
modules=$(sed -n "s/^-- Checking for modules\{0,1\} '\(.*\)'$/\1/p" "$tmp/configure.log")
owners=$(tr ';' '\n' <<<"$modules" | while read -r module; do
  file=$(PKG_CONFIG_LIBDIR="$tmp/pc" pkg-config --path "$module")
  dpkg-query -S "$(readlink -f "$file")" | cut -d: -f1
done | sort -u)
named=$(printf '%s\n' "${run_set[@]}" | grep -- '-dev$' | sort -u)
[ "$owners" = "$named" ] ||
  fail "CMake's libraries come from ${owners//$'\n'/ }; the run set names ${named//$'\n'/ }"
rm -rf "$tmp/build"
configure -DAPPFORM_TESTS=ON -DAPPFORM_BENCH=OFF &&
  fail "CMake configures the tests with the run set alone: the check sees more than the run set"
$quiet || echo "None starts a service or is a terminal; CMake requires exactly the development" \
  "packages named (${named//$'\n'/ }) and configures with the run set alone."
