#!/bin/sh
# The folder of one ctest run of the tests: the temporary folder of every process the tests start,
# where each test program also writes down the processes it starts (pids/<pid>, stamped with the
# time just before the process started). A shard killed at its time-out cannot clean up after
# itself, so:
#   test_run_dir.sh start DIR   removes what an earlier run left (one killed before its end), then
#                               makes the folder, unless the ctest that started it has gone
#                               meanwhile;
#   test_run_dir.sh end DIR     after the run, kills any process of it still running (and fails,
#                               naming it), removes the files its processes left at
#                               /tmp/tavro.<pid>.* and the folder.
set -u
dir=${2:?the run folder}
# None of this script's processes (itself, its subshells, its grep) may carry the run's variable,
# or it would find itself among the run's: started with it, the script starts again without it
# (the same process, with the same parent).
if [ -n "${TAVRO_TEST_RUN_DIR+set}" ]; then
  exec env -u TAVRO_TEST_RUN_DIR sh "$0" "$@"
fi
ctest=$PPID

# Processes whose environment names this run's folder: every process the tests started inherits it.
# One grep reads every environment, a process a line: -z takes each of its NUL-ended entries as a
# line, which -x matches whole; a process that ended meanwhile is an error that goes nowhere.
processes_of_run() {
  grep -l -xzF "TAVRO_TEST_RUN_DIR=$dir" /proc/[0-9]*/environ 2>/dev/null | while read -r file; do
    pid=${file#/proc/}
    echo "${pid%/environ}"
  done
}

# A file's birth, as a whole number of nanoseconds (where the file system keeps no birth, its last
# change), or with "modified" its last change.
born() {
  times=$(stat -c '%.9W %.9Y' "$1" 2>/dev/null) || return 1
  set -- $times "${2:-}"
  case $1/$3 in 0.*/* | -*/* | */modified) set -- "$2" ;; esac
  echo "$1" | tr -d .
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
    user=$(id -u)
    for marker in "$dir"/pids/*; do
      [ -e "$marker" ] || continue
      pid=${marker##*/}
      # Running, the id is another process's now.
      kill -0 "$pid" 2>/dev/null && continue
      started=$(born "$marker" modified) || continue
      for file in /tmp/tavro."$pid".*; do
        [ -e "$file" ] || [ -L "$file" ] || continue
        # One made before the run's process started, or by another user, is another process's
        # that had the same id (ids are reused).
        made=$(born "$file") || continue
        if [ "$(stat -c %u "$file")" != "$user" ] || [ "$made" -lt "$started" ]; then
          echo "left $file: not made by the run's process $pid"
          continue
        fi
        echo "removed $file"
        rm -rf "$file"
      done
    done
  fi
  rm -rf "$dir"
  return $left
}

# Whether the ctest that started this step has ended (ctest does not pass a signal it gets on to
# its tests): the step was handed to another parent.
run_gone() {
  [ "$(sed 's/.*) . \([0-9]*\) .*/\1/' /proc/$$/stat)" != "$ctest" ]
}

case $1 in
  start)
    clean || true
    # Made for a run that is gone, the folder would have no end step to remove it.
    if run_gone; then
      echo "the ctest run is gone: no folder made" >&2
      exit 1
    fi
    mkdir -p "$dir/pids"
    # The run went while the folder was made: the next start step would be the only one to remove it.
    if run_gone; then
      rm -rf "$dir"
      exit 1
    fi
    ;;
  end) clean ;;
  *) echo "usage: $0 start|end DIR" >&2; exit 2 ;;
esac
