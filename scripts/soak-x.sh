#!/usr/bin/env bash
# Soaks the server: a seeded random user (scripts/random_user.py) uses the simulated desktop for
# about the given time while this script watches the server process, then reports what happened.
#
#   scripts/soak.sh [seconds (default 60)] [seed (default 1)]
#
# Builds the optimised server if needed and runs it with a home of its own under build/release/soak
# (TAVRO_SOAK_DIR names another folder, for soaks side by side). scripts/soak_judge.py then reports
# and judges what happened (it says what), and this script exits with its status: non-zero when
# anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:-60}
seed=${2:-1}
if ! [[ $seconds =~ ^[0-9]+$ && $seed =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/soak.sh [seconds] [seed]  (whole numbers)" >&2
  exit 2
fi

build=${TAVRO_SOAK_BUILD_DIR:-build/release}
scripts/configure-release.sh "$build"
build=$(realpath -m "$build")
cmake --build "$build" --target tavro_server >/dev/null

soak=$(realpath -m "${TAVRO_SOAK_DIR:-$build/soak}")
home=$soak/home
rm -rf "$soak"
mkdir -p "$home" "$soak/pictures" "$soak/run"
chmod 700 "$soak/run"
scenario=$soak/user.toml
python3 scripts/random_user.py --seed "$seed" --seconds "$seconds" -o "$scenario"

# The log file is rotated past this size; with its one previous file it stays within twice that.
log_max=$((8 << 20))
console=$soak/console.log
samples=$soak/samples.txt

# glibc counts the blocks its per-thread caches keep (up to about 240 kB a thread, filling over
# the run) as in use: without the caches the live heap the server reads is what it holds.
(cd "$soak" && HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$soak/run" \
  GLIBC_TUNABLES="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.tcache_count=0" \
  TAVRO_LOG=warn,tavro_server=debug,tavro::host::scenario=info TAVRO_LOG_MAX_BYTES=$log_max TAVRO_HOST_SCENARIO="$scenario" \
  TAVRO_HOST_OUTPUT="$soak/pictures" \
  exec "$build/tavro_server" --config "$root/scenarios/demo-config.toml") \
  >"$soak/stdout.log" 2>"$console" &
pid=$!

# The step the player is on: the last "Scenario step N of M" line of the console.
current_step() {
  tail -c 65536 "$console" 2>/dev/null | grep -o 'Scenario step [0-9]* of' | tail -n 1 |
    grep -o '[0-9][0-9]*' || echo 0
}

# One line every half second while the server runs: step, RSS and peak RSS (kB), threads, open
# descriptors, seconds since the start and the threads' names. A busy machine may make it miss
# steps: the counts judged come from the server's own readings.
deadline=$((SECONDS + 3 * seconds + 120))
stopped=
started=$SECONDS
echo "step rss_kb peak_kb threads fds seconds names" >"$samples"
while kill -0 "$pid" 2>/dev/null; do
  if ((SECONDS > deadline)); then
    stopped=$((3 * seconds + 120))
    kill "$pid" 2>/dev/null || true
    break
  fi
  status_file=$(cat "/proc/$pid/status" 2>/dev/null) || break
  rss=$(awk '/^VmRSS:/ {print $2}' <<<"$status_file")
  peak=$(awk '/^VmHWM:/ {print $2}' <<<"$status_file")
  # The process may end between two reads.
  fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l) || break
  names=$(cat /proc/"$pid"/task/*/comm 2>/dev/null | tr ' ' '_' | sort | paste -sd, -) || true
  # Counted from the same reading as the names, so the two always agree.
  threads=$(tr ',' '\n' <<<"$names" | grep -c . || true)
  [ -n "$rss" ] && echo "$(current_step) $rss $peak $threads $fds $((SECONDS - started)) $names" >>"$samples"
  sleep 0.5
done
status=0
wait "$pid" || status=$?

# The log file of the process, moved beside the rest.
log_bytes=0
for file in "/tmp/tavro.$pid.log" "/tmp/tavro.$pid.log.1"; do
  if [ -e "$file" ]; then
    log_bytes=$((log_bytes + $(stat -c %s "$file")))
    mv "$file" "$soak/"
  fi
done

# The report and the verdict (scripts/soak_judge.py), from the server's readings after each step
# (figures.txt, written from its console), the scenario and the samples.
exec python3 scripts/soak_judge.py "$soak" --seconds "$seconds" --seed "$seed" --status "$status" \
  --log-bytes "$log_bytes" --log-max "$log_max" ${stopped:+--stopped-after "$stopped"}
