"""The one road by which the package writes files: test suites, SUT files,
formulas, the parallel workers' results.

`check_output` refuses, before any work, a path that cannot or must not be
written. `output_path` then does the write:

- a device or a named pipe (/dev/null, a FIFO) is written in place;
- behind a symbolic link the link's target is replaced, so the link stays;
- anything else is written to a temporary file beside the target, which
  takes the target's place by one rename once the write has ended without
  an error: a reader never sees half a file, and a failed or interrupted
  write leaves the old file as it was.
"""
import errno
import functools
import os
import pathlib
import secrets
import stat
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
    for in_path, what in inputs:
        if _same_file(path, in_path):
            raise OutputError(f"{name} is {what}; it would be overwritten")
    target = os.path.realpath(path)
    folder = os.path.dirname(target)
    if not os.path.isdir(folder):
        shown = os.path.dirname(path) if not os.path.islink(path) else folder
        reason = "is not a folder" if os.path.lexists(folder) else "does not exist"
        raise OutputError(f"cannot write {name}: folder '{shown or '.'}' {reason}",
                          errno.ENOTDIR if os.path.lexists(folder) else errno.ENOENT)
    mode = _mode(target)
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
def output_path(path, option=None):
    """Yields the path to write the contents of `path` to (itself for a
    device or a pipe, else a temporary file beside the target); once the
    block ends without an error, the temporary file takes the target's
    place. Any failure raises `OutputError` and leaves no temporary file.
    """
    path = os.fspath(path)
    name = _named(option, path)
    target = os.path.realpath(path)
    mode = _mode(target)
    if mode is not None and stat.S_ISDIR(mode):
        raise OutputError(f"cannot write {name}: it is a folder", errno.EISDIR)
    if mode is not None and not stat.S_ISREG(mode):
        try:
            yield target
        except OSError as err:
            raise _write_error(name, err) from None
        return
    tmp = _tmp_path(target)
    remove_tmp = functools.partial(_remove, tmp)
    try:
        with cleanup.on_sudden_exit(remove_tmp):
            yield tmp
            if mode is not None:
                # The new file keeps the permissions of the one it replaces.
                os.chmod(tmp, stat.S_IMODE(mode))
            os.replace(tmp, target)
    except OSError as err:
        raise _write_error(name, err) from None
    finally:
        remove_tmp()


@contextmanager
def open_output(path, option=None):
    """A text stream whose contents become the file `path` (see
    `output_path`)."""
    with output_path(path, option) as real_path:
        with open(real_path, "w") as fh:
            yield fh


def write_formula(formula, path, option=None):
    """Writes a zelkor formula as DIMACS to `path`, whole or not at all (a
    name ending in .gz is written compressed)."""
    with output_path(path, option) as real_path:
        formula.write_dimacs_file(real_path)


def remove_partial_files(folder):
    """Removes the temporary files of writes that never finished (their
    process was killed) from `folder`."""
    for pattern in (f".*{_PART}", f".*{_PART}.gz"):
        for tmp in pathlib.Path(folder).glob(pattern):
            tmp.unlink(missing_ok=True)



def _remove(path):
    if os.path.lexists(path):
        os.unlink(path)


def _write_error(name, err):
    if isinstance(err, OutputError):
        return err
    return OutputError(f"cannot write {name}: {err.strerror or err}", err.errno)


def _tmp_path(target):
    """A fresh name beside `target`; a ".gz" ending is kept, so writers that
    pick compression by the name write the same bytes."""
    folder, name = os.path.split(target)
    suffix = ".gz" if name.endswith(".gz") else ""
    return os.path.join(folder, f".{name}.{os.getpid()}-{secrets.token_hex(4)}{_PART}{suffix}")


def _mode(path):
    try:
        return os.stat(path).st_mode
    except (FileNotFoundError, NotADirectoryError):
        return None


def _same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except (OSError, ValueError):
        return False
