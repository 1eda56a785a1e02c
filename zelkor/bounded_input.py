"""Input files read within bounds that no real input reaches.

Every reader of the packages (SUT models, CNF and WCNF formulas, test-suite
files) takes its text through here, once: a pipe, a process substitution or
a named pipe reads as a file does. A device that never ends (/dev/zero,
/dev/full), a pipe fed without end, or a compressed file that inflates
without end is stopped by `InputError` once a line grows past
`MAX_LINE_CHARS` or the text past `MAX_INPUT_BYTES`; and since a few bytes
of text can become a hundred bytes of memory, each reader counts what it
keeps (`MemoryBudget`: clauses, literals, variables, parameters, cells, at
what each was measured to cost) and stops past `MAX_KEPT_BYTES`, while it
reads.

Text is UTF-8, and a line ends at a line feed, a carriage return followed by
a line feed, or a lone carriage return alike.
"""
import contextlib
import gzip
import io
import os
import stat
import zlib

# The text of one input, after decompression. Far above any model, formula
# or suite that a run can hold in memory once read.
MAX_INPUT_BYTES = 1 << 30
# The characters of one line: a clause of two million literals, a parameter
# of a million values.
MAX_LINE_CHARS = 16 << 20

# The memory that what one reader keeps of one input may take: what a formula,
# a model or a suite costs once read, counted by `MemoryBudget`. Far above
# any real input, and low enough that a reader stopped here stays under 1 GB.
MAX_KEPT_BYTES = 512 << 20

_GZIP_MAGIC = b"\x1f\x8b"
_CHUNK = 1 << 20


def located(reason, fname=None, lineno=None):
    """``reason`` behind the file and line it concerns (either may be unknown)."""
    where = []
    if fname is not None:
        where.append(f"'{fname}'")
    if lineno is not None:
        where.append(f"line {lineno}")
    return ", ".join(where) + ": " + reason if where else reason


class Located(Exception):
    """An error in an input that the user gave: ``reason`` found in ``fname``
    (None for a stream without a name) at line ``lineno`` (None when no line
    is to blame). The message names both before the reason."""

    def __init__(self, reason, fname=None, lineno=None):
        super().__init__(located(reason, fname, lineno))
        self.reason = reason
        self.fname = fname
        self.lineno = lineno

    def in_file(self):
        """The message without the file's name, for a line that names it already."""
        return located(self.reason, None, self.lineno)


class InputError(Located, ValueError):
    """An input that no reader can take: too large, damaged or not UTF-8 text."""


def _too_large(fname):
    return InputError(f"more than {MAX_INPUT_BYTES >> 30} GiB of text, more than any real "
                      "input holds; reading stopped", fname)


def _too_long(fname, lineno):
    return InputError(f"a line longer than {MAX_LINE_CHARS >> 20} MiB, longer than "
                      "any real input has; reading stopped", fname, lineno)


class MemoryBudget:
    """The memory that a reader keeps of one input, counted as it reads:
    each item it keeps is charged at what such an item was measured to cost
    (the reader's own figures), and a charge past `MAX_KEPT_BYTES` raises
    `InputError`, which says what the reader had kept."""

    def __init__(self, fname=None):
        self.fname = fname
        self.used = 0

    def charge(self, nbytes, lineno, what):
        """Counts ``nbytes`` more, kept at line ``lineno``; ``what`` (called
        only for the error) tells what is kept in all, such as "3 clauses"."""
        self.used += nbytes
        if self.used > MAX_KEPT_BYTES:
            raise self.error(what(), lineno)

    def error(self, what, lineno):
        """The error for ``what`` (a text), more than the budget holds."""
        return InputError(f"{what} take more than {MAX_KEPT_BYTES >> 20} MiB of memory, "
                          "more than any real input needs; reading stopped",
                          self.fname, lineno)


def _refuse_large_file(fh, fname):
    """Refuses a plain file that is larger than the bound before reading it."""
    info = os.fstat(fh.fileno())
    if stat.S_ISREG(info.st_mode) and info.st_size > MAX_INPUT_BYTES:
        raise _too_large(fname)


@contextlib.contextmanager
def _open_guarded(path, compressed, cost=None):
    """A binary stream of the file's content (inflated, with ``compressed``,
    when it is gzip data) that raises `InputError` as soon as the content
    passes a bound (see `read_bytes` for ``cost``)."""
    fname = str(path)
    with open(fname, "rb") as raw:
        source = raw
        if compressed and raw.peek(2)[:2] == _GZIP_MAGIC:
            source = gzip.GzipFile(fileobj=raw, mode="rb")
        else:
            _refuse_large_file(raw, fname)
        with source, io.BufferedReader(_Guard(source, fname, cost), _CHUNK) as guarded:
            yield guarded


class _Guard(io.RawIOBase):
    """Passes on the bytes of ``source`` while they stay within the bounds."""

    def __init__(self, source, fname, cost=None):
        super().__init__()
        self._source = source
        self._fname = fname
        self._total = 0
        self._lines = _LineCounter(fname)
        self._cost = cost
        self._budget = MemoryBudget(fname)

    def readable(self):
        return True

    def readinto(self, buf):
        try:
            # At most a chunk at a time: the line counter sees every long line.
            n = self._source.readinto(memoryview(buf)[:_CHUNK])
        except (EOFError, gzip.BadGzipFile, zlib.error) as exc:
            raise InputError(f"damaged compressed data ({exc})", self._fname,
                             self._lines.lineno) from None
        if n:
            self._total += n
            if self._total > MAX_INPUT_BYTES:
                raise _too_large(self._fname)
            chunk = bytes(buf[:n])
            self._lines.feed(chunk)
            if self._cost is not None:
                self._budget.charge(self._cost.of(chunk), self._lines.lineno, self._cost.kept)
        return n


class _LineCounter:
    """Follows the line breaks of a text read in chunks (each shorter than
    a long line) and refuses a line longer than `MAX_LINE_CHARS` bytes."""

    def __init__(self, fname):
        self.fname = fname
        self.lineno = 1
        self.run = 0  # bytes of the current line so far
        self.after_cr = False

    def feed(self, chunk):
        first = min((i for i in (chunk.find(b"\n"), chunk.find(b"\r")) if i >= 0),
                    default=len(chunk))
        self.run += first
        if self.run > MAX_LINE_CHARS:
            raise _too_long(self.fname, self.lineno)
        if first == len(chunk):
            self.after_cr = False
            return
        last = chunk.rfind(b"\n")
        breaks = chunk.count(b"\n")
        if b"\r" in chunk:
            breaks += chunk.count(b"\r") - chunk.count(b"\r\n")
            last = max(last, chunk.rfind(b"\r"))
        if self.after_cr and chunk.startswith(b"\n"):
            breaks -= 1  # a CR LF split between two chunks
        self.lineno += breaks
        self.run = len(chunk) - 1 - last
        self.after_cr = chunk.endswith(b"\r")


@contextlib.contextmanager
def open_lines(path, compressed=False, utf8_only=False):
    """(line number from 1, line) for each line of the file at ``path``,
    each ended by "\n" but the last (a context manager). With
    ``compressed``, gzip input is recognised by its content and read
    inflated. With ``utf8_only`` a line that holds bytes of no UTF-8
    character raises `InputError`; without, such a byte reads as U+FFFD."""
    with _open_guarded(path, compressed) as binary, io.TextIOWrapper(
            binary, encoding="utf-8",
            errors="surrogateescape" if utf8_only else "replace") as text:
        text._CHUNK_SIZE = _CHUNK  # fewer, larger reads through the guard
        lines = enumerate(text, start=1)
        yield _checked_utf8(lines, str(path)) if utf8_only else lines


def bounded_lines(stream, fname=None):
    """(line number from 1, line) for each line of the text ``stream`` that
    a caller opened, within the same bounds as a file (``fname``: its name
    in errors, or None)."""
    readline = getattr(stream, "readline", None)
    if readline is None:  # any iterable of lines
        lines = iter(stream)
        readline = lambda limit: next(lines, "")  # noqa: E731
    lineno = 0
    total = 0
    while True:
        lineno += 1
        line = readline(MAX_LINE_CHARS + 1)
        if not line:
            return
        if len(line) > MAX_LINE_CHARS and line[MAX_LINE_CHARS:] != "\n":
            raise _too_long(fname, lineno)
        total += len(line)
        if total > MAX_INPUT_BYTES:
            raise _too_large(fname)
        yield lineno, line


def _checked_utf8(lines, fname):
    for lineno, line in lines:
        if not line.isascii():
            try:
                line.encode("utf-8")
            except UnicodeEncodeError:
                raise InputError("not UTF-8 text", fname, lineno) from None
        yield lineno, line


def read_bytes(path, cost=None):
    """The whole content of the file at ``path``, refused past
    `MAX_INPUT_BYTES`, or at a line longer than `MAX_LINE_CHARS` bytes.

    ``cost``, when given, tells what its reader keeps of the text: its
    method ``of(chunk)`` gives the bytes that a chunk of the text costs once
    read, charged to a `MemoryBudget` as the chunks come, and ``kept()``
    what the chunks so far hold, in words, for the error."""
    with _open_guarded(path, compressed=False, cost=cost) as binary:
        return binary.read()
