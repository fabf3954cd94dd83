#!/usr/bin/env bash
# Installs what is missing, builds Quillon and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"

# The desktop program and the command-line search are not built yet; until they are, say what
# this build holds.
echo
echo "Built so far (build/release):"
echo "  libed2k.a                       the eD2k client library"
find build/release -maxdepth 3 -type f -perm -u+x \( -name '*_test' -o -name '*_bench' \) \
    -printf '  %P\n' | sort
echo
echo "Run the whole test suite with: scripts/test.sh"
