#!/usr/bin/env python3
"""Judges a soak from what scripts/soak.sh leaves in its folder once the server has ended: writes
the server's readings after each step to figures.txt, prints the report, then PASSED, or FAILED
with what failed (and exits with 1).

    scripts/soak_judge.py FOLDER --seconds 600 --seed 41421 --status 0 --log-bytes 13537973 \\
        --log-max 8388608 [--stopped-after 1920]

The folder holds the scenario (user.toml), the server's console (console.log) and the watcher's
samples (samples.txt). figures.txt has a line per reading: the step, seconds since the first step,
the live heap without what the log holds (kB), threads, open descriptors, what the log holds (kB),
and the applications and windows the scenario has open once that step has played.

It fails on a crash or a failure status, a step not played, a failed check, an ERROR line, more
threads or descriptors at the end than at the start, log files past twice their bound, or, in a
soak of ten minutes or more, a live heap that grows by more than MOST_BYTES_A_STEP bytes a step
(heap_growth()). It uses only Python's standard library.
"""

import argparse
import os
import re
import statistics
import sys
import tomllib
from dataclasses import dataclass

# The live heap is judged in soaks this long or longer, from the end of the scenario's first
# minute (where the server's heap rises fastest, as it settles) until every application has quit,
# by two figures (heap_growth()), each held to MOST_BYTES_A_STEP: the trend of the whole run, and
# the growth from the level of its first readings to that of its last, which a leak that starts
# late raises by all it has kept, however late. The bound is set from the soaks the README gives.
JUDGED_SECONDS = 600
GROWTH_FROM_SECONDS = 60
MOST_BYTES_A_STEP = 60
# The readings in the running median the rule takes instead of each reading: it and ten neighbours
# on each side, about four steps each side.
MEDIAN_OF = 21
# The running medians whose median is the level at each end of the judged steps: about sixteen
# steps, and fewer than twice the readings of one running median, so that a reading of any size
# moves neither level.
LEVEL_OF = 40
# The report gives the most RSS of the first five minutes and of the rest.
RSS_SETTLED_SECONDS = 300


@dataclass
class Reading:
    step: int
    seconds: int
    heap_kb: int  # what the log holds left out
    threads: int  # -1: not read
    descriptors: int
    log_kb: int
    apps: int = 0
    windows: int = 0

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
        readings.append(Reading(step, int(now - start), (field(line, "heap_bytes") - log) // 1024,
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
    """For each step (from 1), the applications and windows open once it has played."""
    apps = {}
    counts = [(0, 0)]
    for step in scenario.get("step", []):
        if "launch" in step:
            apps[step["launch"]["name"]] = set()
        elif "open" in step:
            apps[step["open"]["app"]].add(step["open"]["title"])
        elif "close" in step:
            apps[step["close"]["app"]].discard(step["close"]["title"])
        elif "quit" in step or "crash" in step:
            apps.pop(step.get("quit", step.get("crash")), None)
        counts.append((len(apps), sum(len(windows) for windows in apps.values())))
    return counts


# ---- The live heap ----

def running_median(values, count=MEDIAN_OF):
    """The median of each value and its neighbours, count in all, for the values that have them
    all: a burst of fewer than half as many readings leaves no trace, at an end too."""
    half = count // 2
    return [statistics.median(values[i - half:i + half + 1])
            for i in range(half, len(values) - half)]


def least_squares(rows, ys):
    """The coefficients of each variable of the rows in the linear fit of ys with the least
    squares (with a constant term); 0 for a variable that never varies."""
    width = len(rows[0])
    means = [statistics.fmean(row[j] for row in rows) for j in range(width)]
    y_mean = statistics.fmean(ys)
    varying = [j for j in range(width) if any(row[j] != means[j] for row in rows)]
    # The normal equations of the centred variables, solved by elimination.
    xs = [[row[j] - means[j] for j in varying] for row in rows]
    n = len(varying)
    a = [[sum(x[i] * x[j] for x in xs) for j in range(n)] +
         [sum(x[i] * (y - y_mean) for x, y in zip(xs, ys))] for i in range(n)]
    for col in range(n):
        pivot = max(range(col, n), key=lambda r: abs(a[r][col]))
        a[col], a[pivot] = a[pivot], a[col]
        for r in range(n):
            if r != col:
                factor = a[r][col] / a[col][col]
                a[r] = [v - factor * p for v, p in zip(a[r], a[col])]
    coefficients = [0.0] * width
    for i, j in enumerate(varying):
        coefficients[j] = a[i][n] / a[i][i]
    return coefficients


@dataclass
class Growth:
    """Bytes a step, to a tenth, as the report prints them and the rule judges them."""
    trend: float  # the least-squares fit over the step
    ends: float   # from the level at the start to the level at the end

    def __post_init__(self):
        self.trend, self.ends = round(self.trend, 1), round(self.ends, 1)


def heap_growth(figures, first, last):
    """How many bytes a step the live heap (what the log holds left out) grows from step first to
    step last, beside what the applications and windows open hold, from the running medians of its
    readings: the trend (a least-squares fit over the step and the applications and windows open)
    and the growth between the ends (the median of the first LEVEL_OF running medians and of the
    last, what the applications and windows hold by the fit taken out). The heap rises and falls
    by a fifth with them, so that neither a moment nor the applications a run happens to end with
    decide. None without readings of two steps at least."""
    readings = [r for r in figures if first <= r.step <= last]
    heap = running_median([r.heap_kb * 1024 for r in readings])
    half = MEDIAN_OF // 2
    rows = [(r.step, r.apps, r.windows) for r in readings[half:len(readings) - half]]
    if len({step for step, _, _ in rows}) < 2:
        return None
    trend, per_app, per_window = least_squares(rows, heap)
    rest = [h - per_app * apps - per_window * windows for h, (_, apps, windows) in zip(heap, rows)]
    n = max(1, min(LEVEL_OF, len(rows) // 4))
    steps = [step for step, _, _ in rows]
    span = statistics.median(steps[-n:]) - statistics.median(steps[:n])
    ends = (statistics.median(rest[-n:]) - statistics.median(rest[:n])) / span if span else trend
    return Growth(trend, ends)


def judge_heap(figures, first, last):
    """The live heap's growth from step first to step last (heap_growth()), and what is wrong
    with it or None."""
    growth = heap_growth(figures, first, last)
    if growth is None:
        return None, f"no live-heap reading by the server from step {first} to step {last}"
    past = [f"{value:+.1f} bytes a step {how}" for value, how in (
        (growth.trend, "by its trend"), (growth.ends, "between its ends"))
        if value > MOST_BYTES_A_STEP]
    if past:
        return growth, (f"the live heap (what the log holds left out) grew {' and '.join(past)}"
                        f" from step {first} to step {last}, past {MOST_BYTES_A_STEP}")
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
    for r in figures:
        r.apps, r.windows = open_apps[min(r.step, steps)]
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
    first, last = step_at(scenario, GROWTH_FROM_SECONDS) + 1, steps - 1
    growth, heap_problem = judge_heap(figures, first, last)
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
        print(f"  live heap:       {start.heap_kb} kB at the start, {end.heap_kb} kB after every"
              " application quit (what the log holds left out: at most"
              f" {max(r.log_kb for r in figures)} kB)")
    if growth is not None:
        print(f"  heap growth:     {growth.trend:+.1f} bytes a step by its trend, {growth.ends:+.1f}"
              f" between its ends, from step {first} to {last}, beside the applications and"
              f" windows open (each at most {MOST_BYTES_A_STEP}"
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
