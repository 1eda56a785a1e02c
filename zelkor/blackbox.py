"""Running a solver executable as a black box and reading its answer."""

import math
import os
import shutil
import signal
import subprocess
import sys
import time

from . import cleanup
from .formulas.loaders import read_num_vars
from .running import ParsingInfo

_LIMITED_EXEC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_limited_exec.py")


class _Placeholder(str):
    """A marker in an argument list that `run` replaces by a value."""

    def __repr__(self):
        return f"<placeholder {str(self)}>"


class SystemBlackBox:
    """Runs `arguments` (a list; never through a shell) on an instance.

    In each argument, `SystemBlackBox.Instance` stands for the instance path
    and `SystemBlackBox.Seed` for the seed given to `run`. Limits:
    `max_cpu_time` (seconds of CPU time, set with setrlimit in the child),
    `max_clock_time` (seconds of wall-clock time; the child's process group
    then gets SIGTERM and, `TERM_GRACE` seconds later, SIGKILL) and
    `memory_limit` (megabytes of address space). A limit of zero or less
    allows no time (or memory) at all: the program is not started.
    `runsolver` (a flag) asks for the limits to be enforced, which this
    runner always does; `unbuffer` makes the program's output line
    buffered where the platform allows it, so a killed program loses less.

    After `run`: `stdout`, `stderr` (text), `returncode` (None when never
    started), `timed_out`, `wall_time`, and every value named by the
    parsing description, `cost` and `model` always among them.
    """

    Instance = _Placeholder("{zelkor:instance}")
    Seed = _Placeholder("{zelkor:seed}")
    TERM_GRACE = 1.0

    def __init__(self, arguments, runsolver=None, unbuffer=False, memory_limit=None,
                 max_cpu_time=None, max_clock_time=None, parsing_info=None):
        if isinstance(arguments, (str, bytes)):
            raise TypeError("arguments must be a list of arguments, not one string")
        self.arguments = [os.fspath(a) for a in arguments]
        if not self.arguments:
            raise ValueError("empty argument list")
        if runsolver not in (None, True, False):
            raise TypeError("runsolver is a flag: the limits are enforced by this runner")
        self.runsolver = bool(runsolver)
        self.unbuffer = bool(unbuffer)
        self.memory_limit = memory_limit
        self.max_cpu_time = max_cpu_time
        self.max_clock_time = max_clock_time
        self.parsing_info = parsing_info if parsing_info is not None else ParsingInfo()
        self._reset()

    def _reset(self):
        self.stdout = None
        self.stderr = None
        self.returncode = None
        self.timed_out = False
        self.wall_time = 0.0
        self.parsed = dict.fromkeys(self.parsing_info.names())
        self.cost = None
        self.model = None

    def __getattr__(self, name):
        parsed = self.__dict__.get("parsed")
        if parsed is not None and name in parsed:
            return parsed[name]
        raise AttributeError(name)

    def command(self, instance, seed=None):
        """The argument list with the placeholders filled in."""
        instance = os.fspath(instance)
        command = []
        for arg in self.arguments:
            if self.Seed in arg:
                if seed is None:
                    raise ValueError("the command needs a seed, but none was given")
                arg = arg.replace(self.Seed, str(int(seed)))
            command.append(arg.replace(self.Instance, instance))
        return command

    def run(self, instance, seed=None):
        """Runs the program once and parses its output; returns `cost`."""
        self._reset()
        command = self.command(instance, seed)
        if any(limit is not None and limit <= 0 for limit in
               (self.max_cpu_time, self.max_clock_time, self.memory_limit)):
            self.stdout, self.stderr, self.timed_out = "", "", True
            return self.cost
        command[0] = _resolve(command[0])
        num_vars = None
        if self.parsing_info.output_format == "maxsat":
            num_vars = read_num_vars(instance)
        start = time.monotonic()
        out, err = self._execute(command)
        self.wall_time = time.monotonic() - start
        self.stdout = out.decode("utf-8", errors="replace")
        self.stderr = err.decode("utf-8", errors="replace")
        self.parsed = self.parsing_info.parse(self.stdout, num_vars)
        self.cost = self.parsed.get("cost")
        self.model = self.parsed.get("model")
        return self.cost

    def _full_command(self, command):
        stdbuf = shutil.which("stdbuf") if self.unbuffer else None
        if stdbuf:
            command = [stdbuf, "-oL", "-eL"] + command
        cpu = 0 if self.max_cpu_time is None else math.ceil(self.max_cpu_time)
        memory = 0 if self.memory_limit is None else int(self.memory_limit * 2 ** 20)
        if cpu or memory:
            command = [sys.executable, "-I", "-S", _LIMITED_EXEC, str(cpu), str(memory)] + command
        return command

    def _execute(self, command):
        env = dict(os.environ)
        if self.unbuffer:
            env["PYTHONUNBUFFERED"] = "1"
        proc = subprocess.Popen(self._full_command(command), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=env, start_new_session=True)
        try:
            with cleanup.on_sudden_exit(lambda: _signal_group(proc, signal.SIGKILL)):
                out, err = self._wait(proc)
        except BaseException:
            # Interrupted (Ctrl-C, SIGTERM, an error): nothing of the
            # program may outlive the caller.
            _signal_group(proc, signal.SIGKILL)
            proc.wait()
            raise
        self.returncode = proc.returncode
        return out, err

    def _wait(self, proc):
        """The program's whole output, once it has ended. Past the clock
        limit its process group gets SIGTERM, then SIGKILL; once the program
        itself has ended, whatever it left running in its group is ended
        too (a child of its own would otherwise hold the output open)."""
        deadline = None if self.max_clock_time is None else time.monotonic() + self.max_clock_time
        while True:
            step = _POLL_SECONDS if deadline is None else min(
                _POLL_SECONDS, max(deadline - time.monotonic(), 0))
            try:
                return proc.communicate(timeout=step)
            except subprocess.TimeoutExpired:
                pass
            if proc.poll() is not None:
                _signal_group(proc, signal.SIGKILL)
                return proc.communicate()
            if deadline is not None and time.monotonic() >= deadline:
                self.timed_out = True
                _signal_group(proc, signal.SIGTERM)
                try:
                    return proc.communicate(timeout=self.TERM_GRACE)
                except subprocess.TimeoutExpired:
                    _signal_group(proc, signal.SIGKILL)
                    return proc.communicate()

    def missing_model(self):
        """Why no model was read although the program reported a cost and
        ended by itself (not stopped by a limit); None otherwise."""
        reported = self.parsed.get("reported_cost")
        if (self.model is not None or reported is None or self.timed_out
                or self.returncode is None or self.returncode < 0):
            return None
        return (f"'{self.arguments[0]}' reported cost {reported} but printed no complete model "
                "(a 'v' line); run it so that it prints its model (RC2: rc2.py -vv --vnew)")


# How often a running program is looked at (has it ended, is its time up).
_POLL_SECONDS = 0.5


def _resolve(program):
    """The path of the program, or FileNotFoundError before anything starts."""
    if os.sep in program:
        path = program
    else:
        path = shutil.which(program)
    if path is None or not os.path.isfile(path) or not os.access(path, os.X_OK):
        raise FileNotFoundError(f"no executable program {program!r}")
    return os.path.abspath(path)


def _signal_group(proc, sig):
    """Signals the process group that `proc` leads (the child and its children)."""
    try:
        os.killpg(proc.pid, sig)
    except ProcessLookupError:
        pass
