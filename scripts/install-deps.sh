#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
packages=(build-essential cmake pkg-config libxmp-dev libsdl2-dev libvterm-dev
          libgtest-dev libncurses-dev clang clang-format libclang-rt-14-dev xmp
          dpkg-dev lintian man-db groff-base appstream desktop-file-utils
          # a file with an access list, for the application file's tests
          acl
          # serving over ssh: the end-to-end test and the load benchmark run a real sshd
          openssh-server openssh-client
          libsdl2-ttf-dev fonts-pc libx11-dev libxtst-dev xvfb xdotool x11-utils imagemagick
          # the window on Wayland: weston's X11 back end inside Xvfb is the compositor
          weston
          # the real-terminal matrix (tests/xterm/): the terminals, a bitmap font (xterm, urxvt)
          # and an outline one drawn without anti-aliasing (the others); a session bus for VTE
          python3 xterm rxvt-unicode stterm xfonts-base fonts-dejavu-core
          xfce4-terminal konsole alacritty kitty mlterm zutty screen tmux dbus
          # sound servers as users have them: a PulseAudio server the tests start and freeze,
          # and PipeWire's client library without its configuration
          pulseaudio libpipewire-0.3-0)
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
