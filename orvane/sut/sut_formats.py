"""Text forms of a SUT and its test suites: the ACTS and PICT model writers,
the test-suite printers and the CSV test-suite loader."""
import csv
import io
import sys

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
        """Writes the SUT as an ACTS input file."""
        _write_lines(self._acts_lines(), out_file)

    def to_acts_format(self, fh):
        """Writes the SUT in the ACTS input format to the open stream ``fh``."""
        _print_lines(self._acts_lines(), fh)

    def to_pict_format(self, out_file):
        """Writes the SUT as a PICT model file."""
        _write_lines(self._pict_lines(), out_file)

    def _acts_lines(self):
        clauses = self._constraint_triples()
        lines = ["[System]", "Name: DefaultName", "[Parameter]"]
        for p in self.iter_params():
            name = self.params_names[p]
            lines.append(f"{name} (enum) : " + _join_text(self.params_values[name], ","))
        lines += ["[Relation]",
                  "R1 : (" + _join_text(self.params_names, ", ") + ", 2)",
                  "[Constraint]"]
        for i, clause in enumerate(clauses, start=1):
            lits = " || ".join(f'{self.params_names[p]} {"==" if equal else "!="} '
                               f'"{self._value_name(p, v)}"'
                               for p, v, equal in clause)
            lines.append(f"C{i}: ({lits})")
        return lines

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
        literal that stands for no parameter value raises ValueError.
        """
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

    def load_test_suites(self, fnames):
        """Reads CSV test-suite files (header of parameter names, one line of
        value names per test) into tests of value indices.

        Standard CSV quoting is read, as the printer writes it. Every cell
        is read as text: no type inference and no missing-value markers, so the value names true, 007, NA or None, and the empty name
        of an empty cell, read back as themselves. Columns are matched to
        parameters by their header name; blank lines are skipped unless the
        header has a single column.
        """
        import pandas as pd  # only suite reading needs it; it is slow to import

        table = pd.concat([_read_suite_csv(fname) for fname in fnames])
        maps = [self._params_map[str(col)] for col in table.columns]
        return [[col_map[cell] for col_map, cell in zip(maps, row)]
                for row in table.itertuples(index=False, name=None)]


def _read_suite_csv(fname):
    import pandas as pd

    # The header is read as a data row so that a row with more fields than
    # the header is an error and not an index column that shifts the cells.
    text_only = dict(header=None, dtype=str, na_filter=False)
    width = pd.read_csv(fname, nrows=1, skip_blank_lines=False, **text_only).shape[1]
    # A blank line is a test only in a one-column file (its value name is
    # empty); with more columns it holds no test and is skipped.
    raw = pd.read_csv(fname, skip_blank_lines=width > 1, **text_only)
    table = raw.iloc[1:]
    table.columns = list(raw.iloc[0])
    return table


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


def _print_lines(lines, fh):
    for line in lines:
        print(line, file=fh)


def _write_lines(lines, out_file):
    # The lines are built before the file is opened: a SUT that cannot be
    # written leaves an existing file untouched.
    with open(out_file, "w") as fh:
        _print_lines(lines, fh)
