#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and UndefinedBehaviorSanitizer,
# runs every test, and builds everything again optimised, benchmarks included, with warnings as
# errors.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
build=${TAVRO_BUILD_DIR:-build/asan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRO_SANITIZE=address,undefined
cmake --build "$build" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE tsan

# An optimised build with warnings as errors, benchmarks included: the optimiser finds warnings
# that a Debug build never shows, and the benchmarks must keep building.
release=${TAVRO_RELEASE_BUILD_DIR:-build/release}
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_WERROR=ON -DTAVRO_BENCH=ON
cmake --build "$release" -j "$jobs"

# The threaded parts once more under ThreadSanitizer.
tsan=${TAVRO_TSAN_BUILD_DIR:-build/tsan}
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRO_SANITIZE=thread -DTAVRO_BENCH=OFF
cmake --build "$tsan" -j "$jobs" --target tavro_tsan_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$tsan" --output-on-failure -j "$jobs" -L tsan
