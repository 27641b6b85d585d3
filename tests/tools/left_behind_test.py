#!/usr/bin/env python3
"""The check for processes a test run left behind: it finds and ends exactly those carrying the
run's mark, and waits for one already on its way out rather than counting it."""
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'tools'))
import left_behind  # noqa: E402


class LeftBehind(unittest.TestCase):
    def setUp(self):
        self.mark = f'left-behind-test-{os.getpid()}-{time.monotonic_ns()}'
        self.started = []

    def tearDown(self):
        for child in self.started:
            child.kill()
            child.wait()

    # `command` in a session of its own, as an orphan of a test would be, carrying `mark`.
    def start(self, command, mark):
        child = subprocess.Popen(command, env={**os.environ, 'CORVALE_TEST_MARK': mark}, start_new_session=True)
        self.started.append(child)
        return child

    def test_ends_only_what_carries_the_runs_own_mark(self):
        left = self.start(['sleep', '60'], self.mark)
        other_run = self.start(['sleep', '60'], self.mark + '-another-run')
        found = left_behind.end_left(self.mark, grace_s=0.2)
        self.assertEqual(list(found), [left.pid])
        self.assertIn('sleep 60', found[left.pid])
        self.assertEqual(left.wait(timeout=5), -signal.SIGKILL)
        self.assertIsNone(other_run.poll(), 'a process of another run is left alone')

    def test_a_program_ending_within_the_grace_is_not_counted(self):
        self.start(['sleep', '0.5'], self.mark)
        self.assertEqual(left_behind.end_left(self.mark, grace_s=10), {})


if __name__ == '__main__':
    unittest.main()
