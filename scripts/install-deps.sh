#!/usr/bin/env bash
# Installs the Debian packages of the sets named, those that are missing:
#   scripts/install-deps.sh run               to build and run the program (./run.sh)
#   scripts/install-deps.sh run test matrix   everything ./test.sh needs (no set named: the same)
#   scripts/install-deps.sh --list SET...     prints the sets' packages, one a line; installs nothing
set -euo pipefail

# To build and run: exactly what CMake requires with -DAPPFORM_TESTS=OFF -DAPPFORM_BENCH=OFF, and
# the window's font. Nothing here starts a service or is a terminal (scripts/check-run-set.sh).
run=(
  build-essential cmake pkg-config  # the compilers, make, CMake
  libxmp-dev                        # the module player
  libsdl2-dev                       # the sound output and the window
  libsdl2-ttf-dev                   # the window's font, drawn
  libx11-dev                        # Xlib's error handler, shared with SDL's X11 driver
  libncurses-dev                    # terminfo (tinfo)
  fonts-pc                          # the window's VGA font
)

# To test: the suites, the benchmarks, the sanitizer and fuzzer builds, the package's check.
test=(
  libgtest-dev libvterm-dev         # the tests; libvterm is the pty tests' terminal
  python3                           # the layer check
  clang libclang-rt-14-dev          # the fuzz targets (libFuzzer)
  clang-format                      # the format check
  dpkg-dev lintian                  # the Debian package and its check
  man-db groff-base                 # the manual page's check
  appstream desktop-file-utils      # the desktop entry's and the metainfo's check
  xmp                               # the music benchmark's yardstick
  acl                               # a file with an access list, for the application file's
                                    # tests; the door's spool
  # serving over ssh: the end-to-end tests and the load benchmark run a real sshd; the door's
  # package test makes its account (adduser, passwd) and logs in (su and runuser, login)
  openssh-server openssh-client adduser passwd login util-linux
  # the window: a virtual X server, key events by XTest, its picture (tools/window_screenshot.sh)
  libxtst-dev xvfb xdotool x11-utils imagemagick
  # the window on Wayland: weston's X11 back end inside Xvfb is the compositor
  weston
  # sound servers as users have them: a PulseAudio server the tests start and freeze,
  # and PipeWire's client library without its configuration
  pulseaudio libpipewire-0.3-0
  # the web page's tests: a real browser driven by node through its DevTools protocol
  chromium nodejs
)

# The real-terminal matrix (tests/xterm/): the terminals, a bitmap font (xterm, urxvt) and an
# outline one drawn without anti-aliasing (the others); a session bus for VTE. It also needs
# python3, Xvfb and xdotool from the test set.
matrix=(
  xterm rxvt-unicode stterm
  xfonts-base fonts-dejavu-core
  xfce4-terminal konsole
  alacritty kitty
  mlterm zutty
  screen tmux
  dbus
)

list=false
if [ "${1:-}" = --list ]; then
  list=true
  shift
fi
[ $# -gt 0 ] || set -- run test matrix
packages=()
for name in "$@"; do
  case $name in
    run) packages+=("${run[@]}") ;;
    test) packages+=("${test[@]}") ;;
    matrix) packages+=("${matrix[@]}") ;;
    *)
      echo "install-deps.sh: no set \"$name\" (the sets: run, test, matrix)" >&2
      exit 2
      ;;
  esac
done
if $list; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
