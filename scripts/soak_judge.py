#!/usr/bin/env python3
"""Judges a soak from what scripts/soak.sh leaves in its folder once the server has ended: writes
the server's readings after each step to figures.txt, prints the report, then PASSED, or FAILED
with what failed (and exits with 1).

    scripts/soak_judge.py FOLDER --seconds 600 --seed 41421 --status 0 --log-bytes 13537973 \\
        --log-max 8388608 [--stopped-after 1920]

The folder holds the scenario (user.toml), the server's console (console.log) and the watcher's
samples (samples.txt). figures.txt has a line per reading: the step, seconds since the first step,
the live heap without what the log holds (bytes), threads, open descriptors, what the log holds
(kB), the applications and windows the scenario has open once that step has played, the
applications launched and windows opened so far, and the round whose rest the step is in (0: none).

It fails on a crash or a failure status, a step not played, a failed check, an ERROR line, more
threads or descriptors at the end than at the start, log files past twice their bound, or, in a
soak of ten minutes or more, a live heap that grows by more than MOST_BYTES_A_ROUND bytes a round
between the rounds' rests (heap_growth()). It uses only Python's standard library.
"""

import argparse
import os
import re
import statistics
import sys
import tomllib
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from random_user import REST_STEPS  # noqa: E402

# The live heap is judged in soaks this long or longer, at the rests that end the random user's
# rounds, where the server is in the same state each time (every application quit, the desk's
# displays as at the start, nothing happening): its growth from the rest that ends the warm-up (the
# first round fills the desk, so that what the server keeps as high-water capacity fills there) to
# the last rest, at most MOST_BYTES_A_ROUND a round. A climb to a plateau reads as flat, a leak as
# growth a round, and one that starts late by all it kept. The bound lies between the sound soaks
# the README gives and the same seeds with a quarter of last week's leak.
JUDGED_SECONDS = 600
WARM_UP_ROUNDS = 2
MOST_BYTES_A_ROUND = 2600
# The report gives the most RSS of the first five minutes and of the rest.
RSS_SETTLED_SECONDS = 300


@dataclass
class Reading:
    step: int
    seconds: int
    heap: int  # bytes, what the log holds left out
    threads: int  # -1: not read
    descriptors: int
    log_kb: int
    apps: int = 0
    windows: int = 0
    came: int = 0  # applications launched and windows opened so far
    rest: int = 0  # the round whose rest the step is in, 0 if none

    def line(self):
        return " ".join(str(value) for value in self.__dict__.values())


def read_figures(lines):
    return [Reading(*map(int, line.split())) for line in lines if line.strip()]


# ---- The console ----

STEP = re.compile(r"Scenario step ([0-9]+) of")
TIME = re.compile(r"T([0-9][0-9]):([0-9][0-9]):([0-9.]+)Z")
ERROR = re.compile(r"^[^A-Za-z]*[0-9T:.-]+Z? +ERROR ")


def field(line, key):
    match = re.search(key + r"=([0-9]+)", line)
    return int(match.group(1)) if match else -1


def console_readings(lines):
    """The server's "Live heap" readings after each step, in the order it logged them."""
    readings = []
    step = 0
    start = now = None
    for line in lines:
        step_match = STEP.search(line)
        if not step_match and "Live heap heap_bytes=" not in line:
            continue
        if time := TIME.search(line):
            now = int(time.group(1)) * 3600 + int(time.group(2)) * 60 + float(time.group(3))
            start = now if start is None else start
            if now < start:  # past midnight
                now += 86400
        if step_match:
            step = int(step_match.group(1))
            continue
        # What the log holds at a moment follows its threads' timing (runs of one seed differed
        # by up to 260 kB at the same step, and by 20 kB at most without it); the log's writers
        # bound it by their own rule and tests.
        log = max(field(line, "log_block_bytes"), 0)
        readings.append(Reading(step, int(now - start), field(line, "heap_bytes") - log,
                                field(line, "threads"), field(line, "descriptors"), log // 1024))
    return readings


# ---- The scenario ----

def step_at(scenario, seconds):
    """The last step that starts within the scenario's first seconds, its steps at the pace the
    random user counts them (a wait step its wait, any other the settle time) rather than the
    clock's: steps take longer on a busy machine, and the rules compare the same steps on any."""
    settle = scenario.get("settle", 0.5)
    at = 0.0
    last = 0
    for number, step in enumerate(scenario.get("step", []), 1):
        if at > seconds:
            break
        last = number
        at += step.get("wait", settle)
    return last


def open_after_each_step(scenario):
    """For each step (from 1), the applications and windows open once it has played, and the
    applications launched and windows opened so far."""
    apps = {}
    came = 0
    counts = [(0, 0, 0)]
    for step in scenario.get("step", []):
        if "launch" in step:
            apps[step["launch"]["name"]] = set()
            came += 1
        elif "open" in step:
            apps[step["open"]["app"]].add(step["open"]["title"])
            came += 1
        elif "close" in step:
            apps[step["close"]["app"]].discard(step["close"]["title"])
        elif "quit" in step or "crash" in step:
            apps.pop(step.get("quit", step.get("crash")), None)
        counts.append((len(apps), sum(len(windows) for windows in apps.values()), came))
    return counts


def rests(scenario):
    """For each step (from 1), the round whose rest it is in (0: none): a rest is REST_STEPS quiet
    waits in a row, which the random user ends each round with and plays nowhere else."""
    steps = scenario.get("step", [])
    of_step = [0] * (len(steps) + 1)
    rounds = 0
    run = 0
    for number, step in enumerate(steps, 1):
        run = run + 1 if set(step) == {"wait"} else 0
        if run == REST_STEPS:
            rounds += 1
            of_step[number - REST_STEPS + 1:number + 1] = [rounds] * REST_STEPS
        elif run > REST_STEPS:
            of_step[number] = rounds
    return of_step


# ---- The live heap ----

@dataclass
class Growth:
    """The live heap's growth between the rests, bytes a round to a tenth, as the report prints it
    and the rule judges it; the same for each application and window that came and went."""
    per_round: float
    per_thing: float
    first: int  # the rounds whose rests it spans
    last: int
    levels: list  # each round's level at its rest, bytes

    def __post_init__(self):
        self.per_round, self.per_thing = round(self.per_round, 1), round(self.per_thing, 1)


def rest_levels(figures):
    """Each round's level at its rest: the median of the readings there, so that a burst of fewer
    than half of them (log lines rendered and not written, a moment's work) leaves no trace."""
    readings = {}
    for r in figures:
        if r.rest:
            readings.setdefault(r.rest, []).append(r)
    return {n: (statistics.median(r.heap for r in rs), rs[-1].came)
            for n, rs in sorted(readings.items())}


def heap_growth(figures):
    """How many bytes a round the live heap (what the log holds left out) grew from the rest that
    ends the warm-up to the last rest. None without the rests of a round past the warm-up."""
    levels = rest_levels(figures)
    judged = [n for n in levels if n >= WARM_UP_ROUNDS]
    if len(judged) < 2:
        return None
    first, last = judged[0], judged[-1]
    grown = levels[last][0] - levels[first][0]
    came = levels[last][1] - levels[first][1]
    return Growth(grown / (last - first), grown / came if came else 0.0, first, last,
                  [levels[n][0] for n in levels])


def judge_heap(figures):
    """The live heap's growth between the rests (heap_growth()), and what is wrong with it or
    None."""
    growth = heap_growth(figures)
    if growth is None:
        return None, (f"no live-heap readings by the server at the rests of {WARM_UP_ROUNDS + 1}"
                      " rounds or more")
    if growth.per_round > MOST_BYTES_A_ROUND:
        return growth, (f"the live heap (what the log holds left out) grew {growth.per_round:+.1f}"
                        f" bytes a round from the rest of round {growth.first} to that of round"
                        f" {growth.last}, past {MOST_BYTES_A_ROUND}")
    return growth, None


# ---- The report ----

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--seconds", type=int, required=True, help="the soak's length asked for")
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--status", type=int, required=True, help="the server's exit status")
    parser.add_argument("--stopped-after", type=int,
                        help="the server ran this long and was stopped")
    parser.add_argument("--log-bytes", type=int, required=True, help="the log files' size")
    parser.add_argument("--log-max", type=int, required=True, help="the size they rotate past")
    args = parser.parse_args()
    folder = args.folder

    with open(os.path.join(folder, "user.toml"), "rb") as file:
        scenario = tomllib.load(file)
    steps = len(scenario.get("step", []))
    with open(os.path.join(folder, "console.log"), encoding="utf-8", errors="replace") as file:
        console = file.read().splitlines()
    figures = console_readings(console)
    open_apps = open_after_each_step(scenario)
    rest_of = rests(scenario)
    for r in figures:
        r.apps, r.windows, r.came = open_apps[min(r.step, steps)]
        r.rest = rest_of[min(r.step, steps)]
    with open(os.path.join(folder, "figures.txt"), "w") as file:
        file.writelines(r.line() + "\n" for r in figures)
    # Step, RSS, peak RSS, threads, descriptors, seconds and the threads' names, after a heading.
    with open(os.path.join(folder, "samples.txt")) as file:
        samples = [line.split() for line in file.read().splitlines()[1:]]
    samples = [(*map(int, s[:6]), s[6] if len(s) > 6 else "") for s in samples if len(s) >= 6]

    played = next((int(m.group(1)) for line in reversed(console) if (m := STEP.search(line))), 0)
    errors = sum(1 for line in console if ERROR.search(line))
    passed = sum(1 for line in console if "Check passed" in line)
    failed = sum(1 for line in console if "Check failed" in line)
    # Each press of the key that switches a space between the tree and the scroll layout.
    switches = sum(1 for line in console if "cmd=ChangeLayoutKind" in line)

    # Start: the reading after the first step (a quiet wait before any application). End: the one
    # after the step before "Quit" (a quiet wait after every application quit). The threads'
    # names come from the watcher's last sample of that step, where it has one.
    def reading_of(step):
        return next((r for r in reversed(figures) if r.step == step), None)

    def names_of(step):
        return next((s[6] for s in reversed(samples) if s[0] == step), "")

    start, end = reading_of(1), reading_of(steps - 1)
    growth, heap_problem = judge_heap(figures)
    judged = args.seconds >= JUDGED_SECONDS

    problems = []
    if args.stopped_after is not None:
        problems.append(f"the server was still running after {args.stopped_after} s and was"
                        " stopped")
    elif args.status > 128:
        problems.append(f"the server died of signal {args.status - 128}")
    elif args.status != 0:
        problems.append(f"the server exited with status {args.status}")
    if played != steps:
        problems.append(f"only {played} of {steps} steps were played")
    if failed:
        problems.append(f"{failed} checks failed")
    if errors:
        problems.append(f"{errors} ERROR lines")
    if not start or not end or min(start.threads, end.threads, start.descriptors,
                                   end.descriptors) < 0:
        problems.append("no reading of threads and descriptors by the server at the start or the"
                        " end")
    else:
        if end.threads > start.threads:
            problems.append(f"threads: {start.threads} at the start ({names_of(1)}), {end.threads}"
                            f" at the end ({names_of(steps - 1)})")
        if end.descriptors > start.descriptors:
            problems.append(f"descriptors: {start.descriptors} at the start, {end.descriptors} at"
                            " the end")
    if judged and heap_problem:
        problems.append(heap_problem)
    if args.log_bytes > 2 * args.log_max + 65536:
        problems.append(f"the log files hold {args.log_bytes} bytes, past twice their bound of"
                        f" {args.log_max}")

    print()
    load = ", ".join(f"{v:.2f}" for v in os.getloadavg())
    print(f"Soak of {args.seconds} s, seed {args.seed} (load average: {load})")
    print(f"  actions played:  {played} of {steps} steps")
    signal = f" (signal {args.status - 128})" if args.status > 128 else ""
    print(f"  server ended:    status {args.status}{signal}")
    print(f"  ERROR lines:     {errors}")
    print(f"  checks:          {passed} passed, {failed} failed")
    print(f"  layout kinds:    {switches} switches between the tree and the scroll layout")
    # RSS a quarter of the way in and at the end: a steady server stays near the first.
    quarter = next((s[1] for s in reversed(samples) if s[0] <= steps // 4), 0)
    final = next((s[1] for s in reversed(samples) if s[0] <= steps - 1), "")
    print(f"  RSS:             peak {max([s[2] for s in samples] or [0])} kB; {quarter} kB a"
          f" quarter in; final {final} kB")
    settled = step_at(scenario, RSS_SETTLED_SECONDS)
    rss_settled = max([s[1] for s in samples if s[0] <= settled] or [0])
    rss_most = max([s[1] for s in samples if settled < s[0] <= steps - 1] or [0])
    if rss_settled and rss_most:
        print(f"  RSS after 5 min: at most {rss_settled} kB in the first five minutes,"
              f" {rss_most} kB after ({(rss_most - rss_settled) * 100 // rss_settled} %)")
    if start and end:
        print(f"  live heap:       {start.heap // 1024} kB at the start, {end.heap // 1024} kB"
              " after every application quit (what the log holds left out: at most"
              f" {max(r.log_kb for r in figures)} kB)")
    if growth is not None:
        print("  at the rests:    " + " ".join(f"{level / 1024:.1f}" for level in growth.levels)
              + " kB, round by round")
        print(f"  heap growth:     {growth.per_round:+.1f} bytes a round from the rest of round"
              f" {growth.first} to that of round {growth.last} ({growth.per_thing:+.1f} an"
              f" application or window that came and went; at most {MOST_BYTES_A_ROUND} a round"
              f"{'' if judged else ' in a soak of ten minutes or more'})")
    for what in ("threads", "descriptors"):
        print(f"  {what + ':':<17}{getattr(start, what, '')} at the start, {getattr(end, what, '')}"
              " after every application quit (as the server read them)")
    print(f"  log file:        {args.log_bytes} bytes (rotated past {args.log_max})")
    print(f"  files:           {os.path.abspath(folder)}")
    if problems:
        print("FAILED:")
        for problem in problems:
            print("  " + problem)
        for line in [line for line in console if " ERROR " in line][:20]:
            print(line)
        return 1
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
