#!/usr/bin/env python3
"""The soak's rule on the live heap, on the readings at the rests of real ten-minute soaks
(scripts/soak.sh 600 <seed>, optimised build, beside busy_machine.sh) of a sound server and of one
that kept what every gone window and application held, and on made-up figures where one part of the
rule alone decides; the random user's rounds; and the reading of the figures from the server's
console and the scenario."""

import contextlib
import copy
import gzip
import io
import os
import sys
import tempfile
import tomllib
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, HERE)
import random_user  # noqa: E402
import soak_judge  # noqa: E402

# The readings at the rests (figures.txt, its lines with a rest) of soaks of a sound server, and
# of the same seeds with the server keeping about a kilobyte for every application and window that
# came and went.
SOUND = ["soak-41421-rests.txt.gz", "soak-70717-rests.txt.gz"]
LEAKY = ["soak-41421-leaky-rests.txt.gz", "soak-70717-leaky-rests.txt.gz"]
MB = 1 << 20


def figures_of(name):
    with gzip.open(os.path.join(HERE, "testdata", name), "rt") as file:
        return soak_judge.read_figures(file)


def last_weeks_leak_a_round():
    """What the leak kept a round more than the sound server, on each seed, the least of them."""
    return min(soak_judge.heap_growth(figures_of(leaky)).per_round -
               soak_judge.heap_growth(figures_of(sound)).per_round
               for sound, leaky in zip(SOUND, LEAKY))


def with_more_heap(figures, extra_bytes):
    """The figures with extra_bytes(index, reading) more live heap in each reading."""
    changed = copy.deepcopy(figures)
    for i, r in enumerate(changed):
        r.heap += int(extra_bytes(i, r))
    return changed


def made_up(level_of_round, rounds=9, readings=25):
    """The readings at the rests of a server whose live heap is level_of_round(n) at the rest of
    round n, 40 applications and windows coming and going a round."""
    figures = []
    for n in range(1, rounds + 1):
        for i in range(readings):
            figures.append(soak_judge.Reading(200 * n + i, 60 * n, int(level_of_round(n)), 7, 12,
                                              600, 0, 0, 40 * n, n))
    return figures


class LiveHeapRule(unittest.TestCase):
    def verdict(self, figures):
        growth, problem = soak_judge.judge_heap(figures)
        return problem is None, growth

    def test_sound_servers_pass_with_room(self):
        for name in SOUND:
            with self.subTest(name):
                passes, growth = self.verdict(figures_of(name))
                self.assertTrue(passes, growth)
                self.assertLessEqual(growth.per_round, 0.5 * soak_judge.MOST_BYTES_A_ROUND, growth)

    def test_last_weeks_leak_fails_by_a_margin(self):
        for name in LEAKY:
            with self.subTest(name):
                passes, growth = self.verdict(figures_of(name))
                self.assertFalse(passes, growth)
                self.assertGreater(growth.per_round, soak_judge.MOST_BYTES_A_ROUND + 2000, growth)

    def test_a_quarter_of_last_weeks_leak_fails(self):
        # Added a round at a time to each sound server's own readings.
        quarter = last_weeks_leak_a_round() / 4
        for name in SOUND:
            with self.subTest(name, added=f"{quarter:.0f} bytes a round"):
                figures = with_more_heap(figures_of(name), lambda i, r: quarter * r.rest)
                passes, growth = self.verdict(figures)
                self.assertFalse(passes, growth)

    def test_a_leak_that_starts_late_fails(self):
        # All a late leak kept counts, however late: a fit over the rests would weigh the last
        # round's as a fraction of a round's.
        leak = last_weeks_leak_a_round()
        for name in SOUND:
            figures = figures_of(name)
            last = max(r.rest for r in figures)
            middle = (soak_judge.WARM_UP_ROUNDS + last) // 2
            late = {
                "last week's, from the middle rest on": lambda i, r: (
                    leak * max(0, r.rest - middle)),
                "what last week's keeps in three rounds, in the last round": lambda i, r: (
                    3 * leak if r.rest == last else 0),
            }
            for kind, extra_bytes in late.items():
                with self.subTest(name, leak=kind):
                    passes, growth = self.verdict(with_more_heap(figures, extra_bytes))
                    self.assertFalse(passes, growth)

    def test_the_bound_from_both_sides(self):
        bound = soak_judge.MOST_BYTES_A_ROUND
        for per_round, passes in ((bound - 10, True), (bound + 10, False)):
            with self.subTest(per_round=per_round):
                growth, problem = soak_judge.judge_heap(
                    made_up(lambda n: 900_000 + per_round * n))
                self.assertAlmostEqual(growth.per_round, per_round, delta=0.5)
                self.assertAlmostEqual(growth.per_thing, per_round / 40, delta=0.1)
                self.assertEqual(problem is None, passes, growth)

    def test_a_climb_to_a_plateau_in_the_warm_up_reads_flat(self):
        # What the server keeps as high-water capacity fills over its first rounds: 80 kB more at
        # the end of the second than at the end of the first, none after.
        climb = {1: 900_000}
        growth, problem = soak_judge.judge_heap(made_up(lambda n: climb.get(n, 980_000)))
        self.assertIsNone(problem, growth)
        self.assertEqual(growth.per_round, 0.0)
        self.assertEqual((growth.first, growth.last), (soak_judge.WARM_UP_ROUNDS, 9))

    def test_bursts_at_the_rests_leave_no_trace(self):
        # Log lines rendered and not yet written once held a reading 1.2 MB above its neighbours,
        # in a burst that filled 4.5 MB of the log's blocks; a moment's work may raise a few.
        for name in SOUND:
            figures = figures_of(name)
            at = {}  # the readings of each rest
            for i, r in enumerate(figures):
                at.setdefault(r.rest, []).append(i)
            last = max(at)
            every = {i for n, readings in at.items() if n for i in readings[-10:]}
            bursts = {
                "one reading": lambda i, r: 1.2 * MB if i == at[last][-1] else 0,
                "ten readings in a row": lambda i, r: 4.5 * MB if i in at[last][-10:] else 0,
                "ten readings at every rest": lambda i, r: 4.5 * MB if i in every else 0,
            }
            for kind, extra_bytes in bursts.items():
                with self.subTest(name, burst=kind):
                    passes, growth = self.verdict(with_more_heap(figures, extra_bytes))
                    self.assertTrue(passes, growth)
                    # The readings of a rest differ by a few hundred bytes: the median moves
                    # among them, never to the burst.
                    self.assertAlmostEqual(growth.per_round,
                                           soak_judge.heap_growth(figures).per_round, delta=50)

    def test_too_few_rests_are_no_verdict(self):
        for rounds in (0, soak_judge.WARM_UP_ROUNDS):
            with self.subTest(rounds=rounds):
                growth, problem = soak_judge.judge_heap(made_up(lambda n: 900_000, rounds))
                self.assertIsNone(growth)
                self.assertIn("no live-heap readings", problem)


class RandomUserRounds(unittest.TestCase):
    """The rests the judge compares are equal states: every round ends with no application, the
    desk's first display alone at the origin, its first space shown, and a rest of REST_STEPS
    waits; the rule finds exactly those rests."""

    @staticmethod
    def scenario(*options):
        out = io.StringIO()
        argv = sys.argv
        try:
            sys.argv = ["random_user.py", *options]
            with contextlib.redirect_stdout(out):
                random_user.main()
        finally:
            sys.argv = argv
        return out.getvalue()

    def test_every_round_ends_the_same_way(self):
        for seed in (1, 41421, 70717):
            with self.subTest(seed=seed):
                text = self.scenario("--seed", str(seed), "--actions", "1000")
                steps = tomllib.loads(text)["step"]
                rest_of = soak_judge.rests({"step": steps})
                open_apps = soak_judge.open_after_each_step({"step": steps})
                displays = [(1, 0)]  # id, x: the desk as the scenario starts
                space = None
                rested = []
                for number, step in enumerate(steps, 1):
                    if "add_display" in step:
                        displays.append((step["add_display"]["id"], step["add_display"]["x"]))
                    elif "remove_display" in step:
                        del displays[step["remove_display"] - 1]
                        displays = [(i, x - displays[0][1]) for i, x in displays]
                    elif "space" in step:
                        space = step["space"]
                    if rest_of[number]:
                        self.assertEqual(set(step), {"wait"}, number)
                        self.assertEqual(open_apps[number][:2], (0, 0), number)
                        self.assertEqual((displays, space), ([(1, 0)], 1), number)
                        rested.append(rest_of[number])
                # Rounds of 200 actions, each rest whole, then "Quit".
                self.assertEqual(rested, [n for n in range(1, 6)
                                          for _ in range(random_user.REST_STEPS)])
                self.assertEqual(steps[-1], {"click": "Quit"})
                self.assertEqual(text, self.scenario("--seed", str(seed), "--actions", "1000"))

    def test_the_first_round_fills_the_desk_before_its_random_actions(self):
        # Every application and window at once, the layout kind switched over and over with them
        # all, each layout that made shown again and changed, Mission Control and every display:
        # what the random rounds stay below.
        steps = tomllib.loads(self.scenario("--seed", "7", "--actions", "0"))["step"]
        open_apps = soak_judge.open_after_each_step({"step": steps})
        most = max(range(len(open_apps)), key=lambda n: open_apps[n][:2])
        self.assertEqual(open_apps[most][:2], (random_user.MAX_APPS, random_user.MAX_WINDOWS))
        full = steps[most:]
        kind = {"press": random_user.LAYOUT_KIND_KEY}
        self.assertEqual(full.count(kind), random_user.FILL_SWITCHES)
        # Each layout those switches made shown again and changed, all windows still open.
        shown = {"press": random_user.NEXT_LAYOUT_KEY}
        after = [full[n + 1] for n, step in enumerate(full[:-1]) if step == shown]
        changed = {"press": random_user.FILL_CHANGE_KEY}
        self.assertEqual(after, [changed] * (random_user.FILL_SWITCHES + 1))
        self.assertEqual(open_apps[most + full.index(shown)][:2],
                         (random_user.MAX_APPS, random_user.MAX_WINDOWS))
        self.assertIn({"mission_control": True}, full)
        displays = plugged = 1
        for step in steps:
            displays += ("add_display" in step) - ("remove_display" in step)
            plugged = max(plugged, displays)
        self.assertEqual(plugged, random_user.MAX_DISPLAYS)
        # All of it before the first rest.
        self.assertLess(most, soak_judge.rests({"step": steps}).index(1))

    def test_a_run_of_waits_is_a_rest_only_when_long_enough(self):
        wait = {"wait": 0.25}
        steps = [{"press": "Alt + H"}] + [wait] * (random_user.REST_STEPS - 1) + [
            {"check": True}] + [wait] * (random_user.REST_STEPS + 2) + [{"click": "Quit"}]
        rest_of = soak_judge.rests({"step": steps})
        self.assertEqual(rest_of[1:random_user.REST_STEPS + 2], [0] * (random_user.REST_STEPS + 1))
        self.assertEqual(rest_of[random_user.REST_STEPS + 2:-1],
                         [1] * (random_user.REST_STEPS + 2))
        self.assertEqual(rest_of[-1], 0)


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
            # step, seconds since the first step, heap (bytes), threads, descriptors, log (kB)
            "1 0 843776 7 12 200 0 0 0 0",
            "2 3 1048576 9 14 1024 0 0 0 0",
            "2 4 1572864 8 13 0 0 0 0 0",  # no count of what the log holds: none left out
        ])

    def test_the_applications_and_windows_open_after_each_step_and_those_that_came(self):
        self.assertEqual(soak_judge.open_after_each_step(self.SCENARIO), [
            (0, 0, 0), (1, 0, 1), (1, 1, 2), (2, 1, 3), (2, 2, 4), (2, 3, 5), (2, 2, 5),
            (1, 1, 5), (0, 0, 5)])

    def test_a_figures_file_reads_back_as_written(self):
        lines = ["1 0 819200 7 12 200 0 0 0 0\n", "\n", "190 61 933888 8 13 1280 0 0 57 2\n"]
        readings = soak_judge.read_figures(lines)
        self.assertEqual([r.line() + "\n" for r in readings], [lines[0], lines[2]])
        self.assertEqual((readings[1].step, readings[1].heap, readings[1].log_kb,
                          readings[1].came, readings[1].rest), (190, 933888, 1280, 57, 2))


class Report(unittest.TestCase):
    def test_the_report_prints_the_figure_it_judged(self):
        # A figure a few hundredths past the bound prints as the bound, and is judged as printed.
        bound = soak_judge.MOST_BYTES_A_ROUND
        cases = [(bound + 0.04, "PASSED", f"+{bound}.0 bytes a round"),
                 (bound + 0.06, "FAILED:", f"+{bound}.1 bytes a round")]
        heap_growth = soak_judge.heap_growth
        try:
            for figure, verdict, printed in cases:
                with self.subTest(figure=figure), tempfile.TemporaryDirectory() as folder:
                    soak_judge.heap_growth = lambda *_: soak_judge.Growth(
                        figure, figure / 40, 2, 9, [900_000] * 9)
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
