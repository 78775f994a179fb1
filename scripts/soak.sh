#!/usr/bin/env bash
# Soaks the server: a seeded random user (scripts/random_user.py) uses the simulated desktop for
# about the given time while this script watches the server process, then reports what happened.
#
#   scripts/soak.sh [seconds (default 60)] [seed (default 1)]
#
# Builds the optimised server if needed and runs it with a home of its own under build/release/soak
# (TAVRO_SOAK_DIR names another folder, for soaks side by side). The report: actions played, how the
# server ended (exit status or signal), its ERROR lines, the checks passed and failed, the switches
# between the layout kinds, peak and final memory (RSS, and the live heap the server logs after each
# step; the most each reached in the first five minutes and after them), threads and open descriptors at the
# start and once every application has quit (as the server logs them after those steps), and the log
# file's size. Exits non-zero when anything
# failed: a crash or a failure status, a step not played, a failed check, an ERROR line, threads or
# descriptors not back to their start count, a log file past its bound, or a live heap (the log's
# blocks left out) that went more than 10 % past its peak of the scenario's first five minutes in a
# soak of ten minutes or more. RSS is not held to
# that: it also counts the freed pages the allocator keeps.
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
steps=$(grep -c '^\[\[step\]\]$' "$scenario")

# The log file is rotated past this size; with its one previous file it stays within twice that.
log_max=$((8 << 20))
console=$soak/console.log
samples=$soak/samples.txt
figures=$soak/figures.txt

# glibc counts the blocks its per-thread caches keep (up to about 240 kB a thread, filling over
# the run) as in use: without the caches the live heap the server reads is what it holds.
(cd "$soak" && HOME="$home" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$soak/run" \
  GLIBC_TUNABLES="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.tcache_count=0" \
  TAVRO_LOG=info,tavro_server=debug TAVRO_LOG_MAX_BYTES=$log_max TAVRO_HOST_SCENARIO="$scenario" \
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
# steps: the counts it judges come from the server's own readings (below).
deadline=$((SECONDS + 3 * seconds + 120))
timed_out=0
started=$SECONDS
echo "step rss_kb peak_kb threads fds seconds names" >"$samples"
while kill -0 "$pid" 2>/dev/null; do
  if ((SECONDS > deadline)); then
    timed_out=1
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

# The server's readings after each step, from its console: step, seconds since the first step, the
# live heap without the log's blocks (kB), threads, open descriptors and the log's blocks (kB). How
# many blocks the log writers hold at a moment follows their threads' timing (runs of one seed
# differed by up to 260 kB at the same step, and by 20 kB at most without them); they are bounded
# by the writers' own rule and tests.
grep -aE 'Scenario step [0-9]+ of|Live heap heap_bytes=' "$console" | awk '
  function value(key) {
    return match($0, key "=[0-9]+") ? substr($0, RSTART + length(key) + 1, RLENGTH - length(key) - 1) : -1
  }
  match($0, /T[0-9][0-9]:[0-9][0-9]:[0-9.]+Z/) {
    split(substr($0, RSTART + 1, RLENGTH - 2), hms, ":")
    t = hms[1] * 3600 + hms[2] * 60 + hms[3]
    if (t0 == "") t0 = t
    if (t < t0) t += 86400
  }
  match($0, /Scenario step [0-9]+ of/) { step = substr($0, RSTART + 14, RLENGTH - 17); next }
  {
    blocks = value("log_block_bytes")
    if (blocks < 0) blocks = 0
    printf "%d %d %d %d %d %d\n", step, t - t0, (value("heap_bytes") - blocks) / 1024, value("threads"),
      value("descriptors"), blocks / 1024
  }
' >"$figures"

# Start: the reading after the first step (a quiet wait before any application). End: the one after
# the step before "Quit" (a quiet wait after every application quit). The threads' names come from
# the watcher's last sample of that step, where it has one.
reading_of() { awk -v s="$1" '$1 == s {line = $0} END {print line}' "$figures"; }
names_of() { awk -v s="$1" '$1 == s {line = $7} END {print line}' "$samples"; }
start=$(reading_of 1)
end=$(reading_of $((steps - 1)))
field() { awk -v n="$2" '{print $n}' <<<"$1"; }

played=$(current_step)
errors=$(grep -cE '^[^A-Za-z]*[0-9T:.-]+Z? +ERROR ' "$console" || true)
passed=$(grep -c 'Check passed' "$console" || true)
# Each press of the key that switches a space between the tree and the scroll layout.
switches=$(grep -c 'cmd=ChangeLayoutKind' "$console" || true)
failed=$(grep -c 'Check failed' "$console" || true)
peak=$(awk 'NR > 1 && $3 > p {p = $3} END {print p + 0}' "$samples")
# RSS a quarter of the way in and at the end: a steady server stays near the first.
quarter=$(awk -v s=$((steps / 4)) 'NR > 1 && $1 <= s {r = $2} END {print r + 0}' "$samples")
# The most RSS and the live heap reached in the first five minutes, and the most each reached
# after that until every application quit: a steady server's heap stays within 10 % of the first.
# Peaks, not readings: the heap rises and falls by a fifth with the applications open and the log's
# blocks in use, and only a peak past the earlier ones shows growth.
settled=300
# The five minutes are the scenario's own, its steps at their pace as random_user.py counts them
# (a wait step its wait, any other the settle time), not the clock's: steps take longer on a busy
# machine, and the rule compares the same part of the scenario however fast the machine is.
settled_step=$(awk -v t=$settled '
  /^settle = / && !steps { settle = $3 }
  /^\[\[step\]\]$/ { if (steps++) at += pace; pace = settle; if (at <= t) last = steps; next }
  /^wait = / { pace = $3 }
  END { print last + 0 }' "$scenario")
# In a file, the column of the value.
most_before() {
  awk -v s=$settled_step -v n="$2" 'NR > 1 && $1 <= s && $n > m {m = $n} END {print m + 0}' "$1"
}
most_after() {
  awk -v f=$settled_step -v s=$((steps - 1)) -v n="$2" \
    'NR > 1 && $1 > f && $1 <= s && $n > m {m = $n} END {print m + 0}' "$1"
}
rss_settled=$(most_before "$samples" 2)
rss_most=$(most_after "$samples" 2)
heap_settled=$(most_before "$figures" 3)
heap_most=$(most_after "$figures" 3)

problems=()
if ((timed_out)); then
  problems+=("the server was still running after $((3 * seconds + 120)) s and was stopped")
elif ((status > 128)); then
  problems+=("the server died of signal $((status - 128))")
elif ((status != 0)); then
  problems+=("the server exited with status $status")
fi
((played == steps)) || problems+=("only $played of $steps steps were played")
((failed == 0)) || problems+=("$failed checks failed")
((errors == 0)) || problems+=("$errors ERROR lines")
if [ -z "$start" ] || [ -z "$end" ] || (($(field "$start" 4) < 0 || $(field "$end" 4) < 0 ||
  $(field "$start" 5) < 0 || $(field "$end" 5) < 0)); then
  problems+=("no reading of threads and descriptors by the server at the start or the end")
else
  (($(field "$end" 4) <= $(field "$start" 4))) ||
    problems+=("threads: $(field "$start" 4) at the start ($(names_of 1)), $(field "$end" 4) at the end ($(names_of $((steps - 1)))))")
  (($(field "$end" 5) <= $(field "$start" 5))) ||
    problems+=("descriptors: $(field "$start" 5) at the start, $(field "$end" 5) at the end")
fi
if ((heap_settled > 0 && heap_most > 0)); then
  heap_growth=$(((heap_most - heap_settled) * 100 / heap_settled))
  ((seconds < 2 * settled || heap_most * 10 <= heap_settled * 11)) ||
    problems+=("the live heap (the log's blocks left out) grew $heap_growth % after five minutes (at most $heap_settled kB, then up to $heap_most kB)")
elif ((seconds >= 2 * settled)); then
  problems+=("no live-heap figure in the log file at five minutes and after")
fi
((log_bytes <= 2 * log_max + 65536)) ||
  problems+=("the log files hold $log_bytes bytes, past twice their bound of $log_max")

echo
echo "Soak of $seconds s, seed $seed (load average$(uptime | sed 's/.*load average//'))"
echo "  actions played:  $played of $steps steps"
echo "  server ended:    status $status$( ((status > 128)) && echo " (signal $((status - 128)))")"
echo "  ERROR lines:     $errors"
echo "  checks:          $passed passed, $failed failed"
echo "  layout kinds:    $switches switches between the tree and the scroll layout"
echo "  RSS:             peak $peak kB; $quarter kB a quarter in; final $(field "$(awk -v s=$((steps - 1)) 'NR > 1 && $1 <= s {line = $0} END {print line}' "$samples")" 2) kB"
if ((rss_settled > 0 && rss_most > 0)); then
  echo "  RSS after 5 min: at most $rss_settled kB in the first five minutes, $rss_most kB after ($(((rss_most - rss_settled) * 100 / rss_settled)) %)"
fi
if ((heap_settled > 0 && heap_most > 0)); then
  echo "  heap after 5 min: at most $heap_settled kB in the first five minutes, $heap_most kB after ($heap_growth %; the log's blocks left out, at most $(awk '$6 > m {m = $6} END {print m + 0}' "$figures") kB)"
fi
echo "  threads:         $(field "$start" 4) at the start, $(field "$end" 4) after every application quit (as the server read them)"
echo "  descriptors:     $(field "$start" 5) at the start, $(field "$end" 5) after every application quit (as the server read them)"
echo "  log file:        $log_bytes bytes (rotated past $log_max)"
echo "  files:           $soak"
if ((${#problems[@]})); then
  echo "FAILED:"
  printf '  %s\n' "${problems[@]}"
  grep -E ' ERROR ' "$console" | head -n 20 || true
  exit 1
fi
echo "PASSED"
