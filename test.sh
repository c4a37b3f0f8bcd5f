#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"

# The Debian package, built in a fresh folder: what it holds, the program in it, lintian.
deb=$(scripts/package.sh)
scripts/check-package.sh "$deb"

# The whole suite again under AddressSanitizer (with its leak checker) and UndefinedBehaviorSanitizer.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPPFORM_SANITIZE=ON -DAPPFORM_BENCH=OFF
cmake --build build-asan -j"$(nproc)"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"

# Fuzz targets (fuzz/*.cpp, clang's libFuzzer), each for a bounded time, in a build of their own.
if command -v clang++ >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DAPPFORM_FUZZ=ON -DAPPFORM_TESTS=OFF -DAPPFORM_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j"$(nproc)"
  for target in build-fuzz/fuzz/*; do
    [ -f "$target" ] && [ -x "$target" ] || continue
    echo "fuzzing $(basename "$target") for ${FUZZ_SECONDS:-30} s"
    "$target" -max_total_time="${FUZZ_SECONDS:-30}" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 2>&1 | tail -n 12
  done
fi
