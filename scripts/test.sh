#!/usr/bin/env bash
# Installs what is missing, builds Tervalo with its tests and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
ctest --test-dir build --output-on-failure --parallel 4 --timeout 600
