#!/usr/bin/env bash
# Installs what is missing, builds the program and the benchmark in Release
# into build-release/ and runs the benchmark. Prints figures; never judges them.
# Arguments go to bench/run_bench.py (for example --sizes 10,100 --idle 100).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# The session figure needs a session started as the agent starts one, through the window.
if ! command -v xdotool >/dev/null && [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends xdotool >/dev/null
fi
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVALO_BUILD_TESTS=OFF
cmake --build build-release --parallel "$(nproc)" --target tervalo tervalo_bench
python3 bench/run_bench.py --bench build-release/bench/tervalo_bench \
    --program build-release/app/tervalo "$@"
