#!/usr/bin/env python3
"""The steps before and after a ctest run of the tests (scripts/test_run_dir.sh): the end step
removes only what the run's processes made, and a start step whose ctest has gone makes nothing."""

import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_run_dir.sh")
# A guard against a hang only: the steps take seconds on a busy machine.
GUARD_S = 120


def born_ns(path):
    """When the file was made, on the clock that stamps files."""
    st = os.stat(path, follow_symlinks=False)
    birth = getattr(st, "st_birthtime_ns", None)
    if birth is None:
        result = subprocess.run(["stat", "-c", "%.9W", path], capture_output=True, text=True,
                                check=True)
        birth = int(result.stdout.strip().replace(".", ""))
    return birth or st.st_mtime_ns


def ended_pid():
    """The id of a process that has just ended."""
    process = subprocess.Popen(["true"])
    process.wait()
    return process.pid


def wait_until(done, what):
    deadline = time.monotonic() + GUARD_S
    while not done():
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {GUARD_S} s")
        time.sleep(0.01)


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as file:
            return file.read().strip()
    except OSError:
        return ""


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


class RunFolder(unittest.TestCase):
    def setUp(self):
        self.parent = tempfile.mkdtemp(prefix="tavro-run-dir-test.")
        self.dir = os.path.join(self.parent, "run")
        self.left = []  # files in /tmp to remove after the test
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
            if process.stdout:
                process.stdout.close()
        for path in self.left:
            if os.path.lexists(path):
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.remove(path)
        shutil.rmtree(self.parent, ignore_errors=True)

    def make(self, path):
        self.left.append(path)
        with open(path, "w") as file:
            file.write("x\n")

    def test_the_end_step_removes_only_what_the_runs_processes_made(self):
        subprocess.run(["sh", SCRIPT, "start", self.dir], check=True, timeout=GUARD_S)
        self.assertTrue(os.path.isdir(os.path.join(self.dir, "pids")))
        pid = ended_pid()
        stem = f"/tmp/tavro.{pid}"
        # Another process's, with the same id before the run's process started.
        self.make(stem + ".log.1")
        marker = os.path.join(self.dir, "pids", str(pid))
        self.make(marker)
        started = born_ns(stem + ".log.1") + 1
        os.utime(marker, ns=(started, started))
        # The run's process's: made again until the clock that stamps files has passed the mark.
        while True:
            self.make(stem + ".log")
            if born_ns(stem + ".log") >= started:
                break
            os.remove(stem + ".log")
        os.mkdir(stem + ".tavro")
        self.left.append(stem + ".tavro")
        os.symlink(stem + ".victim", stem + ".panic.log")
        self.left.append(stem + ".panic.log")
        kept = [stem + ".log.1"]
        if os.geteuid() == 0:
            # Another user's, made after the mark.
            self.make(stem + ".other")
            os.chown(stem + ".other", 65534, 65534)
            kept.append(stem + ".other")

        end = subprocess.run(["sh", SCRIPT, "end", self.dir], capture_output=True, text=True,
                             timeout=GUARD_S)
        self.assertEqual(end.returncode, 0, end.stderr)
        for path in [stem + ".log", stem + ".tavro", stem + ".panic.log"]:
            self.assertFalse(os.path.lexists(path), path)
        for path in kept:
            self.assertTrue(os.path.exists(path), path)
        self.assertFalse(os.path.exists(self.dir))

    def test_a_start_step_whose_ctest_has_gone_makes_nothing(self):
        # The start step, orphaned, becomes this process's child, to be waited for.
        PR_SET_CHILD_SUBREAPER = 36
        libc = ctypes.CDLL(None, use_errno=True)
        self.assertEqual(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0)
        # A process of an earlier run, still going, keeps the step waiting for the run's processes
        # to end, each of its pauses held until this test lets it go.
        holder = subprocess.Popen(["sleep", "600"],
                                  env=dict(os.environ, TAVRO_TEST_RUN_DIR=self.dir))
        self.processes.append(holder)
        bin_dir = os.path.join(self.parent, "bin")
        os.mkdir(bin_dir)
        release = os.path.join(self.parent, "release")
        os.mkfifo(release)
        with open(os.path.join(bin_dir, "sleep"), "w") as pause:
            pause.write(f"#!/bin/sh\ncat '{release}' >/dev/null\n")
        os.chmod(os.path.join(bin_dir, "sleep"), 0o755)
        # ctest's stand-in.
        ctest = subprocess.Popen(["sh", "-c", 'sh "$0" start "$1" & echo $!; exec /bin/sleep 600',
                                  SCRIPT, self.dir], stdout=subprocess.PIPE, text=True,
                                 env=dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"]))
        self.processes.append(ctest)
        step = int(ctest.stdout.readline())
        try:
            wait_until(lambda: any(comm(child) == "sleep" for child in children_of(step)),
                       "pause of the start step")
            ctest.kill()
            ctest.wait()
            holder.kill()
            holder.wait()
            with open(release, "w"):
                pass
            deadline = time.monotonic() + GUARD_S
            while (ended := os.waitpid(step, os.WNOHANG))[0] == 0:
                self.assertLess(time.monotonic(), deadline, "the start step did not end")
                time.sleep(0.01)
            step = None
        finally:
            if step is not None:
                os.kill(step, signal.SIGKILL)
                os.waitpid(step, 0)
        self.assertFalse(os.path.exists(self.dir))
        self.assertNotEqual(os.waitstatus_to_exitcode(ended[1]), 0)

if __name__ == "__main__":
    unittest.main()
