#!/usr/bin/env bash
# Installs what is missing, builds sorvik and shows its help listing.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target sorvik
"$build/src/main/sorvik" --help || true
