"""Small helpers shared by the VUDEV-its modules."""
import os
import sys
import threading
import time

import psutil

# One binomial count for the whole package: exact integers at any size.
from orvane.sut.sut import nCr
# One no-op for quiet runs, shared with the MaxSAT solvers.
from orvane.enc.linear import sink
# How a command ends when its standard output is closed.
from orvane.cli import guard


def core_pairs(core, pairs, assumptions):
    """The (parameter, value) pairs that the core of an unsatisfiable solve
    names: those of ``pairs`` whose literals, ``assumptions`` in the same
    order, are in ``core``.

    Two parameters may stand on one variable (`c A: 1, -1` and `c B: -1, 1`
    in a native model), so a literal is not one pair: it names each assumed
    pair that has it, and never a pair that was not assumed. The pairs are
    then values of distinct parameters, as many as the partial test holds.
    """
    in_core = set(core)
    return [(p, v) for (p, v), lit in zip(pairs, assumptions) if lit in in_core]


def print_mem():
    """Prints the resident memory of this process, in MiB, as a comment line."""
    rss = psutil.Process(os.getpid()).memory_info().rss
    print("c Memory consumption (MB):", rss / 1048576, flush=True)


class _ThisThreadOnly:
    """Standard output that keeps the writes of one thread and drops the rest."""

    def __init__(self, stream, thread):
        self._stream = stream
        self._thread = thread

    def write(self, text):
        if threading.current_thread() is self._thread:
            return self._stream.write(text)
        return len(text)

    def flush(self):
        if threading.current_thread() is self._thread:
            self._stream.flush()

    def __getattr__(self, name):
        return getattr(self._stream, name)


def silence_other_threads():
    """From now on only the calling thread writes to standard output.

    Called by a time-limit callback before it prints the suite cut short: the
    building thread goes on printing progress lines meanwhile, which would
    otherwise fall between the suite's lines. A line that thread had begun is
    given a moment to end, and the callback's output starts on a line of its own.
    """
    stream = sys.stdout
    sys.stdout = _ThisThreadOnly(stream, threading.current_thread())
    time.sleep(0.05)
    stream.write("\n")
    stream.flush()


class TimeLimit:
    """The time limit of a run, as a context around the building.

    When `seconds` pass before the run leaves the context, the suite built so
    far (`take_suite()`) is printed and handed to `on_time_limit`, and the
    process ends; unless the run had called `all_covered` by then, the output
    ends with a line saying that the suite is incomplete. Leaving the context,
    on any road, and the expiry exclude each other through `lock`: once the
    run has ended the expiry does nothing. `seconds` None means no limit.
    """

    INCOMPLETE = ("c Test suite incomplete: the time limit was reached before every tuple "
                  "was covered")

    def __init__(self, seconds, lock, sut_model, take_suite, on_time_limit=None):
        self._lock = lock
        self._sut_model = sut_model
        self._take_suite = take_suite
        self._on_time_limit = on_time_limit
        self._ended = False
        self._covered = False
        self._timer = None
        if seconds is not None:
            self._timer = threading.Timer(seconds, self._expire)
            self._timer.daemon = True

    def __enter__(self):
        if self._timer is not None:
            self._timer.start()
        return self

    def all_covered(self):
        """Tells that every tuple is covered or known forbidden: every suite
        taken from now on is complete (a refinement keeps what it covers)."""
        self._covered = True

    def __exit__(self, *exc_info):
        with self._lock:
            self._ended = True
        if self._timer is not None:
            self._timer.cancel()
        return False

    def _expire(self):
        with self._lock:
            if self._ended:
                return
            status = 0
            stdout = _StdoutOnce()
            try:
                stdout.write(silence_other_threads)
                stdout.write(lambda: print("c Time limit reached. Print current test suite "
                                           "and exit.", flush=True))
                # Read before the suite is taken: a suite taken later holds
                # at least what the run had covered then.
                covered = self._covered
                test_suite = self._take_suite()
                stdout.write(lambda: self._sut_model.print_test_suite(test_suite,
                                                                      fh=sys.stdout))
                # Written also when standard output is closed: the suite may
                # still have a file to go to.
                if self._on_time_limit is not None:
                    self._on_time_limit(test_suite)
                if not covered:
                    stdout.write(lambda: print(self.INCOMPLETE, flush=True))
                if stdout.closed or getattr(sys.stdout, "closed_early", False):
                    status = guard.EXIT_BROKEN_PIPE
            except SystemExit as err:
                # The callback has said why in its own line.
                status = err.code if isinstance(err.code, int) else 1
            except BaseException as err:  # the process ends here whatever happens
                status = 1  # also when standard error cannot take the line
                guard.error_line(f"writing the suite at the time limit failed: {err}")
            finally:
                # Ends the whole process, whatever the building thread does.
                stdout.write(lambda: None)
                sys.stderr.flush()
                os._exit(status)


class _StdoutOnce:
    """Writes to standard output until it turns out closed (`| head`); from
    then on every write goes nowhere, and `closed` says so."""

    def __init__(self):
        self.closed = False

    def write(self, write):
        """Runs `write` (which prints), then flushes standard output."""
        if self.closed:
            return
        try:
            write()
            sys.stdout.flush()
        except BrokenPipeError:
            self.closed = True
            guard.silence_fd(1)
