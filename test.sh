#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

# The tree is formatted as .clang-format says.
find src tests bench fuzz tools \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format --dry-run -Werror

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPPFORM_WERROR=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"

# The Debian packages (appform and appform-door), built in a fresh folder: what they hold, the
# program in them, lintian.
packages=$(scripts/package.sh)
mapfile -t debs <<<"$packages"
scripts/check-package.sh "${debs[@]}"

# The whole suite again under AddressSanitizer (with its leak checker) and UndefinedBehaviorSanitizer
# (the real-terminal matrix, tests/xterm/, ran above and is not repeated).
# APPFORM_DEBUG=1: what the program catches on standard error (a sanitizer's report included) is
# shown after the end.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPPFORM_SANITIZE=ON -DAPPFORM_BENCH=OFF \
  -DAPPFORM_REAL_TERMINALS=OFF -DAPPFORM_WERROR=ON
cmake --build build-asan -j"$(nproc)"
APPFORM_DEBUG=1 ctest --test-dir build-asan --output-on-failure -j"$(nproc)"

# Fuzz targets (fuzz/*.cpp, clang's libFuzzer) on fuzzer-instrumented builds of the same
# libraries, each for a bounded time from its seeds. The corpus grows under build-fuzz/ from run
# to run; a crash's input is kept there too.
if command -v clang++ >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DAPPFORM_FUZZ=ON -DAPPFORM_TESTS=OFF -DAPPFORM_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j"$(nproc)"
  for target in build-fuzz/fuzz/*_fuzz; do
    [ -f "$target" ] && [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus=build-fuzz/fuzz/corpus/$name
    artifacts=build-fuzz/fuzz/artifacts/$name
    mkdir -p "$corpus" "$artifacts"
    seeds=()
    for dir in fuzz/seeds/"$name" build-fuzz/fuzz/seeds/"$name"; do
      [ -d "$dir" ] && seeds+=("$dir")
    done
    echo "fuzzing $name for ${FUZZ_SECONDS:-30} s"
    "$target" "$corpus" "${seeds[@]}" -max_total_time="${FUZZ_SECONDS:-30}" -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$artifacts/" -print_final_stats=1 2>&1 | tail -n 12
  done
fi
