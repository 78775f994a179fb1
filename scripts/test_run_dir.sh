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
# None of this script's processes (itself, its subshells, its grep) may carry the run's variable,
# or it would find itself among the run's: started with it, the script starts again without it.
if [ -n "${TAVRO_TEST_RUN_DIR+set}" ]; then
  exec env -u TAVRO_TEST_RUN_DIR sh "$0" "$@"
fi

# Processes whose environment names this run's folder: every process the tests started inherits it.
# One grep reads every environment, a process a line: -z takes each of its NUL-ended entries as a
# line, which -x matches whole; a process that ended meanwhile is an error that goes nowhere.
processes_of_run() {
  grep -l -xzF "TAVRO_TEST_RUN_DIR=$dir" /proc/[0-9]*/environ 2>/dev/null | while read -r file; do
    pid=${file#/proc/}
    echo "${pid%/environ}"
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
