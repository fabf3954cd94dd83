#!/usr/bin/env bash
# Installs what is missing, builds Quillon and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"

# Until the desktop program exists, this starts the search engine without a window:
#   scripts/run.sh KEYWORD...      searches the eD2k servers for KEYWORD
#   scripts/run.sh                 explains quillon-search
if [ $# -eq 0 ]; then
    exec build/release/cli/quillon-search --help
fi
exec build/release/cli/quillon-search "$@"
