#!/usr/bin/env bash
# Builds the web page: the program compiled with emscripten into a static site, and prints the
# site folder (build-web/site: index.html, the program's wasm and JavaScript, the sound's
# worklet, the font, the module). Installs what is missing (Debian's emscripten; libxmp built
# with emcc from Debian's own source package), all kept under build-web/, so a second run is fast.
#   scripts/build-web.sh            (APPFORM_NATIVE_BUILD=DIR: a native build to take the font tool from)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build-web"
mkdir -p "$out"
log="$out/build.log"
: >"$log"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

# Debian's emscripten; its node found Debian's acorn only on this path where the node on PATH is
# not Debian's.
packages=(emscripten dpkg-dev python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  $sudo apt-get update -q -o DPkg::Lock::Timeout=900 >>"$log" 2>&1
  $sudo apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=900 "${missing[@]}" >>"$log" 2>&1
fi
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

# The font: the window's glyph masks from fonts-pc's font, made by the native tool, so the page
# and the window draw the same pixels.
native="${APPFORM_NATIVE_BUILD:-$out/native}"
if [ ! -x "$native/tools/vga_font_file" ]; then
  "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release -DAPPFORM_TESTS=OFF \
    -DAPPFORM_BENCH=OFF -DAPPFORM_REAL_TERMINALS=OFF >>"$log" 2>&1
  cmake --build "$native" --target vga_font_file -j"$(nproc)" >>"$log" 2>&1
fi
"$native/tools/vga_font_file" "$out/vga-9x16.bin"

# libxmp for the browser, from the same source Debian builds its own package from: a deb-src
# entry for the suites this machine uses, in a sources file of our own removed afterwards.
xmp="$out/libxmp"
if [ ! -f "$xmp/prefix/lib/libxmp.a" ]; then
  rm -rf "$xmp"
  mkdir -p "$xmp/src"
  sources=/etc/apt/sources.list.d/appform-web-src.sources
  trap '$sudo rm -f "$sources"' EXIT
  python3 - >"$xmp/deb-src.sources" <<'EOF'
# The Debian archive's entries of this machine's apt sources, as deb-src.
import glob, re
stanzas = []
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path, encoding="utf-8").read().splitlines()
    except OSError:
        continue
    for line in lines:
        m = re.match(r"\s*deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s+(.*)", line)
        if m and "debian.org" in m.group(2):
            stanzas.append((m.group(2), m.group(3), m.group(4).split()))
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    try:
        text = open(path, encoding="utf-8").read()
    except OSError:
        continue
    for block in re.split(r"\n\s*\n", text):
        fields = {}
        for line in block.splitlines():
            if ":" in line and not line.startswith((" ", "#")):
                key, value = line.split(":", 1)
                fields[key.strip().lower()] = value.strip()
        if "deb" not in fields.get("types", "").split():
            continue
        for uri in fields.get("uris", "").split():
            if "debian.org" in uri:
                for suite in fields.get("suites", "").split():
                    stanzas.append((uri, suite, fields.get("components", "main").split()))
for uri, suite, components in stanzas:
    print("Types: deb-src")
    print("URIs: " + uri)
    print("Suites: " + suite)
    print("Components: " + " ".join(components))
    print("Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg")
    print()
EOF
  $sudo cp "$xmp/deb-src.sources" "$sources"
  echo "Fetching libxmp's Debian source" >&2
  $sudo apt-get update -q -o DPkg::Lock::Timeout=900 >>"$log" 2>&1
  (cd "$xmp/src" && apt-get source -q libxmp >>"$log" 2>&1)
  $sudo rm -f "$sources"
  trap - EXIT
  srcdir="$(find "$xmp/src" -maxdepth 1 -type d -name 'libxmp-*' | head -n1)"
  [ -n "$srcdir" ] || { echo "build-web: apt-get source libxmp gave no source (see $log)" >&2; exit 1; }
  echo "Building libxmp with emcc" >&2
  (cd "$srcdir" &&
    emconfigure ./configure --host=wasm32-unknown-emscripten --enable-static --disable-shared \
      --prefix="$xmp/prefix" >>"$log" 2>&1 &&
    emmake make -j"$(nproc)" >>"$log" 2>&1 &&
    emmake make install >>"$log" 2>&1) || {
    echo "build-web: libxmp did not build (see $log)" >&2
    exit 1
  }
fi

echo "Building the site" >&2
emcmake cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release -DAPPFORM_WERROR=ON \
  -DAPPFORM_WEB_XMP="$xmp/prefix" -DAPPFORM_WEB_FONT="$out/vga-9x16.bin" >>"$log" 2>&1 || {
  echo "build-web: cmake failed (see $log)" >&2
  exit 1
}
cmake --build "$out" -j"$(nproc)" >>"$log" 2>&1 || {
  tail -n 30 "$log" >&2
  echo "build-web: the build failed (see $log)" >&2
  exit 1
}
echo "$out/site"
