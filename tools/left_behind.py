#!/usr/bin/env python3
"""Lists the processes a test run left behind, and ends them.

Usage: left_behind.py MARK. A test run is given the environment variable CORVALE_TEST_MARK=MARK
(a value of its own), which every program it starts inherits; once the run is over no process
should carry it. Processes started elsewhere (the owner's own broker, another person's test run)
never carry this value, so they are not counted. Waits up to 15 s for programs still on their
way out, then prints each one left as its process id and command line, ends it, and exits 1;
exits 0 when none is left."""
import os
import signal
import sys
import time

GRACE_S = 15.0


def marked(mark):
    wanted = b'CORVALE_TEST_MARK=' + mark.encode()
    found = {}
    for name in os.listdir('/proc'):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open(f'/proc/{name}/environ', 'rb') as environ:
                if wanted not in environ.read().split(b'\0'):
                    continue
            with open(f'/proc/{name}/cmdline', 'rb') as cmdline:
                found[int(name)] = cmdline.read().replace(b'\0', b' ').decode(errors='replace').strip()
        except OSError:
            continue  # gone meanwhile, or not ours to read
    return found


def end_left(mark, grace_s=GRACE_S):
    """The processes carrying `mark` once `grace_s` has passed (pid -> command line), ended."""
    deadline = time.monotonic() + grace_s
    left = marked(mark)
    while left and time.monotonic() < deadline:
        time.sleep(0.1)
        left = marked(mark)
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return left


def main():
    if len(sys.argv) != 2 or not sys.argv[1]:
        sys.exit(__doc__)
    left = end_left(sys.argv[1])
    if not left:
        return 0
    print(f'{len(left)} process(es) outlived the tests that started them:', file=sys.stderr)
    for pid, command in sorted(left.items()):
        print(f'  {pid} {command}', file=sys.stderr)
    return 1


if __name__ == '__main__':
    sys.exit(main())
