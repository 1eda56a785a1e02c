"""What must not outlive a process that ends at once.

A program that ends without unwinding its stack (`os._exit`, as the command
line does on Ctrl-C and SIGTERM, so that it answers within a moment however
much it holds) calls `run_all` first. Code that starts something the process
must not leave behind (a child process, a temporary file) registers how to
undo it for as long as it exists:

    with on_sudden_exit(lambda: os.unlink(path)):
        ...   # the file exists here

The normal ways out (return, exception) are the caller's own to handle.
"""

import contextlib
import itertools
import os
import threading

_actions = {}
_lock = threading.RLock()  # a signal handler may run inside a block of the main thread
_keys = itertools.count()


@contextlib.contextmanager
def on_sudden_exit(action):
    """Registers `action` (no arguments) for the time of the block."""
    key = next(_keys)
    with _lock:
        _actions[key] = action
    try:
        yield
    finally:
        with _lock:
            _actions.pop(key, None)


def run_all():
    """Runs every registered action once, the newest first; an action that
    fails does not keep the others from running."""
    with _lock:
        actions = list(_actions.values())
        _actions.clear()
    for action in reversed(actions):
        try:
            action()
        except Exception:  # noqa: BLE001 - the process ends right after
            pass


def _reset_in_child():
    # A forked child starts with nothing to undo (its copies of the actions
    # are the parent's), and with a lock that no thread of it holds.
    global _lock
    _lock = threading.RLock()
    _actions.clear()


os.register_at_fork(after_in_child=_reset_in_child)
