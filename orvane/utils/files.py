"""Writing output files so that an interrupted run leaves no half-written file."""
import os
import pathlib
import secrets
from contextlib import contextmanager

_PART = ".part"


@contextmanager
def replaced_on_success(path):
    """Yields a temporary path beside `path`; once the block ends without an
    error the temporary file takes the place of `path` (one rename), and on
    any error it is removed.

    The temporary name keeps a ".gz" ending of `path`, so writers that pick
    compression by the name write the same bytes.
    """
    path = os.fspath(path)
    folder, name = os.path.split(path)
    suffix = ".gz" if name.endswith(".gz") else ""
    tmp = os.path.join(folder, f".{name}.{os.getpid()}-{secrets.token_hex(4)}{_PART}{suffix}")
    try:
        yield tmp
        os.replace(tmp, path)
    except OSError as err:
        if err.filename == tmp:
            err.filename = path  # name the file the caller asked for
        raise
    finally:
        if os.path.lexists(tmp):
            os.unlink(tmp)


def write_formula(formula, path):
    """Writes a zelkor formula as DIMACS to `path`, whole or not at all."""
    with replaced_on_success(path) as tmp:
        formula.write_dimacs_file(tmp)


def remove_partial_files(folder):
    """Removes the temporary files of writes that never finished (their
    process was killed) from `folder`."""
    for pattern in (f".*{_PART}", f".*{_PART}.gz"):
        for tmp in pathlib.Path(folder).glob(pattern):
            tmp.unlink(missing_ok=True)
