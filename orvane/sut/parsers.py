"""Readers of SUT files: the ACTS input format and the native DIMACS-based format."""
import os
import pathlib
import re

from zelkor.bounded_input import InputError, Located, bounded_lines, open_lines
from zelkor.formulas import CNF
from zelkor.formulas.loaders import load_cnf

from orvane.sut.sut import SystemUnderTest, ParamVal  # noqa: F401


class ActsParseError(Located):
    """A text in the ACTS SUT format that the reader cannot accept; its
    message names the file (when it has a name) and the line."""


class OrvaneParseError(InputError):
    """A native SUT file whose parameter declarations the reader cannot accept."""


class OrvaneRepeatError(OrvaneParseError, AssertionError):
    """A literal or a parameter name declared twice in a native SUT file."""


class ActsParser:
    """Reads a SUT in the ACTS format into a `SystemUnderTest`.

    A parser object serves one input: its collections are never reset.
    """

    TAG_RE = re.compile(r"^\[(.+)\]$")
    PARAM_RE = re.compile(r"^(.+)\s*\(.+\)\s*:\s*(.+)$")
    LIT_RE = re.compile(r"(\S+)\s*([!=]=)\s*(.+)")

    def __init__(self):
        self.params_names = []
        self.params_domains = []
        self.params_values = {}
        self.constraints = []

    def parse_file(self, fname):
        """Reads ``fname`` (a path as text or path object, or an open text
        stream, which is closed once read) and returns the SUT it describes."""
        if isinstance(fname, (str, os.PathLike)):
            with open_lines(fname, utf8_only=True) as lines:
                self._read_sections(lines, fname, str(fname))
        else:
            name = getattr(fname, "name", None)
            self._read_sections(bounded_lines(fname, name if isinstance(name, str) else None),
                                fname, name)
            fname.close()
        sut = SystemUnderTest(params_domains=self.params_domains,
                              params_names=self.params_names,
                              params_values=self.params_values)
        sut.set_constraints(self.sut_constraints2cnf(sut, self.constraints))
        return sut

    def _read_sections(self, lines, fname, name):
        """Hands every line of ``lines`` ((number, text) pairs) to its
        section's handler; an error names the file ``name`` and the line."""
        handlers = {"System": self._sink, "Parameter": self._parse_param,
                    "Relation": self._sink, "Constraint": self._parse_constr}
        handler = None
        try:
            for lineno, raw in lines:
                tag = self.TAG_RE.search(_without_terminator(raw))
                if tag:
                    handler = handlers.get(tag.group(1))
                    if handler is None:
                        raise ActsParseError(
                            f"Unknown section tag '{tag.group(0)}' (the sections are "
                            "[System], [Parameter], [Relation] and [Constraint])")
                    continue
                line = raw.strip()
                if not line:
                    continue
                if handler is None:
                    raise ActsParseError(f"'{line}' stands before any section tag")
                handler(line)
        except ActsParseError as err:
            raise ActsParseError(err.reason, name, lineno) from None
        except InputError as err:
            raise ActsParseError(err.reason, name, err.lineno) from None
        if not self.params_domains:
            raise ActsParseError("No parameters found in " + str(fname))

    def _sink(self, *args, **kwargs):
        pass

    def _parse_param(self, line):
        match = self.PARAM_RE.search(line)
        if not match:
            raise ActsParseError("Wrong parameter format: " + line)
        name = match.group(1).strip()
        values = [val.strip() for val in match.group(2).split(",")]
        if "" in values:
            raise ActsParseError(f"Empty value name in parameter '{name}': '{line}'")
        if len(set(values)) != len(values):
            twice = next(val for i, val in enumerate(values) if val in values[:i])
            # Its tests could not tell the two apart, nor read back.
            raise ActsParseError(
                f"Value '{twice}' declared twice for parameter '{name}': '{line}'")
        if name in self.params_values:
            # A second declaration would shift every later parameter index
            # against the names that constraints look up.
            raise ActsParseError(f"Parameter '{name}' declared twice: '{line}'")
        self.params_names.append(name)
        self.params_domains.append(len(values))
        self.params_values[name] = values

    def _parse_constr(self, line):
        if "&&" in line or "=>" in line:
            raise ActsParseError(
                "'&&' or '=>' found. Only '||' is supported: '" + line + "'")
        constr = line.rsplit(":", 1)[-1].strip().replace("(", "").replace(")", "")
        clause = []
        for piece in constr.split("||"):
            lit = piece.strip().replace('"', "")
            match = self.LIT_RE.search(lit)
            if not match:
                raise ActsParseError(
                    "Wrong literal '" + lit + "' in constraint '" + constr + "'")
            name, op, val = match.groups()
            if name not in self.params_names:
                raise ActsParseError(
                    "Parameter '" + name + "' not declared: '" + constr + "'")
            values = self.params_values[name]
            if val not in values:
                raise ActsParseError("Value '" + val + "' of parameter '" + name
                                     + "' not declared: '" + constr + "'")
            clause.append((self.params_names.index(name), values.index(val), op == "=="))
        self.constraints.append(clause)

    @staticmethod
    def sut_constraints2cnf(sut_model, constraints):
        """CNF over test 0 of ``sut_model`` for clauses of (p, v, equal) triples."""
        cnf = CNF()
        for clause in constraints:
            cnf.add_clause([sut_model.x(0, p, v) if equal else -sut_model.x(0, p, v)
                            for p, v, equal in clause])
        return cnf


def _without_terminator(line):
    """``line`` without its line terminator (LF, CR LF or a lone CR)."""
    if line.endswith("\n"):
        line = line[:-1]
    if line.endswith("\r"):
        line = line[:-1]
    return line


class OrvaneParser:
    """Reads a SUT in the native format: a DIMACS CNF whose comment lines
    before the problem line declare the parameters ("name: lit, lit, ...")."""

    def __init__(self):
        self.params_names = []
        self.params_domains = []
        self.params_values = {}
        self.xvars = []

    def parse_file(self, fname):
        """Reads the file ``fname`` (text or path object, plain or gzip-compressed)
        and returns its SUT."""
        if isinstance(fname, os.PathLike):
            fname = str(pathlib.Path(fname).resolve())
        cnf = load_cnf(fname)
        header = []
        n_vars = None
        with open_lines(fname, compressed=True, utf8_only=True) as lines:
            for lineno, line in lines:
                if line.split()[:1] == ["p"]:  # the problem line, as the loader finds it
                    n_vars = int(line.split()[2])  # checked by the loader
                    break
                if line.startswith("c"):
                    header.append((lineno, line[1:].strip()))
        for lineno, decl in header:
            try:
                self._parse_params(decl, n_vars)
            except OrvaneParseError as err:
                raise type(err)(err.reason, str(fname), lineno) from None
        sut = SystemUnderTest(params_domains=self.params_domains,
                              params_names=self.params_names,
                              params_values=self.params_values,
                              xvars=self.xvars)
        sut.set_constraints(cnf)
        return sut

    def _parse_params(self, line, n_vars=None):
        """Reads one declaration; `OrvaneParseError` (`OrvaneRepeatError`,
        also an AssertionError, for a repeated literal or name) tells what is
        wrong with it."""
        if ":" not in line:
            # Every comment ahead of the problem line declares a parameter.
            raise OrvaneParseError(
                f"'c{' ' if line else ''}{line}' is no parameter declaration "
                "('c name: lit, lit, ...'); "
                "free comments belong after the problem line")
        pieces = [piece.strip() for piece in line.split(":")]
        if len(pieces) != 2:
            raise OrvaneParseError(f"too many values to unpack (expected 2): '{line}'")
        name, lits_text = pieces
        try:
            lits = [int(piece.strip()) for piece in lits_text.split(",")]
        except ValueError as err:
            raise OrvaneParseError(f"{err} in parameter declaration '{line}'") from None
        if 0 in lits:
            raise OrvaneParseError(f"Literal 0 in parameter declaration '{line}'")
        if n_vars is not None and any(abs(lit) > n_vars for lit in lits):
            top = max(lits, key=abs)
            raise OrvaneParseError(
                f"literal {top} of parameter '{name}' is beyond the {n_vars} "
                "variables of the problem line")
        # Raised, not asserted: the check holds under `python -O` too.
        if len(set(lits)) != len(lits):
            raise OrvaneRepeatError("Repeated values in " + line)
        if name in self.params_values:
            raise OrvaneRepeatError("Parameter " + name + " is repeated")
        self.params_names.append(name)
        self.params_domains.append(len(lits))
        self.params_values[name] = lits
        self.xvars.append(lits)
