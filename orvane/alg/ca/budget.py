"""Progress lines and the time budget shared by the upper-bound algorithms."""

import time


def say(*items):
    """One protocol line on standard output, flushed at once."""
    print(*items, flush=True)


def solving_budget(start, timeout, lb, ub, what):
    """Prints the bounds and the budget left for solving: `timeout` less the
    encoding time since `start` (whole seconds, plus one) less 2 seconds."""
    say("c LB", lb)
    say("c UB", ub)
    elapsed_time = int(time.time() - start) + 1
    say(f"c Elapsed time: {elapsed_time}s")
    timeout = timeout - elapsed_time - 2
    say(f"c Executing {what} with {timeout}s out of {timeout}s")
    return timeout
