#!/usr/bin/env bash
# Installs what is missing, builds the server and runs it on the simulated desktop (one 1440x900
# display) with a scenario (default: scenarios/demo.toml), in a home directory of its own under
# the build folder. The console shows what happens; at the end the script says where the page,
# the pictures and the saved state are.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh

# The optimised build of the test command: what it built already is reused, and only the server
# is built here.
build=${TAVRO_RUN_BUILD_DIR:-build/release}
scripts/configure-release.sh "$build"
build=$(realpath -m "$build")
cmake --build "$build" --target tavro_server

scenario=$(realpath "${1:-scenarios/demo.toml}")
config=$root/scenarios/demo-config.toml
demo=$build/demo
home=$demo/home
pictures=$demo/pictures
rm -rf "$demo"
mkdir -p "$home" "$pictures" "$demo/run"
chmod 700 "$demo/run"

# The scenario ends with the status menu's "Quit"; the time limit stops a server that is still
# running after it (one whose "Quit" did not reach it).
status=0
(cd "$demo" && HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$demo/run" \
  TAVRO_LOG=info TAVRO_HOST_SCENARIO="$scenario" TAVRO_HOST_OUTPUT="$pictures" \
  timeout 20 "$build/tavro_server" --config "$config") || status=$?

echo
echo "The server ended with status $status."
echo "Page:     $pictures/index.html"
echo "Pictures: $pictures/step-*.svg"
if [ -e "$home/.tavro/state.ton" ]; then
  echo "State:    $home/.tavro/state.ton"
else
  echo "State:    none was saved (expected at $home/.tavro/state.ton)"
fi
exit "$status"
