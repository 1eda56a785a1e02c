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
from .instance_file import private_instance
from .running import ParsingInfo
from .watch import signal_group, watch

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

    The outputs are read as they come; each is kept up to a bound
    (`OUTPUT_LIMIT`, and room for a few models on standard output), and a
    program that prints past it is ended at once: a program that prints
    without end never takes this process's memory.

    After `run`: `stdout`, `stderr` (text), `returncode` (None when never
    started), `timed_out`, `overflow` (why the program was ended for its
    output, or None), `wall_time`, and every value named by the parsing
    description, `cost` and `model` always among them. `failure` says, in
    one line, why a run failed.

    Programs run with the folder of this interpreter at the end of their
    search path (see `_program_path`).
    """

    Instance = _Placeholder("{zelkor:instance}")
    Seed = _Placeholder("{zelkor:seed}")
    TERM_GRACE = 1.0
    # Bytes of standard error, and of standard output on top of the room
    # for the models (`MODEL_ROOM` bytes per variable of a MaxSAT instance),
    # that a program may print; past it, it is ended (`overflow`).
    OUTPUT_LIMIT = 16 * 2 ** 20
    MODEL_ROOM = 64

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
        self.overflow = None
        self.instance_removed = False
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
        """Runs the program once on the file `instance` and parses its
        output; returns `cost`."""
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
        out, err = self._execute(command, self._output_limit(num_vars))
        self.wall_time = time.monotonic() - start
        self.stdout = out.decode("utf-8", errors="replace")
        self.stderr = err.decode("utf-8", errors="replace")
        if self.overflow is None:
            self.parsed = self.parsing_info.parse(self.stdout, num_vars)
            self.cost = self.parsed.get("cost")
            self.model = self.parsed.get("model")
        return self.cost

    def run_private(self, source, seed=None):
        """`run` on a private copy of `source`, the path of a file (copied
        byte for byte) or a formula (written in DIMACS form): the program
        can neither change nor remove the caller's file. The copy is
        removed once the program has ended; `instance_removed` tells
        whether the program removed it itself."""
        with private_instance(source) as path:
            cost = self.run(path, seed)
            self.instance_removed = not os.path.lexists(path)
        return cost

    def _output_limit(self, num_vars):
        """How much of its standard output the program may print: room for
        a few models of the instance on top of `OUTPUT_LIMIT`."""
        return self.OUTPUT_LIMIT + self.MODEL_ROOM * (num_vars or 0)

    def _full_command(self, command):
        stdbuf = shutil.which("stdbuf") if self.unbuffer else None
        if stdbuf:
            command = [stdbuf, "-oL", "-eL"] + command
        cpu = 0 if self.max_cpu_time is None else math.ceil(self.max_cpu_time)
        memory = 0 if self.memory_limit is None else int(self.memory_limit * 2 ** 20)
        if cpu or memory:
            command = [sys.executable, "-I", "-S", _LIMITED_EXEC, str(cpu), str(memory)] + command
        return command

    def _execute(self, command, out_limit):
        env = dict(os.environ, PATH=_program_path())
        if self.unbuffer:
            env["PYTHONUNBUFFERED"] = "1"
        proc = subprocess.Popen(self._full_command(command), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=env, start_new_session=True)
        try:
            with cleanup.on_sudden_exit(lambda: signal_group(proc, signal.SIGKILL)), \
                    proc.stdout, proc.stderr:
                watched = watch(proc, out_limit, self.OUTPUT_LIMIT, self.max_clock_time,
                                self.TERM_GRACE)
        finally:
            # However the run ends (by itself, at a limit, an error, Ctrl-C,
            # SIGTERM), nothing of the program outlives it: its whole group
            # ends before the program itself is reaped.
            signal_group(proc, signal.SIGKILL)
            proc.wait()
        self.returncode = proc.returncode
        self.timed_out, self.overflow = watched.timed_out, watched.overflow
        return watched.stdout, watched.stderr

    def limit_reached(self):
        """Whether the program was ended by its clock or CPU-time limit."""
        return self.timed_out or (self.max_cpu_time is not None
                                  and self.returncode in (-signal.SIGXCPU, -signal.SIGKILL))

    def answered(self):
        """Whether the output holds an answer: a model, or a status line."""
        return self.model is not None or self.parsed.get("status") is not None

    def failure(self):
        """Why the run failed, as one line naming the program; None when it
        did not: it ran and either answered, ended with status 0, or was
        stopped by a limit of its own (a program that found nothing in time
        has not failed)."""
        name = f"'{self.arguments[0]}'"
        if self.overflow is not None:
            return f"{name} {self.overflow}; it was ended"
        if (self.returncode is None or self.returncode == 0 or self.limit_reached()
                or self.answered()):
            return None
        if self.returncode < 0:
            how = f"was ended by signal {_signal_name(-self.returncode)}"
        else:
            how = f"exited with status {self.returncode}"
        last = last_line(self.stderr)
        said = f": {last}" if last else " (nothing on its standard error)"
        return f"{name} {how} without an answer{said}"

    def missing_model(self):
        """Why no model was read although the program reported a cost and
        ended by itself (not stopped by a limit); None otherwise."""
        reported = self.parsed.get("reported_cost")
        if (self.model is not None or reported is None or self.timed_out
                or self.returncode is None or self.returncode < 0):
            return None
        return (f"'{self.arguments[0]}' reported cost {reported} but printed no complete model "
                "(a 'v' line); run it so that it prints its model (RC2: rc2.py -vv --vnew)")


# The most of a line of standard error that an error line quotes, and how
# much of the end of standard error is looked at for that line.
_QUOTED_CHARS = 300
_TAIL_CHARS = 1 << 16


def last_line(text):
    """The last non-blank line of `text`, printable and not too long for an
    error line; "" when there is none."""
    for line in reversed((text or "")[-_TAIL_CHARS:].splitlines()):
        line = "".join(ch if ch.isprintable() else "?" for ch in line.strip()[:_QUOTED_CHARS + 1])
        if line:
            return line if len(line) <= _QUOTED_CHARS else line[:_QUOTED_CHARS] + "..."
    return ""


def _signal_name(signum):
    try:
        return f"{signum} ({signal.Signals(signum).name})"
    except ValueError:
        return str(signum)


def _program_path():
    """The search path of the programs that run as black boxes: the
    caller's, with the folder of the running interpreter at its end, so that
    the programs installed beside this package (in its virtual environment)
    are found also when that environment is not activated."""
    path = os.environ.get("PATH", os.defpath)
    folder = os.path.dirname(sys.executable) if sys.executable else ""
    if folder and folder not in path.split(os.pathsep):
        path = f"{path}{os.pathsep}{folder}" if path else folder
    return path


def _resolve(program):
    """The path of the program, or FileNotFoundError before anything starts."""
    if os.sep in program:
        path = program
    else:
        path = shutil.which(program, path=_program_path())
    if path is None or not os.path.isfile(path) or not os.access(path, os.X_OK):
        raise FileNotFoundError(f"no executable program {program!r}")
    return os.path.abspath(path)
