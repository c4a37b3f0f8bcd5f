#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it in the directory it was run from,
# where the application file then lands; the module is found in the checkout's assets/.
set -euo pipefail
checkout=$(cd "$(dirname "$0")" && pwd)
(
  cd "$checkout"
  scripts/install-deps.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target appform -j"$(nproc)" >/dev/null
)
exec "$checkout/build/appform" "$@"
