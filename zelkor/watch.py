"""Watching a program that runs as a black box, until it has ended: its two
outputs read as they come, each kept up to a bound, and its clock limit.

A program that prints without end is ended once an output passes its bound:
it never takes the watcher's memory. Past the clock limit the program's
process group gets SIGTERM, then SIGKILL. Once the program itself has ended,
whatever it left running in its group is ended too (a child of its own
would otherwise hold the outputs open).
"""

import os
import selectors
import signal
import time
from typing import NamedTuple, Optional


class Watched(NamedTuple):
    stdout: bytes
    stderr: bytes
    timed_out: bool
    overflow: Optional[str]   # why the program was ended for its output


def watch(proc, out_limit, err_limit, clock_limit=None, term_grace=1.0):
    """Reads the outputs of `proc` (started in a session of its own, both
    outputs piped) until both end, or until one passes its limit (in bytes):
    then nothing of standard output is kept. Returns once the program has
    ended or has been signalled to end; the caller reaps it."""
    return _Watch(proc, out_limit, err_limit, clock_limit, term_grace).run()


def signal_group(proc, sig):
    """Signals the process group that `proc` leads (the program and its
    children)."""
    try:
        os.killpg(proc.pid, sig)
    except ProcessLookupError:
        pass


# How often a running program is looked at (has it ended, is its time up),
# and, once it has closed both outputs, how often it is looked at until it
# ends.
_POLL_SECONDS = 0.5
_IDLE_POLL_SECONDS = 0.05
# How long what the program left in the outputs is read once it has ended.
_DRAIN_SECONDS = 2.0
_CHUNK = 1 << 16


class _Output:
    """One output of the program, kept up to `limit` bytes."""

    def __init__(self, name, limit):
        self.name = name
        self.limit = limit
        self.data = bytearray()

    def add(self, data):
        """Keeps `data`; False, keeping nothing, when it passes the limit."""
        if len(self.data) + len(data) > self.limit:
            return False
        self.data += data
        return True


class _Watch:
    def __init__(self, proc, out_limit, err_limit, clock_limit, term_grace):
        self.proc = proc
        self.out = _Output("standard output", out_limit)
        self.err = _Output("standard error", err_limit)
        self.term_grace = term_grace
        self.deadline = None if clock_limit is None else time.monotonic() + clock_limit
        self.kill_at = None
        self.drain_until = None
        self.timed_out = False

    def run(self):
        outputs = {self.proc.stdout.fileno(): self.out, self.proc.stderr.fileno(): self.err}
        with selectors.DefaultSelector() as selector:
            for fd in outputs:
                selector.register(fd, selectors.EVENT_READ)
            while True:
                now = time.monotonic()
                self._act(now)
                if self.drain_until is not None and (not selector.get_map()
                                                     or now >= self.drain_until):
                    break
                for key, _ in selector.select(self._wait(now, bool(selector.get_map()))):
                    data = os.read(key.fd, _CHUNK)
                    if not data:
                        selector.unregister(key.fd)
                    elif not outputs[key.fd].add(data):
                        return self._overflow(outputs[key.fd])
        return Watched(bytes(self.out.data), bytes(self.err.data), self.timed_out, None)

    def _act(self, now):
        """Ends what must end by now."""
        if self.drain_until is None and _has_ended(self.proc):
            signal_group(self.proc, signal.SIGKILL)
            self.drain_until = now + _DRAIN_SECONDS
        elif self.deadline is not None and now >= self.deadline and not self.timed_out:
            self.timed_out = True
            signal_group(self.proc, signal.SIGTERM)
            self.kill_at = now + self.term_grace
        elif self.kill_at is not None and now >= self.kill_at:
            signal_group(self.proc, signal.SIGKILL)
            self.kill_at = None

    def _wait(self, now, reading):
        """How long to wait for output before looking at the program again."""
        times = [_POLL_SECONDS if reading else _IDLE_POLL_SECONDS]
        if self.deadline is not None and not self.timed_out:
            times.append(self.deadline - now)
        times += [t - now for t in (self.kill_at, self.drain_until) if t is not None]
        return max(min(times), 0)

    def _overflow(self, output):
        signal_group(self.proc, signal.SIGKILL)
        why = f"printed more than {output.limit // 2 ** 20} MiB on its {output.name}"
        return Watched(b"", bytes(self.err.data), self.timed_out, why)


def _has_ended(proc):
    """Whether the program has ended, without reaping it: until it is
    reaped, its process group can still be signalled safely."""
    try:
        return os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    except ChildProcessError:
        return True
