#!/usr/bin/env bash
# Installs what building and running need (scripts/install-deps.sh run), builds the program
# alone in build-run/ and starts it in the directory it was run from, where the application file
# then lands; the module is found in the checkout's assets/.
set -euo pipefail
checkout=$(cd "$(dirname "$0")" && pwd)
(
  cd "$checkout"
  scripts/install-deps.sh run
  # A folder of its own, without the tests: ./test.sh's build/ keeps its tests.
  cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPPFORM_TESTS=OFF \
    -DAPPFORM_BENCH=OFF >/dev/null
  cmake --build build-run --target appform -j"$(nproc)" >/dev/null
)
exec "$checkout/build-run/appform" "$@"
