#!/usr/bin/env bash
# Builds the Debian packages (cpack -G DEB), appform and appform-door, in a fresh build folder,
# with Debian's own build flags, and prints the two .debs' paths, one a line. The folder:
# $APPFORM_PACKAGE_DIR, else build-package.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath -m "${APPFORM_PACKAGE_DIR:-build-package}")
rm -rf "$dir"
mkdir -p "$dir"
log="$dir/package.log"

# Hardening as Debian builds its packages: fortified functions, stack protector, relro, bindnow.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cflags=$(dpkg-buildflags --get CFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)

if ! {
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DAPPFORM_TESTS=OFF -DAPPFORM_BENCH=OFF \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DAPPFORM_BUILD_TREE_ASSETS=OFF \
    -DCMAKE_C_FLAGS="$cppflags $cflags" -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" &&
    cmake --build "$dir" --target appform appform-door appform_package_files \
      appform_door_package_files -j"${JOBS:-$(nproc)}" &&
    (cd "$dir" && cpack -G DEB)
} >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "package.sh: the package was not built; the whole log is $log" >&2
  exit 1
fi
for name in appform appform-door; do
  debs=("$dir/${name}"_*.deb)
  [ -f "${debs[0]}" ] || { echo "package.sh: cpack made no $name .deb (see $log)" >&2; exit 1; }
  echo "${debs[0]}"
done
