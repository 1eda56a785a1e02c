"""Readers of DIMACS CNF and WCNF files, plain or gzip-compressed.

A malformed file raises ValueError with the file name and line number. A
line that begins with "%" ends the formula, as SATLIB files end in "%" and
"0": after it only one lone "0", blank lines and comments may stand. Each
reader reads its file once, from start to end, so a pipe serves as well as
a file; what it keeps is counted as it reads (`MemoryBudget`) at the costs
below, and a formula that would take more is refused while it is read.
"""
import re

from ..bounded_input import (NOT_UTF8_WIDE, InputError, MemoryBudget, looks_wide, open_lines,
                             refuse_non_utf8)
from .cnf import CNF
from .wcnf import WCNF

# What the formula read costs, in bytes, measured (tracemalloc and peak RSS)
# over formulas of 1 to 50 literals a clause, over few and many variables: a
# clause is a list and its place in the list of clauses (80 to 110 bytes), a
# literal its place in the clause and, above 256, an int object of its own (8
# to 41 bytes: the list of a clause that spans lines grows as it comes), a
# soft clause adds its (weight, clause) pair and the weight, a comment kept
# its text. A variable costs nothing here, but every formula read goes to a
# SAT solver, which takes about 150 bytes for each of its variables (whole
# IPOG and VUDEV-its runs, 1 to 3 million variables).
CLAUSE_BYTES = 100
LITERAL_BYTES = 44
SOFT_CLAUSE_BYTES = 96
COMMENT_BYTES = 64
VARIABLE_BYTES = 144


def open_dimacs(path, budget=None, escaped=False):
    """The numbered lines of a DIMACS file, plain or gzip-compressed (a
    context manager; see `zelkor.bounded_input.open_lines`)."""
    return open_lines(path, compressed=True, budget=budget, escaped=escaped)


class DimacsError(InputError):
    def __init__(self, path, lineno, message):
        super().__init__(message, path, lineno)
        self.path = path


class _Reader:
    """Walks the lines of one file; keeps the position for error messages."""

    def __init__(self, path, utf8_only=False, room=None):
        self.path = str(path)
        self.lineno = 0
        self.utf8_only = utf8_only
        self.budget = MemoryBudget(self.path, room)
        self.wide = False  # the first line shows UTF-16 or UTF-32 text
        self.line = None  # the line read, kept once the first line is wide

    def error(self, message):
        if self.wide and looks_wide(self.line):
            # The line at fault shows the NUL bytes of UTF-16 or UTF-32 text
            # as the first does: whatever the reader met there, the text is
            # not what it reads. A fault on a line of plain text is its own
            # (the first line may be a comment that holds NUL bytes).
            return DimacsError(self.path, 1, NOT_UTF8_WIDE)
        # Line 0: the file has no line at all.
        return DimacsError(self.path, self.lineno or None, message)

    def lines(self):
        """The lines of the file; after a first line that `looks_wide`,
        each is kept for `error` as it is read."""
        with open_dimacs(self.path, self.budget, escaped=self.utf8_only) as lines:
            for self.lineno, self.line in lines:
                self.wide = looks_wide(self.line)
                yield self.line
                break
            if self.wide:
                for self.lineno, self.line in lines:
                    yield self.line
            for self.lineno, line in lines:
                yield line

    def header_text(self, line):
        """Refuses a line ahead of the problem line that is not UTF-8 text,
        where the reader reads only such text (after it, a comment may hold
        any bytes)."""
        if self.utf8_only:
            try:
                refuse_non_utf8(line, self.path, self.lineno)
            except InputError as err:
                raise self.error(err.reason) from None

    def ints(self, tokens, plain):
        """The integers that ``tokens`` write; ``plain``: their line is
        `_plain_text`."""
        if plain:
            try:
                return list(map(int, tokens))
            except ValueError:
                pass
        bad = next((t for t in tokens if not is_int(t)), None)
        if bad is not None:
            raise self.error(f"not an integer: {bad!r}")
        return list(map(int, tokens))


def _plain_text(line):
    """Whether ``line`` is ASCII text without "_". Python's own reading of
    an integer takes more than ASCII digits with a sign ("1_0" as 10, "３"
    as 3), but on such a line just them."""
    return line.isascii() and "_" not in line


# A number as the formats write it: ASCII digits with an optional sign.
_INT_RE = re.compile(r"[+-]?[0-9]+")


def is_int(token):
    """Whether the text ``token`` is an integer as the formats write one:
    ASCII digits with an optional sign, nothing else."""
    return _INT_RE.fullmatch(token) is not None


def _as_int(token):
    """The integer that ``token`` writes; ValueError unless `is_int`."""
    if not is_int(token):
        raise ValueError(f"not an integer: {token!r}")
    return int(token)


def _reads_as_int(token):
    """Whether Python reads ``token`` as an integer (digits of any script,
    underscores between them), as a damaged clause may be written."""
    try:
        int(token)
    except ValueError:
        return False
    return True


def _parse_header(reader, line, tokens, kind):
    """(number of variables, number of clauses, top or None) of a 'p' line."""
    if len(tokens) < 4 or tokens[1] not in kind:
        raise reader.error(f"bad problem line (expected 'p {kind[0]} <vars> <clauses>')")
    if kind[0] == "cnf" and len(tokens) != 4 or len(tokens) > 5:
        raise reader.error("bad problem line (too many fields)")
    nums = reader.ints(tokens[2:], _plain_text(line))
    if any(n < 0 for n in nums):
        raise reader.error("bad problem line (negative count)")
    top = nums[2] if len(nums) == 3 else None
    return nums[0], nums[1], top


def _charge_declared(reader, header, kept):
    """Charges what the formula that a problem line ``header`` declares takes
    at the least, before its first clause is read: a problem line alone may
    ask for more than fits."""
    reader.budget.charge(VARIABLE_BYTES * header[0] + CLAUSE_BYTES * header[1],
                         reader.lineno, kept)


def _kept(n_vars, n_clauses, n_lits, n_header):
    """What a formula read so far holds, in words, for the memory error."""
    parts = [_count(n_header, "header line")] if n_header else []
    parts += [_count(n_vars, "variable"), _count(n_clauses, "clause")]
    if n_lits:
        parts.append(_count(n_lits, "literal"))
    return ", ".join(parts[:-1]) + " and " + parts[-1]


def _count(n, noun):
    return f"{n} {noun}{'' if n == 1 else 's'}"


class _ClauseCollector:
    """Gathers literals into clauses (a clause may span lines, 0 ends it)."""

    def __init__(self, reader, max_var):
        self.reader = reader
        self.max_var = max_var
        self.pending = []
        self.top_seen = 0

    def feed(self, lits):
        """Returns the clauses completed by these literals."""
        if not self.pending and lits and lits[-1] == 0 and lits.count(0) == 1:
            return [self._whole_clause(lits[:-1])]  # the common one-line clause
        done = []
        for lit in lits:
            if lit == 0:
                done.append(self.pending)
                self.pending = []
                continue
            var = abs(lit)
            if self.max_var is not None and var > self.max_var:
                raise self.reader.error(
                    f"literal {lit} exceeds the declared {self.max_var} variables")
            if var > self.top_seen:
                self.top_seen = var
            self.pending.append(lit)
        return done

    def _whole_clause(self, clause):
        top = max(map(abs, clause), default=0)
        if self.max_var is not None and top > self.max_var:
            raise self.reader.error(
                f"literal {top} exceeds the declared {self.max_var} variables")
        if top > self.top_seen:
            self.top_seen = top
        return clause

    def finish(self):
        if self.pending:
            raise self.reader.error("last clause is not terminated by 0")


def _is_comment(line):
    """A comment line ("c" or "C" first, once leading blanks are stripped)."""
    return line[0] in "cC"


def _read_past_end(reader, lines):
    """Reads the rest of ``lines`` after the "%" line that ends a formula
    (the reader's line): blank lines, comments and one lone "0" are read
    over, and anything else, a clause left behind the end above all, is
    refused."""
    end = reader.lineno
    zero = False
    for raw in lines:
        line = raw.strip()
        if not line or _is_comment(line):
            continue
        if line == "0" and not zero:
            zero = True
            continue
        what = "clause" if all(map(_reads_as_int, line.split())) else "text"
        raise reader.error(f"{what} after the '%' of line {end}, which ends the formula "
                           "(only a lone 0, blank lines and comments may follow it)")


def _check_header_line(reader, line):
    """Accepts a line ahead of the problem line unless it holds a clause.

    Only lines of integers can be clauses (also as a damaged clause writes
    them, with digits of another script); any other text there (comments
    in either case, parameter declarations, free text) belongs to the
    header and is skipped.
    """
    if not _is_comment(line) and all(map(_reads_as_int, line.split())):
        raise reader.error("clause before the problem line")


def load_cnf(path, return_complete=False, header_line=None, utf8_only=False, room=None):
    """The CNF of a DIMACS file, clauses in file order.

    Ahead of the problem line every line but a clause is header text and
    skipped (comments in either case, parameter declarations, free text);
    after it, comment lines may stand between the clauses, and a "%" line
    ends the formula (see the module's text). With
    `return_complete` the comment lines of the header are kept in the
    formula's `comments` as well (without their comment marker).
    `header_line`, when given, is called with (line number, line as read)
    for every line ahead of the problem line, once the loader has accepted
    it; it returns the bytes its caller keeps of the line, counted with the
    formula's own. With `utf8_only` a line ahead of the problem line that
    is not UTF-8 text is refused. What the formula keeps is bounded by a
    share of the memory that `room` (a `zelkor.free_memory.MemoryRoom`; by
    default the memory free, or what a control group's memory limit leaves
    when that is less) gives when reading starts.
    """
    reader = _Reader(path, utf8_only, room)
    budget = reader.budget
    formula = CNF()
    header = None
    collector = None
    n_header = n_lits = 0

    def kept():
        return _kept(*(header[:2] if header else (0, 0)), n_lits, n_header)

    lines = reader.lines()
    for raw in lines:
        line = raw.strip()
        if collector is None:
            if line[:1] == "%":
                break
            tokens = line.split()
            if tokens[:1] == ["p"]:
                header = _parse_header(reader, line, tokens, ("cnf",))
                collector = _ClauseCollector(reader, header[0])
                _charge_declared(reader, header, kept)
                continue
            if line:
                reader.header_text(raw)
                _check_header_line(reader, line)
            cost = 0
            if return_complete and line and _is_comment(line):
                formula.comments.append(line[1:].strip())
                cost = COMMENT_BYTES + len(line)
            if header_line is not None:
                cost += header_line(reader.lineno, raw)
            if cost:
                n_header += 1
                budget.charge(cost, reader.lineno, kept)
            continue
        if not line:
            continue
        if line[0] == "%":
            break
        tokens = line.split()
        if tokens[0] == "p":
            raise reader.error("second problem line")
        if _is_comment(line):
            continue
        done = collector.feed(reader.ints(tokens, _plain_text(line)))
        formula.clauses.extend(done)
        if len(formula.clauses) > header[1]:
            # Stops a file (or a pipe) that goes on without end.
            raise reader.error(f"problem line declares {header[1]} clauses, file has more")
        lits = len(tokens) - len(done)  # each clause ends in a 0
        n_lits += lits
        budget.charge(LITERAL_BYTES * lits, reader.lineno, kept)
    if collector is not None:
        collector.finish()
    _read_past_end(reader, lines)
    if header is None:
        raise reader.error("no problem line")
    if len(formula.clauses) != header[1]:
        raise reader.error(
            f"problem line declares {header[1]} clauses, file has {len(formula.clauses)}")
    formula.set_minimum_vars(max(header[0], collector.top_seen))
    return formula


def _weight_token(reader, token, plain):
    """The integer that the weight token ``token`` of a clause writes, None
    for "h" (``plain``: its line is `_plain_text`)."""
    if token == "h":
        return None
    try:
        if not (plain or is_int(token)):
            raise ValueError
        return int(token)
    except ValueError:
        raise reader.error(f"bad clause weight {token!r}") from None


def _clause_weight(reader, weight, header):
    """The weight of a clause whose weight token reads ``weight`` (None for
    "h"), or None for a hard clause: "h", or a weight at or above the
    problem line's top."""
    if weight is None:
        return None
    if weight < 1:
        raise reader.error(f"clause weight must be positive, not {weight}")
    top = header[2] if header is not None else None
    return None if top is not None and weight >= top else weight


def load_wcnf(path, return_complete=False):
    """The WCNF of a DIMACS weighted file, clauses in file order.

    Reads the format with a 'p wcnf <vars> <clauses> [<top>]' line (weight
    >= top marks a hard clause; without a top every clause is soft) and the
    format without a problem line ('h' marks a hard clause). A 'p cnf' file
    gives a formula of hard clauses only. A "%" line ends the formula (see
    the module's text).
    """
    reader = _Reader(path)
    budget = reader.budget
    formula = WCNF()
    header = None
    kind = None
    collector = _ClauseCollector(reader, None)
    weight = None
    in_clause = False
    count = n_lits = n_comments = 0
    charged_vars = 0  # without a problem line: the highest variable so far

    def kept():
        if header is not None:
            return _kept(header[0], header[1], n_lits, n_comments)
        return _kept(collector.top_seen, count, n_lits, n_comments)

    lines = reader.lines()
    for line in lines:
        line = line.strip()
        if not line:
            continue
        if line[0] in "cC%":
            if line[0] == "%":
                formula.ends_at_percent = True
                break
            if header is None and count == 0 and return_complete:
                formula.comments.append(line[1:].strip())
                n_comments += 1
                budget.charge(COMMENT_BYTES + len(line), reader.lineno, kept)
            continue
        tokens = line.split()
        if tokens[0] == "p":
            if header is not None or count or in_clause:
                raise reader.error("misplaced problem line")
            kind = tokens[1] if len(tokens) > 1 else ""
            header = _parse_header(reader, line, tokens, ("wcnf", "cnf"))
            collector.max_var = header[0]
            _charge_declared(reader, header, kept)
            continue
        before = (count, n_lits, len(formula.soft_clauses))
        plain = _plain_text(line)
        if not in_clause and kind != "cnf":
            # The first weight of a line is read ahead of its other tokens
            # (the only place where "h" stands); every token after it is an
            # integer, converted once.
            weight = _clause_weight(reader, _weight_token(reader, tokens[0], plain), header)
            in_clause = True
            tokens = tokens[1:]
        values = reader.ints(tokens, plain)
        at = 0
        while at < len(values):
            if not in_clause:
                in_clause = True
                weight = None
                if kind != "cnf":
                    weight = _clause_weight(reader, values[at], header)
                    at += 1
                    continue
            try:
                end = values.index(0, at) + 1
            except ValueError:
                end = len(values)
            n_lits += end - at - (values[end - 1] == 0)
            for clause in collector.feed(values[at:end]):
                _add(formula, clause, weight)
                count += 1
                in_clause = False
                if header is not None and count > header[1]:
                    raise reader.error(
                        f"problem line declares {header[1]} clauses, file has more")
            at = end
        cost = (LITERAL_BYTES * (n_lits - before[1])
                + SOFT_CLAUSE_BYTES * (len(formula.soft_clauses) - before[2]))
        if header is None:
            cost += (CLAUSE_BYTES * (count - before[0])
                     + VARIABLE_BYTES * (collector.top_seen - charged_vars))
            charged_vars = collector.top_seen
        budget.charge(cost, reader.lineno, kept)
    if in_clause:
        raise reader.error("last clause is not terminated by 0")
    _read_past_end(reader, lines)
    if header is None and count == 0:
        raise reader.error("neither a problem line nor a clause (an empty formula)")
    if header is not None and count != header[1]:
        raise reader.error(f"problem line declares {header[1]} clauses, file has {count}")
    formula.set_minimum_vars(max(header[0] if header else 0, collector.top_seen))
    formula.cr_line_ends = budget.cr_line_ends
    return formula


def _add(formula, clause, weight):
    if weight is None:
        formula.hard_clauses.append(clause)
    else:
        formula.soft_clauses.append((weight, clause))


def read_num_vars(path):
    """The variable count of a CNF/WCNF file: its problem line's, or (for a
    file without one) the highest variable of its clauses; None when the
    file cannot be read that way."""
    top = 0
    try:
        with open_dimacs(path) as lines:
            for _, line in lines:
                tokens = line.split()
                if not tokens or tokens[0][0] in "cC":
                    continue
                if tokens[0] == "p":
                    return _as_int(tokens[2])
                # weighted line without a problem line: the first token is
                # the weight or "h"
                top = max([top] + [abs(_as_int(t)) for t in tokens[1:]])
    except (OSError, ValueError, IndexError):
        return None
    return top
