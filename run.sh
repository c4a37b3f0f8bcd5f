#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it where its module is found.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target appform -j"$(nproc)" >/dev/null
cd assets
exec ../build/appform
