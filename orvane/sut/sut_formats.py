"""Text forms of a SUT and its test suites: the ACTS and PICT model writers,
the test-suite printers and the CSV test-suite loader."""
import csv
import io
import itertools
import re
import sys

from zelkor.bounded_input import InputError, read_bytes, utf8_text

SUITE_BANNER = "------------Test Cases--------------"
CONFIG_END = "\n" + "-" * 37 + "\n\n"


class SutFormatsMixin:
    """Writers, printers and the CSV loader of `SystemUnderTest`.

    Reads only the SUT's names, value names, `_params_map`, `constraints` and
    its literal function `x`.
    """

    # -- one test between index form and value names -----------------------

    def convert_test_case(self, test_case, translate=True):
        """Value indices to value names; None or -1 become "*"."""
        converted = []
        for i, v in enumerate(test_case):
            if v is None or v == -1:
                converted.append("*")
            elif translate:
                converted.append(self._value_name(i, v))
            else:
                converted.append(v)
        return tuple(converted)

    def test_case_to_indxs(self, test_case):
        """Value names to value indices; None or "*" become None."""
        indxs = []
        for i, val in enumerate(test_case):
            if val is None or val == "*":
                indxs.append(None)
            else:
                indxs.append(self.params_values[self.params_names[i]].index(val))
        return tuple(indxs)

    # -- test-suite printers ------------------------------------------------

    def print_test_suite(self, test_suite, prefix="c T: ", fh=sys.stdout):
        """Header of parameter names, then one comma-separated line per test
        (standard CSV: a name holding a comma, a quote or a line break is quoted)."""
        row = _CsvRow()
        print(prefix + row.text(self.params_names), file=fh)
        for test in test_suite:
            print(prefix + row.text(self.convert_test_case(test)), file=fh)

    def print_test_suite_acts(self, test_suite, fh, translate=True):
        """The suite in the ACTS output layout, flushed after every write."""
        def fprint(text, **kwargs):
            print(text, file=fh, **kwargs)
            fh.flush()

        fprint(SUITE_BANNER, end="\n\n")
        for i, test in enumerate(test_suite, start=1):
            fprint(f"Configuration #{i}:", end="\n\n")
            k = 1
            for j, v in enumerate(self.convert_test_case(test, translate)):
                if v is not None:
                    fprint(f"{k} = {self.params_names[j]}={v}")
                    k += 1
            fprint(CONFIG_END, end="")

    # -- SUT model writers --------------------------------------------------

    def to_acts_file(self, out_file):
        """Writes the SUT as an ACTS input file; ValueError, before the file is
        opened, for a SUT that the text would not give back (`_acts_lines`)."""
        _write_lines(self._acts_lines(), out_file)

    def to_acts_format(self, fh):
        """Writes the SUT in the ACTS input format to the open stream ``fh``;
        ValueError, with nothing written, as `to_acts_file`."""
        _print_lines(self._acts_lines(), fh)

    def to_pict_format(self, out_file):
        """Writes the SUT as a PICT model file."""
        _write_lines(self._pict_lines(), out_file)

    def _acts_lines(self):
        """The lines of the SUT's ACTS text, once read back as the same SUT.

        Names and values are written as they stand, and the reader may take
        some of them for other text: a line that begins with '--' is a
        comment, a quoted value in a constraint binds to a value declared
        with its quotes, blanks around a name are no part of it. So the
        text is read back (`ActsParser`, from memory) as a file of it is
        read, and where it also holds a carriage return, as a stream that
        ends lines at line feeds only; where a reading gives another SUT
        without an error, ValueError names the first parameter or value
        that it changes. A text that the reader refuses is no other SUT
        and is handed out; but where its lines ahead of the constraints
        alone read as other parameters (a constraint on a parameter lost
        to a comment makes the error), it is refused too.

        Reading back costs what reading the written file costs: its time
        and memory, once (twice for a text with a carriage return; the
        lines ahead of the constraints once more for a text the reader
        refuses).
        """
        clauses = self._constraint_triples()
        head = ["[System]", "Name: DefaultName", "[Parameter]"]
        head += [f"{name} (enum) : " + _join_text(self.params_values[name], ",")
                 for name in self.params_names]
        head += ["[Relation]", "R1 : (" + _join_text(self.params_names, ", ") + ", 2)"]
        lines = head + ["[Constraint]"]
        for i, clause in enumerate(clauses, start=1):
            lits = " || ".join(f'{self.params_names[p]} {"==" if equal else "!="} '
                               f'"{self._value_name(p, v)}"'
                               for p, v, equal in clause)
            lines.append(f"C{i}: ({lits})")
        for newline in (None, "\n") if any("\r" in line for line in lines) else (None,):
            back = _acts_read_back(lines, newline)
            if back is None:
                back = _acts_read_back(head, newline)
                if back is not None:
                    self._refuse_acts_params_read_as(back)
            else:
                self._refuse_acts_params_read_as(back)
                self._refuse_acts_clauses_read_as(back, clauses)
        return lines

    def _refuse_acts_params_read_as(self, back):
        """Raises ValueError, naming the first parameter or value that differs,
        unless the SUT ``back`` has this SUT's parameter and value names (as
        text)."""
        names = [str(name) for name in self.params_names]
        i, name, read = _first_difference(names, back.params_names)
        if name is None and read is not None:
            raise ValueError("The SUT reads back from the ACTS format with a parameter "
                             f"{_shown(read)} that it lacks")
        if i is not None:
            # A line read over leaves the next name in its place.
            lost = read is None or names[i + 1:i + 2] == [read]
            raise ValueError(f"Parameter {_shown(name)} reads back from the ACTS format as "
                             + ("a comment line or a section tag" if lost else _shown(read))
                             + "; it has no ACTS form")
        for name, given in zip(names, self.params_names):
            values = [str(value) for value in self.params_values[given]]
            i, value, read = _first_difference(values, back.params_values[name])
            if value is None and read is not None:
                raise ValueError(f"Parameter {_shown(name)} reads back from the ACTS format "
                                 f"with a value {_shown(read)} that it lacks")
            if i is not None:
                raise ValueError(f"Value {_shown(value)} of parameter {_shown(name)} reads "
                                 "back from the ACTS format as "
                                 + ("no value" if read is None else _shown(read))
                                 + "; it has no ACTS form")

    def _refuse_acts_clauses_read_as(self, back, clauses):
        """Raises ValueError, naming the first literal that differs, unless the
        constraint clauses of ``back`` (a SUT of the same names) are the
        ``clauses`` of (p, v, equal) triples that were written, each literal
        compared over test 0 (so on a two-valued parameter '== 1' and '!= 0'
        are one)."""
        read = back.constraints.clauses
        for k, clause in enumerate(clauses):
            written = [back.x(0, p, v) if equal else -back.x(0, p, v) for p, v, equal in clause]
            if k < len(read) and read[k] == written:
                continue
            j, lit, other = _first_difference(written, read[k] if k < len(read) else [])
            how = ""
            if lit is not None and other is not None:
                how = (f": {self._literal_said(*clause[j])} reads as "
                       + back._literal_said(*back._literal_meanings()[other]))
            raise ValueError(f"Constraint C{k + 1} reads back from the ACTS format as "
                             f"another{how}; it has no ACTS form")
        if len(read) > len(clauses):
            raise ValueError("The SUT reads back from the ACTS format with a constraint "
                             f"C{len(clauses) + 1} that it lacks")

    def _literal_said(self, p, v, equal):
        return (f"parameter {_shown(self.params_names[p])} {'==' if equal else '!='} value "
                + _shown(self._value_name(p, v)))

    def _pict_lines(self):
        clauses = self._constraint_triples()
        lines = []
        for p in self.iter_params():
            name = self.params_names[p]
            lines.append(f"{name}: " + _join_text(self.params_values[name], ","))
        for clause in clauses:
            lines.append(" or ".join(f'[{self.params_names[p]}] {"=" if equal else "<>"} '
                                     f'{self._value_name(p, v)}'
                                     for p, v, equal in clause) + ";")
        return lines

    def _value_name(self, p, v):
        return self.params_values[self.params_names[p]][v]

    def _constraint_triples(self):
        """The constraint clauses as lists of (p, v, equal) triples.

        Each literal of test 0 is read back through the SUT's numbering; a
        literal that stands for no parameter value raises ValueError, and so
        does a variable that ties values (`_refuse_tied_values`).
        """
        self._refuse_tied_values()
        meaning = self._literal_meanings()
        clauses = []
        for clause in self.constraints.clauses:
            triples = []
            for lit in clause:
                if lit not in meaning:
                    raise ValueError(
                        f"Constraint literal {lit} stands for no parameter value "
                        f"(auxiliary variable {abs(lit)}); it has no ACTS or PICT form")
                triples.append(meaning[lit])
            clauses.append(triples)
        return clauses

    def _refuse_tied_values(self):
        """Raises ValueError for a variable that two parameters share, or
        that one parameter uses for more than the two values of a two-valued
        parameter: the tie it makes between values (native models allow it)
        has no ACTS or PICT form."""
        owner = {}
        for p in self.iter_params():
            lits = [self.x(0, p, v) for v in self.iter_values(p)]
            if len({abs(lit) for lit in lits}) < len(lits) and len(lits) > 2:
                raise ValueError(f"Parameter '{self.params_names[p]}' gives one variable to two "
                                 "of its values; that tie has no ACTS or PICT form")
            for var in {abs(lit) for lit in lits}:
                if owner.setdefault(var, p) != p:
                    raise ValueError(
                        f"Parameters '{self.params_names[owner[var]]}' and "
                        f"'{self.params_names[p]}' share variable {var}; the tie between "
                        "their values has no ACTS or PICT form")

    def _literal_meanings(self):
        """Literal of test 0 -> (p, v, equal).

        The literal of a value reads as that value (a two-valued parameter on
        one variable: positive is value 0, negative value 1); the negation of
        a value's literal, where it is no value's literal itself, reads as
        "not that value". The first parameter value that claims a literal
        keeps it.
        """
        meaning = {}
        pvs = list(self.iter_pvs())
        for p, v in pvs:
            meaning.setdefault(self.x(0, p, v), (p, v, True))
        for p, v in pvs:
            meaning.setdefault(-self.x(0, p, v), (p, v, False))
        return meaning

    # -- CSV test-suite loader ----------------------------------------------

    def load_test_suites(self, fnames, allowed_only=False, room=None):
        """Reads CSV test-suite files (header of parameter names, one line of
        value names per test) into tests of value indices, in parameter order.

        The files are read in the order given, their rows one after the
        other. Columns are matched to parameters by their header name, in any
        order; every parameter needs exactly one column. Standard CSV quoting
        is read, as the printer writes it, and every cell is a value name as
        it stands (no type inference: true, 007, NA or an empty name read
        back as themselves). A `*`, which the printers write for a value
        left open, is read as one (-1), unless the parameter has a value of
        that name: such a test covers only the tuples of its set values.
        Blank lines (also of blanks alone) are skipped unless the header has
        a single column; a short row reads as empty cells at its end. With
        `allowed_only`, a test that the constraints forbid (no value for its
        open ones makes it allowed) is refused too. Each file is read within
        a share of the memory that ``room`` (a `zelkor.free_memory.MemoryRoom`;
        when None, the memory free, or what a control group's memory limit
        leaves when that is less) gives when its reading starts.

        Every file that does not fit the SUT raises `SuiteFileError`,
        naming the file and the line; an empty `fnames` raises ValueError.
        """
        checker = None
        if allowed_only:
            from orvane.sut.checkers import SatForbiddenTuplChecker
            checker = SatForbiddenTuplChecker(self)
        tests = []
        n_files = 0
        for fname in fnames:
            n_files += 1
            for line, test in self._iter_suite_file(fname, room):
                set_pairs = ((p, v) for p, v in enumerate(test) if v != -1)
                if checker is not None and checker.is_allowed(set_pairs) is not True:
                    raise SuiteFileError(fname, line, "the constraints forbid this test")
                tests.append(test)
        if n_files == 0:
            raise ValueError("No test-suite file to read")
        return tests

    def _iter_suite_file(self, fname, room=None):
        """(line number, test) for each test of one CSV test-suite file."""
        records, widths = _read_suite_records(fname, room)
        if not records:
            raise SuiteFileError(fname, 1, "no header line (the file is empty)")
        _, header, _ = records[0]
        positions = self._suite_columns(fname, header)
        maps = [self._params_map[str(self.params_names[p])] for p in positions]
        n_params = self.n_params
        for line, row, blank in records[1:]:
            if blank and len(header) > 1:
                continue  # a blank line holds no test; "," is a test of empty names
            yield line, self._suite_row(fname, (line, row, widths.get(line)), positions, maps,
                                        n_params)

    def _suite_columns(self, fname, header):
        """The parameter of each column of `header`."""
        param_of = {str(name): p for p, name in enumerate(self.params_names)}
        positions = []
        taken = bytearray(self.n_params)  # 1 for a parameter that has its column
        for name in header:
            if name not in param_of:
                raise SuiteFileError(
                    fname, 1, f"column '{name}' names no parameter of the SUT")
            p = param_of[name]
            if taken[p]:
                raise SuiteFileError(fname, 1, f"parameter '{name}' has two columns")
            taken[p] = 1
            positions.append(p)
        if len(positions) < self.n_params:
            missing = [str(name) for p, name in enumerate(self.params_names) if not taken[p]]
            raise SuiteFileError(
                fname, 1, f"no column for parameter{'s' if len(missing) > 1 else ''} "
                          + ", ".join(f"'{name}'" for name in missing[:5])
                          + (", ..." if len(missing) > 5 else ""))
        return positions

    def _suite_row(self, fname, record, positions, maps, n_params):
        """The test of one ``record`` (line number, cells, fields written)."""
        line, row, n_fields = record
        if len(row) != len(positions):
            raise SuiteFileError(fname, line, _widths(len(row), len(positions)))
        test = [0] * n_params
        for p, value_map, cell in zip(positions, maps, row):
            v = value_map.get(cell)
            if v is None and cell == "*":
                v = -1  # left open
            elif v is None:
                if n_fields is not None and positions.index(p) >= n_fields:  # a cell it lacks
                    raise SuiteFileError(fname, line, _widths(n_fields, len(positions)))
                raise SuiteFileError(fname, line, f"'{cell}' is no value of parameter "
                                                  f"'{self.params_names[p]}'")
            test[p] = v
        return test


def _read_suite_records(fname, room=None):
    """The records of a CSV file as (line number, cells, whether the line
    is blank), header first; and for each record but a blank one that ends
    in an empty cell, by its line number, the number of fields it writes
    (a row short of fields reads as empty cells at its end).

    Every cell is the text it stands for (no type inference, no
    missing-value markers), in standard CSV quoting: a field that begins
    with a double quote runs to its closing quote, line breaks and commas
    included, and a doubled quote inside it is one. A line feed, a carriage
    return and the two together each end a line. The header sets the width
    of the table: a shorter row gets empty cells, a blank line is a row of
    them, and a longer row is refused at its record's number. A file whose
    first line is empty has no header (no records). A record is blank only
    when its cells and its line hold nothing but blanks: a line of empty
    fields is no blank line. A byte-order mark ahead of the header is read
    over.

    Each record is read once, whatever its width.
    """
    try:
        text = utf8_text(read_bytes(fname, _CsvCost(), room), fname)
    except InputError as err:
        raise SuiteFileError(fname, err.lineno, err.reason) from None
    texts = _LINE_BREAK.split(text)
    if texts[0] in ("", "\ufeff"):
        return [], {}  # no text, or none on the header's line
    rows = _csv_rows(text)
    width = len(rows[0][0])
    records = []
    widths = {}
    line = 1
    for index, (row, end) in enumerate(rows[:-1]):
        if len(row) > width:
            raise SuiteFileError(fname, index + 1, _widths(len(row), width))
        n_fields = len(row)
        row += [""] * (width - n_fields)
        blank = not (texts[line - 1] if line <= len(texts) else "").strip() \
            and not "".join(row).strip()
        if row[-1] == "" and not blank:
            widths[line] = max(1, n_fields)
        records.append((line, row, blank))
        line = end + 1
    if rows[-1][0] != _END_ROW:
        # The last quoted field runs to the end of the text.
        raise SuiteFileError(fname, 1, "not CSV text: Error tokenizing data. C error: EOF "
                                       f"inside string starting at row {len(rows) - 1}")
    return records, widths


# What a line of its own, after the text, reads as where the text does not
# end inside a quoted field; where it does, the field takes the line in.
_END_LINE = "#,"
_END_ROW = ["#", ""]


def _csv_rows(text):
    """The rows of the CSV ``text`` as (fields, number of its record's last
    line), then the row that `_END_LINE` closes: `_END_ROW` unless the text
    ends inside a quoted field. A byte-order mark ahead of the text is read
    over."""
    lines = (found.group() for found in _CSV_LINE.finditer(text, text[:1] == "\ufeff"))
    # No field is longer than the text (the csv module's default bound is
    # 128 KiB).
    limit = csv.field_size_limit(max(csv.field_size_limit(), len(text) + 1))
    try:
        reader = csv.reader(itertools.chain(lines, [_END_LINE]))
        return [(row, reader.line_num) for row in reader]
    finally:
        csv.field_size_limit(limit)


def _widths(n_fields, width):
    """What is wrong with a row of ``n_fields`` fields under a header of ``width``."""
    return f"{n_fields} field{'' if n_fields == 1 else 's'} where the header has {width}"


_LINE_BREAK = re.compile(r"\r\n|\r|\n")
# A line with its line break, or the last one without.
_CSV_LINE = re.compile(r"[^\r\n]*(?:\r\n|\r|\n)|[^\r\n]+\Z")


class _CsvCost:
    """What a suite's text costs once read, in bytes, measured (peak RSS, 1 to
    1000 columns, short and long names, the same names again and again or
    all different): the text itself four times over (its bytes, their
    decoded text, its lines and its cells), each field about 60
    bytes and each line about 300 on top. Every comma and line break is
    counted as the end of a field (a quoted one too: the count stays above)."""

    TEXT_FACTOR = 4
    FIELD_BYTES = 64
    LINE_BYTES = 320

    def __init__(self):
        self.n_lines = 0
        self.n_fields = 0

    def of(self, chunk):
        breaks = chunk.count(b"\n") + chunk.count(b"\r")
        fields = chunk.count(b",") + breaks
        self.n_lines += breaks
        self.n_fields += fields
        return self.TEXT_FACTOR * len(chunk) + self.FIELD_BYTES * fields + self.LINE_BYTES * breaks

    def kept(self):
        return f"{self.n_lines} lines of {self.n_fields} fields"


class SuiteFileError(InputError):
    """A CSV test-suite file that does not fit its SUT."""

    def __init__(self, fname, line, reason):
        super().__init__(reason, fname, line)
        self.line = line


class _CsvRow:
    """Turns rows into lines of standard CSV (no line terminator)."""

    def __init__(self):
        self._buf = io.StringIO()
        # The writer quotes fields that hold a character of its terminator,
        # so both line-break characters are in it; it is cut off again.
        self._writer = csv.writer(self._buf, lineterminator="\r\n")

    def text(self, items):
        self._buf.seek(0)
        self._buf.truncate()
        self._writer.writerow([str(item) for item in items])
        return self._buf.getvalue()[:-2]


def _join_text(items, sep):
    return sep.join(str(item) for item in items)


def _acts_read_back(lines, newline):
    """The SUT that the ACTS text of ``lines`` reads as from a stream that ends
    lines as ``newline`` says (as `io.StringIO` takes it: None, at "\\n",
    "\\r\\n" and "\\r", as a file is read), or None where the reader refuses it."""
    from orvane.sut.parsers import ActsParseError, ActsParser

    try:
        return ActsParser().parse_file(io.StringIO("\n".join(lines) + "\n", newline=newline))
    except ActsParseError:
        return None


def _shown(text):
    """``text`` (a name or value) in quotes for a message, each character that
    does not print (a tab, a byte-order mark) as its escape."""
    return "'" + "".join(char if char.isprintable() else repr(char)[1:-1]
                         for char in str(text)) + "'"


def _first_difference(written, read):
    """(index, item of ``written``, item of ``read``) at the first index where
    the two lists differ, None for an item past a list's end; (None, None,
    None) for equal lists."""
    for i in range(max(len(written), len(read))):
        pair = [items[i] if i < len(items) else None for items in (written, read)]
        if pair[0] != pair[1]:
            return i, pair[0], pair[1]
    return None, None, None


def _print_lines(lines, fh):
    for line in lines:
        print(line, file=fh)


def _write_lines(lines, out_file):
    # The lines are built before the file is opened: a SUT that cannot be
    # written leaves an existing file untouched.
    from orvane.utils.files import open_output

    with open_output(out_file) as fh:
        _print_lines(lines, fh)
