"""The private file on which an outside program reads its instance.

A program run as a black box gets a copy of its instance, never the caller's
own file: whatever it does to the copy (removing it, appending to it) leaves
the caller's file as it was. The copy lies in the memory-backed folder
/dev/shm where that folder can be written (in the system's temporary folder
otherwise, and when /dev/shm is full), is readable by this user alone, and
is removed when the run ends, however it ends. A temporary folder named by
TMPDIR, as every program reads it, takes the copy in place of /dev/shm.
"""

import contextlib
import errno
import functools
import os
import re
import shutil
import tempfile
from contextlib import contextmanager

from . import cleanup

MEMORY_DIR = "/dev/shm/"
PREFIX = "zelkor_wcnf"
FORMULA_SUFFIX = ".wcnf"

# Writes that fail for want of room in the memory folder are made again in
# the temporary folder.
_NO_ROOM = (errno.ENOSPC, errno.EDQUOT)
# The end of a file name that its copy keeps, such as ".wcnf.gz": readers
# that choose by the name read the copy as they would the original. An
# ending longer than any format's is not kept: the copy's name stays within
# the longest name a folder takes.
_SUFFIX = re.compile(r"(?:\.[A-Za-z0-9]{1,16}){1,2}$")


@contextmanager
def private_instance(source):
    """Yields the path of a private file holding `source`: a file's path
    (copied byte for byte) or a formula (written in DIMACS form)."""
    if hasattr(source, "write_dimacs"):
        suffix, write = FORMULA_SUFFIX, functools.partial(_write_formula, source)
    else:
        source = os.fspath(source)
        match = _SUFFIX.search(os.path.basename(source))
        suffix = match.group(0) if match else ""
        write = functools.partial(_copy_file, source)
    folders = _folders()
    for i, folder in enumerate(folders):
        fd, path = tempfile.mkstemp(prefix=PREFIX, suffix=suffix, dir=folder)
        remove = functools.partial(_remove, path)
        with cleanup.on_sudden_exit(remove):
            try:
                write(fd)
            except OSError as err:
                remove()
                if err.errno in _NO_ROOM and i + 1 < len(folders):
                    continue
                raise
            except BaseException:
                remove()
                raise
            try:
                yield path
            finally:
                remove()
        return


def _folders():
    chosen = os.environ.get("TMPDIR")
    if chosen and _usable(chosen):
        return [chosen]
    if _usable(MEMORY_DIR):
        return [MEMORY_DIR, None]  # None: the system's temporary folder
    return [None]


def _usable(folder):
    return os.path.isdir(folder) and os.access(folder, os.W_OK | os.X_OK)


def _write_formula(formula, fd):
    with os.fdopen(fd, "w", encoding="utf-8") as stream:
        formula.write_dimacs(stream=stream)


def _copy_file(source, fd):
    with os.fdopen(fd, "wb") as copy, open(source, "rb") as original:
        shutil.copyfileobj(original, copy, 1 << 20)


def _remove(path):
    with contextlib.suppress(FileNotFoundError):
        os.unlink(path)
