#!/usr/bin/env bash
# Takes the README's picture of the window: the title screen in the program's own window on a
# virtual X server, once the logo has slid into place.
#   tools/window_screenshot.sh [build-dir] [out.png]   (defaults: build, docs/screens/window-title.png)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="${2:-$root/docs/screens/window-title.png}"
work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cp "$root/assets/Music.ZAV" "$work/"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

(cd "$work" && exec env SDL_AUDIODRIVER=dummy "$build/appform" --window </dev/null >/dev/null 2>&1) &
app_pid=$!
window="$(xdotool search --sync --onlyvisible --pid "$app_pid" | head -n1)"
sleep 4  # the logo's slide and the marquee's first steps
import -window "$window" "png:$out"
echo "wrote $out"
