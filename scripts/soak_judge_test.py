#!/usr/bin/env python3
"""The soak's rule on the live heap, on the figures of two real ten-minute soaks of a sound server
(scripts/soak.sh 600 41421 and 600 70717, optimised build): they pass as they are and with bursts
that come and go, and fail with a leak of 100 bytes a step added."""

import copy
import gzip
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, HERE)
import soak_judge  # noqa: E402

# The figures, and the steps the rule spans in them: from the end of the scenario's first minute
# until every application has quit.
SOAKS = [
    ("soak-41421-figures.txt.gz", 190, 1936),
    ("soak-70717-figures.txt.gz", 190, 1917),
]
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


class LiveHeapRule(unittest.TestCase):
    def assert_verdict(self, figures, first, last, passes):
        growth, problem = soak_judge.judge_heap(figures, first, last)
        if passes:
            self.assertIsNone(problem)
        else:
            self.assertIsNotNone(problem, f"{growth:.0f} bytes a step")

    def test_a_sound_server_passes(self):
        for name, first, last in SOAKS:
            with self.subTest(name):
                self.assert_verdict(figures_of(name), first, last, passes=True)

    def test_a_leak_of_100_bytes_a_step_fails(self):
        for name, first, last in SOAKS:
            with self.subTest(name):
                figures = with_more_heap(figures_of(name), lambda i, r: 100 * r.step)
                self.assert_verdict(figures, first, last, passes=False)

    def test_bursts_that_come_and_go_pass(self):
        # Log lines rendered and not yet written held a reading 1.2 MB above its neighbours, in a
        # burst that filled 4.5 MB of the log's blocks. The last steps judged are where a burst
        # tilts a fit over the steps most.
        burst = int(1.2 * MB)
        for name, first, last in SOAKS:
            figures = figures_of(name)
            end = max(i for i, r in enumerate(figures) if r.step <= last)
            bursts = {
                "one reading": lambda i, r: burst if i == end - 3 else 0,
                "ten readings in a row, as big as the blocks": lambda i, r: (
                    int(4.5 * MB) if end - 10 < i <= end else 0),
                "a reading every 50 steps": lambda i, r: (
                    burst if i and r.step // 50 != figures[i - 1].step // 50 else 0),
            }
            for kind, extra_bytes in bursts.items():
                with self.subTest(name, burst=kind):
                    self.assert_verdict(with_more_heap(figures, extra_bytes), first, last,
                                        passes=True)


if __name__ == "__main__":
    unittest.main()
