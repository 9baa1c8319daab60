#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test, then
# the Windows lane (scripts/build-windows.sh --test).
# Extra arguments go to cmake's configure step (for example
# -DSORVIK_SANITIZE=thread); BUILD_DIR picks the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
build="${BUILD_DIR:-build}"
jobs="$(nproc 2>/dev/null || echo 2)"
# The sorvik program links the lean static libraries built there once.
lean="$(bash scripts/linux-deps.sh)"
# OpenSSH 10's sshd for the tests against a real server, beside the
# system's (never installed over it); without it those rows are skipped.
openssh10="$(bash tests/fixtures/openssh/openssh10.sh)" || openssh10=""
cmake -S . -B "$build" -DSORVIK_LEAN_DEPS="$lean" -DSORVIK_OPENSSH10="$openssh10" "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
# The Windows lane: sorvik.exe cross-built and tested under wine, beside
# this build's Linux binary and stand-in notebook. Its ctest summary is the
# run's last line.
BUILD_DIR="$build" bash scripts/build-windows.sh --test
