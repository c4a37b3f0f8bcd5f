#!/usr/bin/env bash
# Installs what is missing of the three package sets, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh run test matrix

# The tree is formatted as .clang-format says.
find src tests bench fuzz tools \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format --dry-run -Werror

# The tests and the benchmarks on, whatever an earlier configure of build/ chose.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPPFORM_WERROR=ON -DAPPFORM_TESTS=ON \
  -DAPPFORM_BENCH=ON
cmake --build build -j"$(nproc)"
# The web page's site (build-web/site), for its browser tests; the font tool from the build above.
APPFORM_NATIVE_BUILD=build scripts/build-web.sh
ctest --test-dir build --output-on-failure --no-tests=error -j"$(nproc)"

# The Debian packages (appform and appform-door), built in a fresh folder: what they hold, the
# program in them, lintian.
packages=$(scripts/package.sh)
mapfile -t debs <<<"$packages"
scripts/check-package.sh "${debs[@]}"

# The whole suite again under AddressSanitizer (with its leak checker) and UndefinedBehaviorSanitizer
# (the real-terminal matrix, tests/xterm/, ran above and is not repeated).
# APPFORM_DEBUG=1: what the program catches on standard error (a sanitizer's report included) is
# shown after the end.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPPFORM_SANITIZE=ON -DAPPFORM_TESTS=ON \
  -DAPPFORM_BENCH=OFF -DAPPFORM_REAL_TERMINALS=OFF -DAPPFORM_WERROR=ON
cmake --build build-asan -j"$(nproc)"
APPFORM_DEBUG=1 ctest --test-dir build-asan --output-on-failure --no-tests=error -j"$(nproc)"

# The unit tests and the end-to-end runs where threads of ours run (the music, the window) under
# ThreadSanitizer (CMakeLists.txt picks them; tests/tsan.supp holds the libraries' own races).
# Its run time needs its own layout of the address space: where the kernel spreads mappings
# wider than it expects (vm.mmap_rnd_bits above 28) it stops with "unexpected memory mapping",
# and without address randomisation (setarch -R, inherited by every process a test starts) it
# runs there too. Where neither works, it is skipped, saying why.
tsan_probe=$(mktemp -d)
printf '#include <thread>\nint main() { std::thread([] {}).join(); }\n' >"$tsan_probe/probe.cpp"
${CXX:-c++} -fsanitize=thread -o "$tsan_probe/probe" "$tsan_probe/probe.cpp"
tsan_run=()
tsan_skip=""
if ! "$tsan_probe/probe" >"$tsan_probe/out" 2>&1; then
  if setarch "$(uname -m)" -R "$tsan_probe/probe" >>"$tsan_probe/out" 2>&1; then
    tsan_run=(setarch "$(uname -m)" -R)
  else
    tsan_skip="ThreadSanitizer cannot run here, not even with setarch -R ($(head -n 1 "$tsan_probe/out")); \
vm.mmap_rnd_bits=28 (now $(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo unknown)) would let it"
  fi
fi
rm -rf "$tsan_probe"
if [ -n "$tsan_skip" ]; then
  echo "skipping the ThreadSanitizer build: $tsan_skip"
else
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPPFORM_TSAN=ON -DAPPFORM_TESTS=ON \
    -DAPPFORM_BENCH=OFF -DAPPFORM_REAL_TERMINALS=OFF -DAPPFORM_WERROR=ON
  "${tsan_run[@]}" cmake --build build-tsan -j"$(nproc)"
  "${tsan_run[@]}" ctest --test-dir build-tsan --output-on-failure --no-tests=error -j"$(nproc)"
fi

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
