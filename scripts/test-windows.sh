#!/usr/bin/env bash
# Builds the Windows tree (preset "windows": mingw-w64 cross build of everything that runs
# without the WebKitGTK window) and runs its tests under Wine. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
cmake --preset windows
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"
