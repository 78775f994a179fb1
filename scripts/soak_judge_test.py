#!/usr/bin/env python3
"""The soak's rule on the live heap, on the figures of real ten-minute soaks (scripts/soak.sh 600
41421 and 600 70717, optimised build, beside busy_machine.sh) of a sound server and of one that
kept what every gone window and application held, and on made-up figures where one part of the
rule alone decides; and the reading of the figures from the server's console and the scenario."""

import contextlib
import copy
import gzip
import io
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, HERE)
import soak_judge  # noqa: E402

# The figures, and the steps the rule spans in them: from the end of the scenario's first minute
# until every application has quit.
SOUND = [
    ("soak-41421-figures.txt.gz", 190, 1956),
    ("soak-70717-figures.txt.gz", 190, 1919),
]
# The same seed with the server keeping about a kilobyte for every application and window that
# came and went.
LEAKY = [("soak-41421-leaky-figures.txt.gz", 190, 1956)]
MB = 1 << 20


def figures_of(name):
    with gzip.open(os.path.join(HERE, "testdata", name), "rt") as file:
        return soak_judge.read_figures(file)


def with_more_heap(figures, extra_bytes):
    """The figures with extra_bytes(index, reading) more live heap in each reading."""
    changed = copy.deepcopy(figures)
    for i, r in enumerate(changed):
        r.heap_kb += extra_bytes(i, r) // 1024
    return changed


def made_up(heap_bytes, steps=1500):
    """Readings of a server whose live heap is heap_bytes(step, windows) after each step (two
    readings a step), with windows opened and closed in waves that grow over the run, as a user
    who keeps more windows open later on."""
    figures = []
    for step in range(1, steps + 1):
        windows = step // 25 % (4 + 10 * step // steps)
        apps = min(6, 1 + windows // 3)
        for _ in range(2):
            figures.append(soak_judge.Reading(step, step // 2, heap_bytes(step, windows) // 1024,
                                              8, 13, 600, apps, windows))
    return figures


class LiveHeapRule(unittest.TestCase):
    def assert_verdict(self, figures, first, last, passes):
        growth, problem = soak_judge.judge_heap(figures, first, last)
        if passes:
            self.assertIsNone(problem)
        else:
            self.assertIsNotNone(problem, growth)

    def test_sound_servers_pass(self):
        for name, first, last in SOUND:
            with self.subTest(name):
                self.assert_verdict(figures_of(name), first, last, passes=True)

    def test_last_weeks_leak_fails(self):
        # As it was in a soak, and as much again added to a sound server's figures: about 50
        # bytes a step.
        for name, first, last in LEAKY:
            with self.subTest(name):
                self.assert_verdict(figures_of(name), first, last, passes=False)
        for name, first, last in SOUND:
            with self.subTest(name, added="50 bytes a step"):
                figures = with_more_heap(figures_of(name), lambda i, r: 50 * r.step)
                self.assert_verdict(figures, first, last, passes=False)

    def test_a_leak_that_starts_late_fails(self):
        # The trend of the whole run hardly sees these: the growth between its ends counts all
        # they kept.
        for name, first, last in SOUND:
            late = {
                "1,000 bytes a step over the last 86 steps": lambda i, r: (
                    1000 * max(0, r.step - (last - 86))),
                "190 kB over the last 140 steps": lambda i, r: (
                    190 * 1024 * min(140, max(0, r.step - (last - 140))) // 140),
            }
            for kind, extra_bytes in late.items():
                with self.subTest(name, leak=kind):
                    self.assert_verdict(with_more_heap(figures_of(name), extra_bytes), first,
                                        last, passes=False)

    def test_bursts_that_come_and_go_pass(self):
        # Log lines rendered and not yet written held a reading 1.2 MB above its neighbours, in a
        # burst that filled 4.5 MB of the log's blocks. Among the readings that give the level at
        # the end, a burst weighs most: a running mean there would raise the level by the burst's
        # share of it, a twenty-first of the one reading, half the ten.
        burst = int(1.2 * MB)
        for name, first, last in SOUND:
            figures = figures_of(name)
            end = max(i for i, r in enumerate(figures) if r.step <= last)
            bursts = {
                "one reading": lambda i, r: burst if i == end - 25 else 0,
                "ten readings in a row, as big as the blocks": lambda i, r: (
                    int(4.5 * MB) if end - 30 <= i < end - 20 else 0),
                "a reading every 50 steps": lambda i, r: (
                    burst if i and r.step // 50 != figures[i - 1].step // 50 else 0),
            }
            for kind, extra_bytes in bursts.items():
                with self.subTest(name, burst=kind):
                    self.assert_verdict(with_more_heap(figures, extra_bytes), first, last,
                                        passes=True)

    def test_the_bound_holds_both_figures(self):
        bound = soak_judge.MOST_BYTES_A_STEP
        for per_step, passes in ((bound - 2, True), (bound + 2, False)):
            with self.subTest(per_step=per_step):
                figures = made_up(lambda step, windows: 800_000 + per_step * step)
                growth, problem = soak_judge.judge_heap(figures, 100, 1499)
                # Read in whole kilobytes.
                self.assertAlmostEqual(growth.trend, per_step, delta=0.5)
                self.assertAlmostEqual(growth.ends, per_step, delta=0.5)
                self.assertEqual(problem is None, passes, growth)

    def test_what_the_windows_open_hold_is_taken_apart(self):
        # 20 kB a window, more of them open later on: no growth of its own.
        figures = made_up(lambda step, windows: 800_000 + 20_000 * windows)
        growth, problem = soak_judge.judge_heap(figures, 100, 1499)
        self.assertIsNone(problem, growth)
        self.assertLess(abs(growth.trend), 1)
        self.assertLess(abs(growth.ends), 1)


class ReadingTheFigures(unittest.TestCase):
    CONSOLE = [
        "2026-12-16T23:59:58.000000Z  INFO tavro_server: Scenario step 1 of 3",
        "2026-12-16T23:59:58.500000Z DEBUG tavro_server: Live heap heap_bytes=1048576 threads=7"
        " descriptors=12 log_block_bytes=204800",
        "2026-12-16T23:59:59.000000Z  INFO tavro_server: Scenario step 2 of 3",
        "2026-12-16T23:59:59.200000Z  INFO tavro::actor::reactor: cmd=Resize { percent: 5.0 }",
        "2026-12-17T00:00:01.700000Z DEBUG tavro_server: Live heap heap_bytes=2097152 threads=9"
        " descriptors=14 log_block_bytes=1048576",
        "2026-12-17T00:00:02.000000Z DEBUG tavro_server: Live heap heap_bytes=1572864 threads=8"
        " descriptors=13",
    ]
    SCENARIO = {"step": [
        {"launch": {"name": "Editor 1"}},
        {"open": {"app": "Editor 1", "title": "a"}},
        {"launch": {"name": "Shell 2"}},
        {"open": {"app": "Shell 2", "title": "b"}},
        {"open": {"app": "Editor 1", "title": "c"}},
        {"close": {"app": "Editor 1", "title": "a"}},
        {"crash": "Editor 1"},
        {"quit": "Shell 2"},
    ]}

    def test_each_reading_is_the_step_it_follows_with_what_the_log_holds_left_out(self):
        readings = soak_judge.console_readings(self.CONSOLE)
        self.assertEqual([r.line() for r in readings], [
            # step, seconds since the first step, heap and log (kB), threads, descriptors
            "1 0 824 7 12 200 0 0",
            "2 3 1024 9 14 1024 0 0",
            "2 4 1536 8 13 0 0 0",  # no count of what the log holds: none left out
        ])

    def test_the_applications_and_windows_open_after_each_step(self):
        self.assertEqual(soak_judge.open_after_each_step(self.SCENARIO), [
            (0, 0), (1, 0), (1, 1), (2, 1), (2, 2), (2, 3), (2, 2), (1, 1), (0, 0)])

    def test_a_figures_file_reads_back_as_written(self):
        lines = ["1 0 800 7 12 200 0 0\n", "\n", "190 61 912 8 13 1280 3 5\n"]
        readings = soak_judge.read_figures(lines)
        self.assertEqual([r.line() + "\n" for r in readings], [lines[0], lines[2]])
        self.assertEqual((readings[1].step, readings[1].heap_kb, readings[1].log_kb,
                          readings[1].apps, readings[1].windows), (190, 912, 1280, 3, 5))


class Report(unittest.TestCase):
    def test_the_report_prints_the_figures_it_judged(self):
        # Figures a few hundredths past the bound print as the bound, and are judged as printed.
        bound = soak_judge.MOST_BYTES_A_STEP
        cases = [((bound + 0.04, 12), "PASSED", f"+{bound}.0 bytes a step by its trend"),
                 ((12, bound + 0.06), "FAILED:", f"+{bound}.1 bytes a step between its ends")]
        heap_growth = soak_judge.heap_growth
        try:
            for figures, verdict, printed in cases:
                with self.subTest(figures=figures), tempfile.TemporaryDirectory() as folder:
                    soak_judge.heap_growth = lambda *_: soak_judge.Growth(*figures)
                    self.write_soak(folder)
                    sys.argv = ["soak_judge.py", folder, "--seconds", "600", "--seed", "1",
                                "--status", "0", "--log-bytes", "0", "--log-max", "8388608"]
                    out = io.StringIO()
                    with contextlib.redirect_stdout(out):
                        status = soak_judge.main()
                    report = out.getvalue()
                    self.assertIn(printed, report)
                    self.assertIn(verdict, report.splitlines())
                    self.assertEqual(status, 0 if verdict == "PASSED" else 1)
        finally:
            soak_judge.heap_growth = heap_growth

    @staticmethod
    def write_soak(folder):
        """A soak of three steps, the server's readings after each."""
        with open(os.path.join(folder, "user.toml"), "w") as file:
            file.write('[[step]]\nwait = 2\n\n[[step]]\nwait = 1\n\n[[step]]\nclick = "Quit"\n')
        with open(os.path.join(folder, "console.log"), "w") as file:
            for step in (1, 2, 3):
                file.write(f"2026-12-16T10:00:0{step}.000000Z  INFO tavro_server: Scenario step"
                           f" {step} of 3\n2026-12-16T10:00:0{step}.500000Z DEBUG tavro_server:"
                           " Live heap heap_bytes=1048576 threads=7 descriptors=12"
                           " log_block_bytes=0\n")
        with open(os.path.join(folder, "samples.txt"), "w") as file:
            file.write("step rss_kb peak_kb threads fds seconds names\n")


if __name__ == "__main__":
    unittest.main()
