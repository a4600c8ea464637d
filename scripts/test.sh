#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs every test:
# the C++ suites (CTest), the page's unit tests and the end-to-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."

# The README's commands are run as written (./scripts/run.sh): each script must be executable.
for script in scripts/*.sh .ci/run tests/e2e/run.sh; do
  if [ ! -x "$script" ]; then
    echo "test: $script lacks its executable bit (git update-index --chmod=+x $script)" >&2
    exit 1
  fi
done

bash scripts/setup.sh

jobs=$(nproc)
cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"

if [ -f frontend/package.json ]; then
  (cd frontend && npm test)
fi
if [ -f tests/e2e/run.sh ]; then
  bash tests/e2e/run.sh build/ci
fi
