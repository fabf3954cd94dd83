#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds Quillon and starts it.
#   scripts/run.sh                 opens the Quillon window
#   scripts/run.sh KEYWORD...      searches from the terminal instead (quillon-search)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"

if [ $# -gt 0 ]; then
    exec build/release/cli/quillon-search "$@"
fi
exec build/release/app/quillon
