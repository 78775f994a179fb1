#!/bin/sh
# The folder of one ctest run of the tests: the temporary folder of every process the tests start,
# where each test program also writes down the processes it starts (pids/<pid>). A shard killed at
# its time-out cannot clean up after itself, so:
#   test_run_dir.sh start DIR   removes what an earlier run left (one killed before its end), then
#                               makes the folder;
#   test_run_dir.sh end DIR     after the run, kills any process of it still running (and fails,
#                               naming it), removes the files its processes left at
#                               /tmp/tavro.<pid>.* and the folder.
set -u
dir=${2:?the run folder}

# Processes whose environment names this run's folder: every process the tests started inherits it.
processes_of_run() {
  for p in /proc/[0-9]*; do
    pid=${p#/proc/}
    [ "$pid" = $$ ] && continue
    { tr '\0' '\n' < "$p/environ"; } 2>/dev/null | grep -qxF "TAVRO_TEST_RUN_DIR=$dir" && echo "$pid"
  done
}

clean() {
  left=0
  # A process killed with its test program may take a moment to go.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    [ -z "$(processes_of_run)" ] && break
    sleep 1
  done
  for pid in $(processes_of_run); do
    echo "left running: $pid $({ tr '\0' ' ' < /proc/$pid/cmdline; } 2>/dev/null)" >&2
    kill -KILL "$pid" 2>/dev/null
    left=1
  done
  if [ -d "$dir/pids" ]; then
    for marker in "$dir"/pids/*; do
      [ -e "$marker" ] || continue
      pid=${marker##*/}
      # Running, the id is another process's now.
      kill -0 "$pid" 2>/dev/null && continue
      for file in /tmp/tavro."$pid".*; do
        [ -e "$file" ] || continue
        echo "removed $file"
        rm -rf "$file"
      done
    done
  fi
  rm -rf "$dir"
  return $left
}

case $1 in
  start) clean || true; mkdir -p "$dir/pids" ;;
  end) clean ;;
  *) echo "usage: $0 start|end DIR" >&2; exit 2 ;;
esac
