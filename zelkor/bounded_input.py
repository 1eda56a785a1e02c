"""Input files read within bounds that follow the machine.

Every reader of the packages (SUT models, CNF and WCNF formulas, test-suite
files) takes its text through here, once: a pipe, a process substitution or
a named pipe reads as a file does. Each reader counts what it keeps
(`MemoryBudget`: clauses, literals, variables, parameters, cells, at what
each was measured to cost) and stops, while it reads, once that would take
more than its share of the memory the process may take when reading starts
(`zelkor.free_memory.MemoryRoom`). A device that never ends (/dev/zero,
/dev/full), a pipe fed without end, or a compressed file that inflates
without end is stopped by `InputError` as well: at a line longer than a
reader can hold in that memory, at the memory bound, or once the text read
far outgrows what it keeps (lines that keep nothing: blank lines, comments,
lines of skipped sections).

Text is UTF-8 (a byte-order mark at its start is read over), and a line ends
at a line feed, a carriage return followed by a line feed, or a lone carriage
return alike.
"""
import codecs
import contextlib
import gzip
import io
import re
import zlib

from zelkor import free_memory
from zelkor.free_memory import format_bytes

# A reader keeps at most this share of the memory the process may take when
# reading starts: what runs after reading (a SAT solver loaded with the
# formula, the tests built over the model) takes at least as much again.
READ_SHARE = 2  # one half

# Memory that reading one line takes, in bytes for each byte of the line, at
# most (measured, tracemalloc: its text, its tokens, the values of an ACTS
# parameter line with their tables take up to 52), doubled. The longest line
# a reader takes is the one whose reading takes at most its share.
LINE_COST = 128
# A line this long is read whatever the memory (it takes at most 8 MiB):
# with no memory to spare, the error tells what a line would keep.
MIN_LINE_BYTES = 64 << 10

# What reading text costs, in time: each line as much as this many bytes
# more (measured: 170 to 700 ns a line of the readers of comments and
# blank lines, against about 1.7 ns a byte of a long line).
LINE_BYTES = 256
# Text counted so is read up to this much (a few seconds of lines that keep
# nothing: blank lines, comments, lines of a skipped section), and beyond it
# only while it stays within four times what the reader keeps. A line that
# keeps something (a clause, a declaration, a parameter, a constraint, a
# kept comment) keeps at least half as much as it counts (a one-literal
# clause: 144 bytes for 260), so a real input reads whatever its size, with
# a blank or comment line for each such line at least (two and a half for a
# clause of three literals) besides the allowance; a stream of lines that
# keep nothing ends within seconds.
TEXT_ALLOWANCE = 1 << 30
TEXT_PER_KEPT = 4

_GZIP_MAGIC = b"\x1f\x8b"
_CHUNK = 1 << 20

NOT_UTF8 = "not UTF-8 text"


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


class MemoryBudget:
    """The memory that a reader keeps of one input, counted as it reads,
    and the text it reads for it.

    Each item it keeps is charged at what such an item was measured to
    cost (the reader's own figures); a charge past its share of the memory
    that ``room`` (a `zelkor.free_memory.MemoryRoom`; when None, the memory
    free, or what a control group's memory limit leaves when that is less)
    gives when the budget is made, a line longer
    than `line_bound`, or text far beyond what is kept (see `read`) raises
    `InputError`, which gives the figures."""

    def __init__(self, fname=None, room=None):
        self.fname = fname
        self.room, self.room_words = (room or free_memory.MemoryRoom()).now()
        self.limit = self.room // READ_SHARE
        self.line_bound = max(self.limit // LINE_COST, MIN_LINE_BYTES)
        self.used = 0
        self.text = 0  # bytes of text read
        self.lines = 0  # line ends read
        # Whether a line ended at a carriage return alone (known once
        # `open_lines` has read its text to the end).
        self.cr_line_ends = False

    def charge(self, nbytes, lineno, what):
        """Counts ``nbytes`` more, kept at line ``lineno``; ``what`` (called
        only for the error) tells what is kept in all, such as "3 clauses"."""
        self.used += nbytes
        if self.used > self.limit:
            raise self.error(what(), lineno)

    def error(self, what, lineno):
        """The error for ``what`` (a text), more than the budget holds."""
        return InputError(f"{what} take at least {format_bytes(self.used)} of memory, more "
                          f"than a reader may keep: {self._share()}; reading stopped",
                          self.fname, lineno)

    def read(self, nbytes, nlines, lineno):
        """Counts ``nbytes`` of text holding ``nlines`` line ends, about to be
        handed to the reader at line ``lineno``, once the text counted
        before (which the reader has read and charged for) is checked:
        text that costs more to read than `TEXT_ALLOWANCE` and four times
        what is kept is refused."""
        if self.text + LINE_BYTES * self.lines > TEXT_ALLOWANCE + TEXT_PER_KEPT * self.used:
            raise InputError(
                f"{self.lines} lines ({format_bytes(self.text)}) that keep "
                f"{format_bytes(self.used)} of memory: past {format_bytes(TEXT_ALLOWANCE)} "
                f"of text (each line counted {LINE_BYTES} B longer) a reader reads only four "
                "times what it keeps, and blank lines, comments and skipped lines keep "
                "nothing; reading stopped", self.fname, lineno)
        self.text += nbytes
        self.lines += nlines

    def too_long(self, lineno):
        """The error for a line longer than `line_bound`."""
        return InputError(
            f"a line longer than {format_bytes(self.line_bound)}, the longest a reader "
            f"can take (reading it takes up to {LINE_COST} bytes of memory a byte) in "
            f"{self._share()}; reading stopped", self.fname, lineno)

    def _share(self):
        return f"half of the {format_bytes(self.room)} {self.room_words}"


@contextlib.contextmanager
def _open_guarded(path, compressed, budget, cost=None):
    """A binary stream of the file's content (inflated, with ``compressed``,
    when it is gzip data) that raises `InputError` as soon as the content
    passes a bound of ``budget`` (see `read_bytes` for ``cost``)."""
    fname = str(path)
    with open(fname, "rb") as raw:
        source = raw
        if compressed and raw.peek(2)[:2] == _GZIP_MAGIC:
            source = gzip.GzipFile(fileobj=raw, mode="rb")
        with source, io.BufferedReader(_Guard(source, fname, budget, cost), _CHUNK) as guarded:
            yield guarded


class _Guard(io.RawIOBase):
    """Passes on the bytes of ``source`` while they stay within the bounds."""

    def __init__(self, source, fname, budget, cost=None):
        super().__init__()
        self._source = source
        # Gzip data a stream at a time at most: what follows the end of the
        # last stream is then met in a call of its own, after the lines
        # before it are counted.
        self._readinto = (source.readinto1 if isinstance(source, gzip.GzipFile)
                          else source.readinto)
        self._fname = fname
        self._lines = _LineCounter(budget)
        self._cost = cost
        self._budget = budget

    def readable(self):
        return True

    def readinto(self, buf):
        try:
            # At most a chunk at a time: the line counter sees every long line.
            n = self._readinto(memoryview(buf)[:_CHUNK])
        except (EOFError, gzip.BadGzipFile, zlib.error) as exc:
            raise self._damaged(exc) from None
        if n:
            chunk = bytes(buf[:n])
            before = self._lines.lineno
            self._lines.feed(chunk)
            lineno = self._lines.lineno
            self._budget.read(n, lineno - before, before)
            if self._cost is not None:
                self._budget.charge(self._cost.of(chunk), lineno, self._cost.kept)
        return n

    def _damaged(self, exc):
        """The error for compressed data that cannot be read: ``exc``."""
        # The data begins with a gzip header, so only bytes after the end
        # of a stream can be no gzip data at all.
        if str(exc).startswith("Not a gzipped file"):
            last = self._lines.last_line()
            return InputError("trailing data after the end of the gzip stream, "
                              + (f"whose text ends at line {last}" if last else
                                 "whose text is empty"), self._fname)
        return InputError(f"damaged compressed data ({exc})", self._fname, self._lines.lineno)


class _LineCounter:
    """Follows the line breaks of a text read in chunks and refuses a line
    longer than the budget's line bound."""

    def __init__(self, budget):
        self.budget = budget
        self.lineno = 1
        self.run = 0  # bytes of the current line so far
        self.after_cr = False

    def feed(self, chunk):
        has_cr = b"\r" in chunk
        past = _past_bound(chunk, -self.run, self.budget.line_bound, has_cr)
        if past is not None:
            raise self.budget.too_long(self.lineno + _breaks(chunk[:past], self.after_cr, has_cr))
        last = chunk.rfind(b"\n")
        if has_cr:
            last = max(last, chunk.rfind(b"\r"))
        if last < 0:
            self.run += len(chunk)
            self.after_cr = False
            return
        self.lineno += _breaks(chunk, self.after_cr, has_cr)
        self.run = len(chunk) - 1 - last
        self.after_cr = chunk.endswith(b"\r")

    def last_line(self):
        """The number of the last line fed, 0 for none: the line in progress,
        or the one before it while it has no byte yet."""
        return self.lineno if self.run else self.lineno - 1


def _breaks(data, after_cr, has_cr):
    """The line ends in ``data`` (``after_cr``: what came before ended with
    a carriage return; ``has_cr``: ``data`` holds one)."""
    breaks = data.count(b"\n")
    if has_cr:
        breaks += data.count(b"\r") - data.count(b"\r\n")
    if after_cr and data.startswith(b"\n"):
        breaks -= 1  # a CR LF split between two chunks
    return breaks


def _past_bound(data, start, bound, has_cr):
    """Where in ``data`` the first line longer than ``bound`` bytes (its line
    end not counted) starts (0 for one that started before ``data``), or
    None. The line at ``start`` began ``-start`` bytes before ``data``.

    Each step looks back from ``bound`` + 1 bytes past a line's start for
    the last line break: none, and that line is too long; else the next
    step starts after it. A step passes at least one line, and two steps a
    bound's length, so a chunk of long lines takes few steps, and text
    shorter than the bound none."""
    while len(data) - start > bound:
        end = start + bound + 1
        first = max(start, 0)
        found = data.rfind(b"\n", first, end)
        if has_cr:
            found = max(found, data.rfind(b"\r", first, end))
        if found < 0:
            return first
        start = found + 1
    return None


@contextlib.contextmanager
def open_lines(path, compressed=False, utf8_only=False, budget=None, escaped=False):
    """(line number from 1, line) for each line of the file at ``path``,
    each ended by "\n" but the last (a context manager), read within the
    bounds of ``budget`` (a `MemoryBudget` of its reader, or a new one).
    With ``compressed``, gzip input is recognised by its content and read
    inflated. A byte-order mark at the start of the text is read over. Once
    the lines are read to the end, ``budget.cr_line_ends`` tells whether one
    ended at a carriage return alone. With
    ``utf8_only`` a line that holds bytes of no UTF-8 character raises
    `InputError` (`not_utf8`); with ``escaped`` such bytes read as
    surrogate escapes, for the caller to refuse where it must
    (`refuse_non_utf8`); without either, such a byte reads as U+FFFD."""
    if budget is None:
        budget = MemoryBudget(str(path))
    errors = "surrogateescape" if utf8_only or escaped else "replace"
    with _open_guarded(path, compressed, budget) as binary, io.TextIOWrapper(
            binary, encoding="utf-8-sig", errors=errors) as text:
        text._CHUNK_SIZE = _CHUNK  # fewer, larger reads through the guard
        lines = enumerate(text, start=1)
        yield _checked_utf8(lines, str(path)) if utf8_only else lines
        ends = text.newlines  # the kinds of line end read: None, one or a tuple
        budget.cr_line_ends = "\r" in (ends if isinstance(ends, tuple) else (ends,))


def bounded_lines(stream, fname=None, budget=None):
    """(line number from 1, line) for each line of the text ``stream`` that
    a caller opened, within the same bounds as a file (``fname``: its name
    in errors, or None; ``budget`` as for `open_lines`)."""
    if budget is None:
        budget = MemoryBudget(fname)
    readline = getattr(stream, "readline", None)
    if readline is None:  # any iterable of lines
        lines = iter(stream)
        readline = lambda limit: next(lines, "")  # noqa: E731
    lineno = 0
    bound = budget.line_bound
    while True:
        lineno += 1
        line = readline(bound + 2)  # a line that fits comes whole, with its CR LF
        if not line:
            return
        # Measured as a file's line is, in bytes of UTF-8 (each character
        # that has none, such as an escaped byte, counted as one); a line
        # of at most a quarter of the bound in characters fits.
        if len(line) > bound // 4 and _past_bound(line.encode("utf-8", "replace"), 0, bound,
                                                  "\r" in line) is not None:
            raise budget.too_long(lineno)
        budget.read(len(line), 1, lineno)
        yield lineno, line


def refuse_non_utf8(line, fname, lineno):
    """Raises `InputError` when ``line`` (read with surrogate escapes) holds
    bytes of no UTF-8 character (see `not_utf8`)."""
    if not line.isascii():
        try:
            line.encode("utf-8")
        except UnicodeEncodeError:
            raise not_utf8(line, fname, lineno) from None


def not_utf8(line, fname, lineno):
    """The error for line ``lineno`` of the file ``fname``, ``line`` (read
    with surrogate escapes), which holds bytes of no UTF-8 character: a
    first line that `looks_wide` is named UTF-16 or UTF-32 text (such text
    with its byte-order mark, whose bytes are none of UTF-8)."""
    wide = lineno == 1 and looks_wide(line)
    return InputError(NOT_UTF8_WIDE if wide else NOT_UTF8, fname, lineno)


def utf8_text(data, fname=None):
    """The text of ``data``, the bytes of a whole file ``fname``; `InputError`
    for bytes of no UTF-8 text: at line 1 when its first line (without its
    line end) `looks_wide` (UTF-16 or UTF-32 text, with a byte-order mark
    or without), else at no line."""
    end = _LINE_END.search(data)
    end = len(data) if end is None else end.start()
    if data.count(b"\0", 0, end):  # only then is the first line copied to be looked at
        first = data[:end].decode("utf-8", "surrogateescape")
        if looks_wide(first):
            raise not_utf8(first, fname, 1)
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        raise InputError(NOT_UTF8, fname) from None


_LINE_END = re.compile(rb"[\r\n]")


def begins_with_mark(path):
    """Whether the text of the regular file at ``path`` (inflated, when it
    is gzip data) begins with a UTF-8 byte-order mark; False for a file
    that cannot be read."""
    try:
        with _open_guarded(path, True, MemoryBudget(str(path))) as content:
            return content.read(len(codecs.BOM_UTF8)) == codecs.BOM_UTF8
    except (OSError, InputError):
        return False


def looks_wide(line):
    """Whether the text ``line``, the first of a file, shows UTF-16 or UTF-32
    text read as UTF-8: a quarter of it or more NUL characters, as the zero
    bytes of such text of ASCII characters give (a NUL in UTF-8 text is a
    stray character at most)."""
    return 4 * line.count("\x00") >= len(line) > 0


# What is wrong with a file whose first line `looks_wide`.
NOT_UTF8_WIDE = NOT_UTF8 + " (NUL bytes, as UTF-16 and UTF-32 text has)"


def _checked_utf8(lines, fname):
    for lineno, line in lines:
        refuse_non_utf8(line, fname, lineno)
        yield lineno, line


def read_bytes(path, cost=None, room=None):
    """The whole content of the file at ``path``, read within the bounds
    of a `MemoryBudget` of ``room``.

    ``cost``, when given, tells what its reader keeps of the text: its
    method ``of(chunk)`` gives the bytes that a chunk of the text costs once
    read, charged to the budget as the chunks come, and ``kept()`` what the
    chunks so far hold, in words, for the error."""
    budget = MemoryBudget(str(path), room)
    with _open_guarded(path, False, budget, cost) as binary:
        return binary.read()
