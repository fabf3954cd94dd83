#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the release, sanitizer and fuzzing builds, and runs every
# test of each under CTest: each fuzz target for a bounded time on its seed corpus, then the
# unit and loopback tests in the release and sanitizer builds. Any failure or crash fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
for preset in release asan fuzz; do
    echo "== build: $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j"$jobs"
done

# Fuzzing first, so that the closing summary is that of the largest run.
for preset in fuzz release asan; do
    echo "== tests: $preset"
    ctest --preset "$preset"
done
