"""The one road by which the package writes files: test suites, SUT files,
formulas, the parallel workers' results.

`check_output` refuses, before any work, a path that cannot or must not be
written. `open_output` and `write_formula` then do the write:

- a path ending in '/' names a folder and is refused, whatever is there;
- a path that names one of the process's own descriptors (/dev/stdout,
  /dev/stderr, /dev/fd/N, /proc/self/fd/N) is written through that
  descriptor, as the shell opened it: appended where the shell appends,
  never truncated or replaced;
- a device or a named pipe (/dev/null, a FIFO) is written in place;
- behind a symbolic link the link's target is replaced, so the link stays;
- anything else is written to a temporary file beside the target, which
  takes the target's place by one rename once the write has ended without
  an error: a reader never sees half a file, and a failed or interrupted
  write leaves the old file as it was.
"""
import contextlib
import errno
import fcntl
import functools
import gzip
import os
import pathlib
import re
import secrets
import stat
import sys
from contextlib import contextmanager

from zelkor import cleanup

_PART = ".part"


class OutputError(OSError):
    """A path that is refused as output, or a write to it that failed; its
    text names the option and the path."""

    def __init__(self, text, err_no=None):
        super().__init__(text)
        self.errno = err_no
        self.text = text

    def __str__(self):
        return self.text


def _named(option, path):
    return f"{option} '{path}'" if option else f"'{path}'"


def check_output(path, option=None, inputs=()):
    """Raises `OutputError` unless `path` can be written and is none of the
    files the run reads.

    `inputs` holds (path, what) pairs, such as (the SUT file, "the input
    file"): `path` must not be one of them, also not through a link. The
    file itself is left as it is.
    """
    path = os.fspath(path)
    name = _named(option, path)
    if os.path.isdir(path):
        raise OutputError(f"cannot write {name}: it is a folder", errno.EISDIR)
    _refuse_folder_name(path, name)
    for in_path, what in inputs:
        if _same_file(path, in_path):
            raise OutputError(f"{name} is {what}; it would be overwritten")
    fd = own_descriptor(path)
    if fd is not None:
        _check_descriptor(fd, name)
        return
    target = os.path.realpath(path)
    folder = os.path.dirname(target)
    if not os.path.isdir(folder):
        shown = os.path.dirname(path) if not os.path.islink(path) else folder
        reason = "is not a folder" if os.path.lexists(folder) else "does not exist"
        raise OutputError(f"cannot write {name}: folder '{shown or '.'}' {reason}",
                          errno.ENOTDIR if os.path.lexists(folder) else errno.ENOENT)
    mode = _mode(target, name)
    if mode is not None and not os.access(target, os.W_OK):
        raise OutputError(f"cannot write {name}: permission denied", errno.EACCES)
    if mode is not None and not stat.S_ISREG(mode):
        # Written in place: a pipe must not be opened here (that waits for
        # a reader), so its permission is all that is checked.
        return
    # The file will be written under a temporary name beside it: try that.
    tmp = _tmp_path(target)
    try:
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    except OSError as err:
        raise OutputError(f"cannot write {name}: {err.strerror or err}", err.errno) from None
    os.close(fd)
    os.unlink(tmp)


@contextmanager
def open_output(path, option=None):
    """A text stream whose contents become the file `path` (see the module's
    text for how each kind of path is written). Any failure raises
    `OutputError` and leaves no temporary file."""
    with _output_stream(path, option, compressed=False) as fh:
        yield fh


def write_formula(formula, path, option=None):
    """Writes a zelkor formula as DIMACS to `path`, whole or not at all (a
    name ending in .gz is written compressed)."""
    with _output_stream(path, option, compressed=os.fspath(path).endswith(".gz")) as fh:
        formula.write_dimacs(stream=fh)


def own_descriptor(path):
    """The number of this process's descriptor that `path` names
    (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, or a link to one
    of them), or None.

    Such a path leads to the file the descriptor was opened on, but only the
    descriptor knows how it was opened (appending, or at its current
    offset): the file is never opened anew by its name, which would truncate
    it, nor replaced."""
    path = os.fspath(path)
    if not os.path.isabs(path):
        path = os.path.join(os.getcwd(), path)
    for _ in range(_MAX_LINKS):
        folder, name = os.path.split(path)
        folder = os.path.realpath(folder)
        match = _FD_FOLDER.fullmatch(folder)
        if match and int(match.group(1)) == os.getpid() and name.isdigit():
            return int(name)
        path = os.path.join(folder, name)
        if not os.path.islink(path):
            return None
        path = os.path.join(folder, os.readlink(path))
    return None


# /proc/PID/fd, or a thread's /proc/PID/task/TID/fd, as a resolved folder.
_FD_FOLDER = re.compile(r"/proc/(\d+)(?:/task/\d+)?/fd")
# As the kernel, which follows at most 40 links in one lookup.
_MAX_LINKS = 40


@contextmanager
def _output_stream(path, option, compressed):
    path = os.fspath(path)
    name = _named(option, path)
    _refuse_folder_name(path, name)
    fd = own_descriptor(path)
    if fd is not None:
        with _through_descriptor(fd, name, compressed) as fh:
            yield fh
        return
    target = os.path.realpath(path)
    mode = _mode(target, name)
    if mode is not None and stat.S_ISDIR(mode):
        raise OutputError(f"cannot write {name}: it is a folder", errno.EISDIR)
    if mode is not None and not stat.S_ISREG(mode):
        try:
            with _text_stream(target, compressed) as fh:
                yield fh
        except OSError as err:
            raise _write_error(name, err) from None
        return
    tmp = _tmp_path(target)
    remove_tmp = functools.partial(_remove, tmp)
    try:
        with cleanup.on_sudden_exit(remove_tmp):
            with _text_stream(tmp, compressed) as fh:
                yield fh
            if mode is not None:
                # The new file keeps the permissions of the one it replaces.
                os.chmod(tmp, stat.S_IMODE(mode))
            os.replace(tmp, target)
    except OSError as err:
        raise _write_error(name, err) from None
    finally:
        remove_tmp()


@contextmanager
def _through_descriptor(fd, name, compressed):
    """A stream on a copy of descriptor `fd`: written where the descriptor
    writes, after what this process has already printed there."""
    _flush_python_streams_on(fd)
    try:
        with _text_stream(os.dup(fd), compressed) as fh:
            yield fh
    except OSError as err:
        if isinstance(err, BrokenPipeError) and fd == _STDOUT:
            raise  # standard output closed early: the command's guard ends it quietly
        raise _write_error(name, err) from None


_STDOUT = 1


def _flush_python_streams_on(fd):
    for stream in (sys.stdout, sys.stderr):
        with contextlib.suppress(AttributeError, OSError, ValueError):
            if stream.fileno() == fd:
                stream.flush()


@contextmanager
def _text_stream(file, compressed):
    """A UTF-8 text stream on `file` (a path, or a descriptor that the stream
    then owns), gzip-compressed when asked."""
    if compressed:
        with open(file, "wb") as raw, gzip.open(raw, "wt", encoding="utf-8") as fh:
            yield fh
    else:
        with open(file, "w", encoding="utf-8") as fh:
            yield fh


def _refuse_folder_name(path, name):
    """A path ending in '/' (or in '/.', '/..') names a folder, whatever is
    there now: it is never written as the file before the slash."""
    if os.path.basename(path) in ("", ".", ".."):
        raise OutputError(f"cannot write {name}: it names a folder", errno.EISDIR)


def remove_partial_files(folder):
    """Removes the temporary files of writes that never finished (their
    process was killed) from `folder`."""
    for pattern in (f".*{_PART}", f".*{_PART}.gz"):
        for tmp in pathlib.Path(folder).glob(pattern):
            tmp.unlink(missing_ok=True)



def _check_descriptor(fd, name):
    try:
        flags = fcntl.fcntl(fd, fcntl.F_GETFL)
    except OSError:
        raise OutputError(f"cannot write {name}: descriptor {fd} is not open",
                          errno.EBADF) from None
    if flags & os.O_ACCMODE == os.O_RDONLY:
        raise OutputError(f"cannot write {name}: descriptor {fd} is open for reading only",
                          errno.EBADF)


def _remove(path):
    if os.path.lexists(path):
        os.unlink(path)


def _write_error(name, err):
    if isinstance(err, OutputError):
        return err
    return OutputError(f"cannot write {name}: {err.strerror or err}", err.errno)


def _tmp_path(target):
    """A fresh name beside `target`; a ".gz" ending is kept, so writers that
    pick compression by the name write the same bytes. The name holds the
    target's own name where the folder takes a name that long, and only the
    unique part otherwise (a target name near the limit)."""
    folder, name = os.path.split(target)
    suffix = ".gz" if name.endswith(".gz") else ""
    unique = f"{os.getpid()}-{secrets.token_hex(4)}{_PART}{suffix}"
    tmp = f".{name}.{unique}"
    if len(os.fsencode(tmp)) > _name_max(folder):
        tmp = f".{unique}"
    return os.path.join(folder, tmp)


def _name_max(folder):
    """The longest file name, in bytes, that `folder` takes."""
    try:
        return os.pathconf(folder or ".", "PC_NAME_MAX")
    except (OSError, ValueError):
        return 255


def _mode(path, name):
    """The mode of the file at `path`; None when there is none. A path that
    cannot be looked up (a name too long) is the write's error."""
    try:
        return os.stat(path).st_mode
    except (FileNotFoundError, NotADirectoryError):
        return None
    except OSError as err:
        raise _write_error(name, err) from None


def _same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except (OSError, ValueError):
        return False
