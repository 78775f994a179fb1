#!/usr/bin/env bash
# Configures the optimised build that the test command checks for warnings and the run command
# runs, so that each reuses what the other built. The tests are built under the sanitizers only.
# The sources compile in batches (quicker from scratch; to rebuild one file often, configure another
# build with -DTAVRO_UNITY=OFF).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B "${1:-build/release}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_WERROR=ON \
  -DTAVRO_BENCH=ON -DTAVRO_TESTS=OFF -DTAVRO_UNITY=ON >/dev/null
