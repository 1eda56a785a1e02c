"""How every command of the package ends, whatever happens while it runs.

`run_guarded` runs a command's body and turns what ends it into an exit
status, never a traceback:

- an error of the package or of the system (a bad value, a file that cannot
  be read or written, a kernel's range error, a failed worker, no memory
  left): one line "orvane: error: ..." on standard error, status 1;
- standard output closed early (`| head`, `>&-`, a full device such as
  /dev/full): status 141, quietly;
- Ctrl-C (SIGINT): status 130; SIGTERM: status 143, at once: what must not
  outlive the run (a solver's process group, a pool's workers, temporary
  files; `zelkor.cleanup`) is undone, and the process ends without
  unwinding, which could take long with much in memory. The signal is acted
  on by a watcher thread as soon as the main thread lets the interpreter
  run (a SAT search, a wait), or by the main thread itself at its next step
  (the native kernels look for signals in their long loops).
"""
import contextlib
import errno
import os
import re
import signal
import sys
import threading

from zelkor import cleanup
from zelkor.bounded_input import Located

PROGRAM = "orvane"

EXIT_ERROR = 1
# As shells report a process ended by SIGINT, SIGPIPE or SIGTERM (128 + n).
EXIT_INTERRUPTED = 128 + signal.SIGINT
EXIT_BROKEN_PIPE = 128 + signal.SIGPIPE


class StdoutClosed(BrokenPipeError):
    """Standard output cannot take more lines (closed pipe, closed or full
    file)."""


def error_line(message):
    """Writes the one-line form of an error to standard error."""
    print(f"{PROGRAM}: error: {one_line(message)}", file=sys.stderr, flush=True)


def warn(message):
    """Writes a one-line warning to standard error."""
    print(f"{PROGRAM}: warning: {one_line(message)}", file=sys.stderr, flush=True)


# Line breaks, and the other control characters that a terminal acts on.
_CONTROLS = re.compile("[\x00-\x08\x0a-\x1f\x7f-\x9f\u2028\u2029]")


def one_line(text):
    """``text`` with every line break and control character written as its
    escape (a value name holding a newline, quoted from a file), so that it
    stays one line."""
    return _CONTROLS.sub(lambda m: repr(m.group())[1:-1], str(text))


def fail(message, status=EXIT_ERROR):
    """Ends the command with one "orvane: error:" line and ``status``."""
    error_line(message)
    sys.exit(status)


def run_guarded(body, *args, files_out=False):
    """Runs ``body(*args)``; returns the exit status (0 when it returns).

    ``files_out``: the command writes its result to files, so a closed
    standard output does not stop it: its later lines go nowhere, and it
    ends with status 141 once the files are written.
    """
    stdout = _GuardedStdout(files_out)
    with stdout, _signals_end_run():
        try:
            body(*args)
            # Flushed here, so that a closed pipe is met inside the guard and
            # not at interpreter exit.
            sys.stdout.flush()
        except BrokenPipeError:
            stdout.silence()
            return EXIT_BROKEN_PIPE
        except KeyboardInterrupt:
            _end_line_on_terminal()
            return EXIT_INTERRUPTED
        except Exception as err:  # noqa: BLE001 - every error ends as one line
            error_line(error_text(err))
            return EXIT_ERROR
    return EXIT_BROKEN_PIPE if stdout.closed_early else 0


# Errors whose own text tells the user what went wrong; any other kind is
# named in the line, since it points at a fault of the package.
_PLAIN_ERRORS = (ValueError, OSError, LookupError, AssertionError, RuntimeError,
                 ArithmeticError, MemoryError)


def error_text(err):
    """The text of the "orvane: error:" line for an exception."""
    if isinstance(err, MemoryError) or is_kernel_error(err, "KernMemoryError"):
        return "out of memory"
    if isinstance(err, OSError) and err.strerror and type(err).__str__ is OSError.__str__:
        names = [n for n in (err.filename, err.filename2) if n is not None]
        return ": ".join([*(str(n) for n in names), err.strerror])
    if isinstance(err, KeyError) and len(err.args) == 1:
        text = str(err.args[0])
    else:
        text = str(err)
    text = text or type(err).__name__
    if not isinstance(err, (*_PLAIN_ERRORS, Located)) and not is_kernel_error(err):
        text = f"internal error ({type(err).__name__}): {text}"
    return text


def is_kernel_error(err, name="KernError"):
    """Whether `err` is an error of a native kernel (of kind `name`)."""
    return any(cls.__name__ == name and cls.__module__.startswith("orvane.")
               for cls in type(err).__mro__)


# -- signals ----------------------------------------------------------------------

_ending = threading.Lock()
_ending_thread = None


def _end_now(signum, frame=None):
    """Undoes what must not outlive the run and ends the process with the
    signal's status. Runs once: a caller in another thread waits for the
    end, a second signal in the thread that is ending returns at once.

    Standard output is not flushed: its lines are flushed as they are
    printed, and a flush from this thread could wait for ever on a pipe that
    the main thread is blocked writing to."""
    global _ending_thread
    if _ending_thread == threading.get_ident():
        return
    _ending.acquire()
    _ending_thread = threading.get_ident()
    try:
        if signum == signal.SIGINT:
            _end_line_on_terminal()
        cleanup.run_all()
    finally:
        os._exit(128 + signum)


@contextlib.contextmanager
def _signals_end_run():
    """SIGINT (unless the process was started with it ignored) and SIGTERM
    end the run through `_end_now`, from the main thread's handler or from a
    watcher thread, whichever runs first."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    signums = [signal.SIGTERM]
    if signal.getsignal(signal.SIGINT) is not signal.SIG_IGN:
        signums.append(signal.SIGINT)
    old = {signum: signal.signal(signum, _end_now) for signum in signums}
    read_fd, write_fd = os.pipe()
    os.set_blocking(write_fd, False)
    old_wakeup = signal.set_wakeup_fd(write_fd, warn_on_full_buffer=False)
    watcher = threading.Thread(target=_watch_signals, args=(read_fd, signums), daemon=True,
                               name="orvane-signals")
    watcher.start()
    try:
        yield
    finally:
        signal.set_wakeup_fd(old_wakeup)
        for signum, handler in old.items():
            signal.signal(signum, signal.SIG_DFL if handler is None else handler)
        os.close(write_fd)  # the watcher reads the end and leaves
        watcher.join()


def _watch_signals(read_fd, signums):
    """Ends the run when one of `signums` comes in (the interpreter writes the
    number of every signal it handles to the pipe), also while the main
    thread is busy outside the interpreter, such as in a SAT search."""
    try:
        while True:
            try:
                data = os.read(read_fd, 64)
            except InterruptedError:
                continue
            if not data:
                return
            for signum in signums:
                if signum in data:
                    _end_now(signum)
    finally:
        os.close(read_fd)


def _end_line_on_terminal():
    # "^C" stands at the end of the terminal's line: the shell's prompt
    # goes on the next one.
    with contextlib.suppress(Exception):
        if sys.stderr.isatty():
            print(file=sys.stderr, flush=True)


# -- standard output ------------------------------------------------------------

class _GuardedStdout:
    """Standard output for the time of a command (a context): a failed write
    (closed pipe, closed or full file) raises `StdoutClosed`, or, when the
    command goes on regardless (``keep_going``), sends the rest to
    /dev/null and sets `closed_early`."""

    def __init__(self, keep_going):
        self._keep_going = keep_going
        self._stream = None
        self._saved = None
        self.closed_early = False

    def __enter__(self):
        self._saved = sys.stdout
        stream = sys.stdout
        if stream is None and not _fd_open(1):
            # Started with standard output closed (`>&-`): a pipe without a
            # reader takes its place, so that the first line fails as it
            # does after `| head`, and no file opened later lands on
            # descriptor 1 (native code prints there).
            read_fd, write_fd = os.pipe()
            os.close(read_fd)
            os.dup2(write_fd, 1)
            os.close(write_fd)
            stream = open(1, "w", closefd=False)
        self._stream = stream
        sys.stdout = self
        return self

    def __exit__(self, *exc_info):
        sys.stdout = self._saved
        return False

    def write(self, text):
        try:
            return self._stream.write(text)
        except (OSError, ValueError) as err:
            self._closed(err)
            return len(text)

    def flush(self):
        try:
            self._stream.flush()
        except (OSError, ValueError) as err:
            self._closed(err)

    def _closed(self, err):
        if not self._keep_going:
            raise StdoutClosed(getattr(err, "errno", None) or errno.EPIPE,
                               "standard output is closed") from err
        self.closed_early = True
        self.silence()

    def silence(self):
        """Nothing more can be said on standard output: what is still to
        come, and Python's own flush at exit, go to /dev/null."""
        try:
            fd = self._stream.fileno()
        except (AttributeError, OSError, ValueError):
            return
        silence_fd(fd)

    def __getattr__(self, name):
        return getattr(self._stream, name)


def silence_fd(fd):
    """Points descriptor `fd` at /dev/null: whatever is written there from
    now on, by Python or by native code, goes nowhere."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, fd)
    os.close(devnull)


def _fd_open(fd):
    try:
        os.fstat(fd)
    except OSError:
        return False
    return True
