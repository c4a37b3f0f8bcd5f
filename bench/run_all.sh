#!/usr/bin/env bash
# Builds every benchmark and runs them one after another; each prints its figures
# (docs/benchmarks.md holds them). Run by hand: not part of the tests or CI. About three minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run test  # the benchmarks need what the tests need
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
benches=(title_timing form_timing closing_timing music_bench terminal_bytes startup_time
         screen_timing full_run window_bench ssh_load)
cmake --build build -j"$(nproc)" --target "${benches[@]}" >/dev/null

. /etc/os-release
echo "machine: ${PRETTY_NAME}, $(nproc) CPUs,$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2);" \
     "build type RelWithDebInfo"
for b in "${benches[@]}"; do
  echo
  echo "=== build/bench/${b}"
  "build/bench/${b}"
done

# The web page in headless Chromium (its site from scripts/build-web.sh).
echo
echo "=== bench/web_bench.js"
APPFORM_NATIVE_BUILD=build scripts/build-web.sh >/dev/null
node bench/web_bench.js
