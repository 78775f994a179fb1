#!/usr/bin/env bash
# Installs what is missing, then builds and checks everything in three builds, each for what it
# alone checks:
# - AddressSanitizer and UndefinedBehaviorSanitizer: every file compiled with warnings as errors,
#   and every test run, in shards that ctest spreads over the cores, in an order shuffled from a
#   seed that is printed (TAVRO_TEST_SEED=<seed> replays it);
# - optimised, with warnings as errors: the libraries, the programs and the benchmarks (the
#   optimiser finds warnings that a Debug build never shows, and the benchmarks must keep building);
# - ThreadSanitizer: the threaded tests;
# and a minute of a seeded random user on the optimised server (scripts/soak.sh), which fails on a
# crash, a failed check, an ERROR line, or threads, descriptors or the log not back within bounds.
# The job count follows the cores this command may use (`taskset` included). Each build compiles
# its sources in batches, which from scratch takes about half the time of one file at a time.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)
build=${TAVRO_BUILD_DIR:-build/asan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRO_SANITIZE=address,undefined \
  -DTAVRO_WERROR=ON -DTAVRO_BENCH=OFF -DTAVRO_UNITY=ON
cmake --build "$build" -j "$jobs"
# Each shard keeps its tests (the split follows the order in which they are defined) and runs them
# in the seed's order, so the same seed gives every shard the same order again. The tests' entries
# set their own limits (CMakeLists.txt); the timeout here is for the few checks besides them.
seed=${TAVRO_TEST_SEED:-$((RANDOM + 1))}
echo "Test order shuffled with seed $seed; to replay an entry: GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$seed" \
  "ctest --test-dir $build -R '^tavro_tests\.<shard or test>\$'"
GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$seed \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 -LE tsan

release=${TAVRO_RELEASE_BUILD_DIR:-build/release}
scripts/configure-release.sh "$release"
cmake --build "$release" -j "$jobs"

tsan=${TAVRO_TSAN_BUILD_DIR:-build/tsan}
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRO_SANITIZE=thread -DTAVRO_BENCH=OFF \
  -DTAVRO_UNITY=ON
cmake --build "$tsan" -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$tsan" --output-on-failure -j "$jobs" --timeout 600 -L tsan

TAVRO_SOAK_BUILD_DIR="$release" scripts/soak.sh 60 1
