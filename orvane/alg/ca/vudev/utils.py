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
