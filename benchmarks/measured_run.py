"""One command run as a benchmark measures it: pinned to one core, in a
session of its own, optionally under an address-space ceiling and a time
limit, its peak resident memory taken from the kernel's account of the
finished process (and, when asked, from the whole session as last seen, so
that worker processes count too)."""
import os
import resource
import subprocess
import tempfile
import time
from collections import namedtuple

import psutil

GIB = 2 ** 30

Measured = namedtuple("Measured", "out err seconds peak status stopped")


def add_run_options(parser, run):
    """The options of measured runs: --time-limit and --ceiling-GB of each
    ``run`` (such as "a hostile run"), and --core."""
    parser.add_argument("--time-limit", type=int, default=120,
                        help=f"seconds after which {run} is stopped")
    parser.add_argument("--ceiling-GB", type=float, default=4.0, dest="ceiling_GB",
                        help=f"address-space limit of {run}")
    parser.add_argument("--core", type=int, default=0, help="CPU core the runs are pinned to")


def session_rss(sid):
    """The resident memory of every process of the session `sid` now."""
    total = 0
    for proc in psutil.process_iter(["pid"]):
        try:
            if os.getsid(proc.pid) == sid:
                total += proc.memory_info().rss
        except (OSError, psutil.Error):
            pass
    return total


def run_measured(cmd, core, cwd, ceiling_GB=None, time_limit=None, stdin=None,
                 whole_session=False):
    """Runs `cmd` and returns its `Measured`: standard output and error (as
    text), wall seconds, peak resident bytes, exit status, and whether the
    time limit stopped it (its whole session is killed then)."""
    def limits():
        os.sched_setaffinity(0, {core})
        if ceiling_GB is not None:
            ceiling = int(ceiling_GB * GIB)
            resource.setrlimit(resource.RLIMIT_AS, (ceiling, ceiling))

    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        start = time.monotonic()
        proc = subprocess.Popen(cmd, cwd=cwd, stdout=out, stderr=err,
                                stdin=subprocess.DEVNULL if stdin is None else stdin,
                                preexec_fn=limits, start_new_session=True)
        stopped = False
        seen = 0
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if whole_session:
                seen = max(seen, session_rss(proc.pid))
            if not stopped and time_limit is not None and time.monotonic() - start > time_limit:
                stopped = True
                os.killpg(proc.pid, 9)
            time.sleep(0.05)
        seconds = time.monotonic() - start
        out.seek(0)
        err.seek(0)
        return Measured(out.read(), err.read(), seconds, max(usage.ru_maxrss * 1024, seen),
                        os.waitstatus_to_exitcode(status), stopped)
