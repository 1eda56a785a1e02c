"""Readers of SUT files: the ACTS input format and the native DIMACS-based format."""
import os
import pathlib
import re

from zelkor.bounded_input import InputError, Located, MemoryBudget, bounded_lines, open_lines
from zelkor.formulas import CNF
from zelkor.formulas.loaders import is_int, load_cnf

from orvane.sut.sut import SystemUnderTest, ParamVal  # noqa: F401

# What a model read costs, in bytes, at its peak, measured (tracemalloc over
# the whole read into a SUT, 2 to 100 values a parameter, 2 to 10 literals a
# constraint; peak RSS of long lines of values): an ACTS parameter its lists,
# the tables of names as constraints spell them and the SUT's map of names
# (about 670), each of its values its name and places in those (230 to 310);
# a native parameter about 580, each of its literals 115 to 135; the
# characters of the lines on top. An ACTS constraint clause is its list of
# (parameter, value, sign) triples and its clause over test 0 (about 155),
# each literal its triple and its place in both (about 120).
ACTS_PARAM_BYTES = 768
ACTS_VALUE_BYTES = 320
NATIVE_PARAM_BYTES = 640
NATIVE_VALUE_BYTES = 144
CONSTRAINT_BYTES = 160
CONSTRAINT_LITERAL_BYTES = 128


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

    def __init__(self):
        self.params_names = []
        self.params_domains = []
        self.params_values = {}
        self.constraints = []
        # The names as a constraint spells them (without quotes and
        # parentheses) -> the parameter indices, and per parameter its
        # value names spelt so -> value indices.
        self._names_spelt = {}
        self._values_spelt = []
        self._colon_in_names = False
        # The line of the first relation: relations are read over, and a
        # command says so.
        self.first_relation = None

    def parse_file(self, fname, room=None):
        """Reads ``fname`` (a path as text or path object, or an open text
        stream, which is closed once read) and returns the SUT it describes.
        What it keeps is bounded by a share of the memory that ``room`` (a
        `zelkor.free_memory.MemoryRoom`; the memory free on this machine
        when None) gives when reading starts."""
        if isinstance(fname, (str, os.PathLike)):
            budget = MemoryBudget(str(fname), room)
            with open_lines(fname, utf8_only=True, budget=budget) as lines:
                self._read_sections(lines, fname, str(fname), budget)
        else:
            name = getattr(fname, "name", None)
            name = name if isinstance(name, str) else None
            budget = MemoryBudget(name, room)
            self._read_sections(bounded_lines(fname, name, budget), fname, name, budget)
            fname.close()
        sut = SystemUnderTest(params_domains=self.params_domains,
                              params_names=self.params_names,
                              params_values=self.params_values)
        sut.set_constraints(self.sut_constraints2cnf(sut, self.constraints))
        return sut

    def _read_sections(self, lines, fname, name, budget):
        """Hands every line of ``lines`` ((number, text) pairs) to its
        section's handler, charging what it keeps to ``budget``; an error
        names the file ``name`` and the line."""
        handlers = {"System": self._system_entry, "Parameter": self._parse_param,
                    "Relation": self._relation, "Constraint": self._parse_constr}
        handler = None
        try:
            for lineno, raw in lines:
                # Blanks around a line are no part of it, nor is a byte-order
                # mark at its start (two files joined keep the second one's).
                line = raw.strip().lstrip("\ufeff").strip()
                if not line:
                    continue
                tag = _section_tag(line)
                if tag is not None:
                    handler = handlers[tag]
                    continue
                if handler is None:
                    raise ActsParseError(f"'{line}' stands before any section tag")
                if handler == self._relation and self.first_relation is None:
                    self.first_relation = lineno
                counts = len(self.params_names), len(self.constraints)
                handler(line)
                budget.charge(self._cost_of_line(counts, line), lineno, self._kept)
        except ActsParseError as err:
            raise ActsParseError(err.reason, name, lineno) from None
        except InputError as err:
            raise ActsParseError(err.reason, name, err.lineno) from None
        if not self.params_domains:
            raise ActsParseError("No parameters found in " + str(fname))

    def _system_entry(self, line):
        """A line under [System]: an entry such as "Name: webshop", read over."""
        key, colon, _ = line.partition(":")
        misplaced = _misplaced(line, "System")
        if misplaced or not colon or not key.strip():
            raise ActsParseError(misplaced or (
                f"'{line}' under [System] is no entry 'key: value' such as 'Name: webshop'"))

    def _relation(self, line):
        """A line under [Relation], read over: "R1 : (name, name, ..., strength)"."""
        if not _RELATION_RE.match(line):
            raise ActsParseError(_misplaced(line, "Relation") or (
                f"'{line}' under [Relation] is no relation 'label : (name, name, ..., "
                "strength)'"))

    def _cost_of_line(self, counts, line):
        """The bytes that what one line added (a parameter or a constraint;
        ``counts``: of both before it) costs once read."""
        cost = 0
        if len(self.params_names) > counts[0]:
            values = self.params_values[self.params_names[-1]]
            cost += ACTS_PARAM_BYTES + ACTS_VALUE_BYTES * len(values) + len(line)
        if len(self.constraints) > counts[1]:
            cost += CONSTRAINT_BYTES + CONSTRAINT_LITERAL_BYTES * len(self.constraints[-1])
        return cost

    def _kept(self):
        return (f"{len(self.params_names)} parameters of {sum(self.params_domains)} values "
                f"and {len(self.constraints)} constraint clauses")

    def _parse_param(self, line):
        # The type: a parenthesised text that the colon follows. Names and
        # values may hold parentheses, but a second such type reads too.
        types = [m for m in _TYPE_RE.finditer(line)
                 if line[:m.start()].strip() and line[m.end():].strip()]
        if len(types) > 1:
            raise ActsParseError(f"Ambiguous parameter line '{line}': it holds more than one "
                                 "'(type):', so where the name ends is unclear")
        if types:
            name, values_text = line[:types[0].start()], line[types[0].end():]
        else:  # a type with parentheses inside
            match = self.PARAM_RE.search(line)
            if not match:
                raise ActsParseError("Wrong parameter format: " + line)
            name, values_text = match.groups()
        name = name.strip()
        values = _value_names(values_text)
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
        joined = next((text for text in [name] + values if "||" in text), None)
        if joined is not None:
            raise ActsParseError(f"'{joined}' holds '||', which joins the literals of a "
                                 f"constraint: '{line}'")
        p = len(self.params_names)
        self.params_names.append(name)
        self.params_domains.append(len(values))
        self.params_values[name] = values
        self._names_spelt.setdefault(_spelt(name), []).append(p)
        spelt_values = {}
        for v, val in enumerate(values):
            spelt_values.setdefault(_spelt(val), []).append(v)
        self._values_spelt.append(spelt_values)
        self._colon_in_names = self._colon_in_names or ":" in name

    def _parse_constr(self, line):
        if "&&" in line or "=>" in line:
            raise ActsParseError(
                "'&&' or '=>' found. Only '||' is supported: '" + line + "'")
        constr = line[self._label_end(line) + 1:].strip().replace("(", "").replace(")", "")
        self.constraints.append([self._literal(piece.strip().replace('"', ""), constr)
                                 for piece in constr.split("||")])

    def _label_end(self, line):
        """The position of the colon that ends the line's label (-1: no label).

        The label ends at the last colon ahead of the first operator, so
        that values may hold colons. Where a parameter name holds one, the
        label may end at an earlier colon or be missing: the one reading
        whose first literal names a declared parameter holds, and a line
        that reads both ways is refused.
        """
        op = _OPERATOR_RE.search(line)
        head = line[:op.start()] if op else line
        end = head.rfind(":")
        if op is None or not self._colon_in_names or end < 0:
            return end
        cuts = [-1] + [i for i, char in enumerate(head) if char == ":"]
        named = [cut for cut in cuts if _spelt(head[cut + 1:]) in self._names_spelt]
        if len(named) > 1:
            names = [self.params_names[p] for cut in named
                     for p in self._names_spelt[_spelt(head[cut + 1:])]]
            raise ActsParseError(
                "Ambiguous constraint '" + line + "': its first literal may be on parameter "
                + " or ".join(f"'{name}'" for name in names) + " (a label ends at a ':')")
        return named[0] if named else end

    def _literal(self, lit, constr):
        """The (p, v, equal) triple that the literal ``lit`` (without quotes
        and parentheses) spells: its parameter name is all of its text
        ahead of the operator, its value all of the text after it."""
        splits = [(lit[:i].strip(), lit[i:i + 2], lit[i + 2:].strip())
                  for i in (m.start() for m in _OPERATOR_AT_RE.finditer(lit))]
        splits = [(name, op, val) for name, op, val in splits if name and val]
        if not splits:
            raise ActsParseError("Wrong literal '" + lit + "' in constraint '" + constr + "'")
        # A name or value with an operator in it splits more than one way.
        readings = [(p, v, op == "==") for name, op, val in splits
                    for p in self._names_spelt.get(name, ())
                    for v in self._values_spelt[p].get(val, ())]
        if len(readings) == 1:
            return readings[0]
        if readings:
            raise ActsParseError(
                "Ambiguous literal '" + lit + "' in constraint '" + constr + "': it may mean "
                + " or ".join(f"'{self._literal_text(*reading)}'" for reading in readings)
                + " (quotes and parentheses are no part of a name in a constraint)")
        named = [(name, val) for name, _, val in splits if name in self._names_spelt]
        if not named:
            raise ActsParseError(
                "Parameter '" + splits[0][0] + "' not declared: '" + constr + "'")
        name, val = named[0]
        raise ActsParseError("Value '" + val + "' of parameter '" + name
                             + "' not declared: '" + constr + "'")

    def _literal_text(self, p, v, equal):
        name = self.params_names[p]
        return f"{name} {'==' if equal else '!='} {self.params_values[name][v]}"

    @staticmethod
    def sut_constraints2cnf(sut_model, constraints):
        """CNF over test 0 of ``sut_model`` for clauses of (p, v, equal) triples."""
        cnf = CNF()
        for clause in constraints:
            cnf.add_clause([sut_model.x(0, p, v) if equal else -sut_model.x(0, p, v)
                            for p, v, equal in clause])
        return cnf


_TYPE_RE = re.compile(r"\(([^()]+)\)\s*:")
_OPERATOR_RE = re.compile(r"[!=]=")
_OPERATOR_AT_RE = re.compile(r"(?=[!=]=)")  # every start of an operator, overlaps too
_NOT_SPELT = str.maketrans("", "", '"()')
_BLANKS_RE = re.compile(r"\s*")


def _value_names(text):
    """The value names of a parameter line's ``text`` after its colon, parted
    at the commas. A value that begins with a double quote runs to its
    closing quote, so a comma inside is its own ('"x, y", z': two values);
    a quote elsewhere is a character like any other ('5", 6"': two values)."""
    if '"' not in text:
        return [val.strip() for val in text.split(",")]
    values = []
    start = 0
    while True:
        after = begin = _BLANKS_RE.match(text, start).end()
        if text.startswith('"', begin):
            after = text.find('"', begin + 1) + 1
            if not after:
                raise ActsParseError(f"value '{text[begin:].rstrip()}' opens a quote that "
                                     "no quote closes")
        comma = text.find(",", after)
        if comma < 0:
            values.append(text[start:].strip())
            return values
        values.append(text[start:comma].strip())
        start = comma + 1


def _spelt(name):
    """``name`` as a constraint spells it: quotes and parentheses are read
    over there."""
    return name.translate(_NOT_SPELT).strip()


_SECTIONS = ("System", "Parameter", "Relation", "Constraint")
_TAG_AHEAD_RE = re.compile(r"\[\s*(" + "|".join(_SECTIONS) + r")\s*\]")
# A relation as models write it, "R1 : (A, B, C, 2)": an optional label and
# its colon, then in parentheses the parameters and the strength.
_RELATION_RE = re.compile(r"(?:[^:()]*:)?\s*\(.*,\s*[0-9]+\s*\)\Z")
_CONSTRAINT_MARKS = ("==", "!=", "||", "&&", "=>")


def _section_tag(line):
    """The section that the stripped ``line`` opens, or None for a line of
    its section; a tag with more text on its line, or with an unknown name,
    is refused."""
    ahead = _TAG_AHEAD_RE.match(line)
    if ahead and ahead.end() < len(line):
        raise ActsParseError(
            f"'{line}': text after the section tag '[{ahead.group(1)}]' (a section tag "
            "stands alone on its line)")
    tag = ActsParser.TAG_RE.match(line)
    if tag is None:
        return None
    name = tag.group(1).strip()
    if name not in _SECTIONS:
        raise ActsParseError(
            f"Unknown section tag '{tag.group(0)}' (the sections are "
            "[System], [Parameter], [Relation] and [Constraint])")
    return name


def _misplaced(line, section):
    """The error for a parameter declaration or a constraint under
    ``section``, or None when ``line`` is neither."""
    if _TYPE_RE.search(line):
        return (f"'{line}' under [{section}] is a parameter declaration: parameters "
                "belong under [Parameter]")
    if any(mark in line for mark in _CONSTRAINT_MARKS):
        return (f"'{line}' under [{section}] is a constraint: constraints belong under "
                "[Constraint]")
    return None


class OrvaneParser:
    """Reads a SUT in the native format: a DIMACS CNF whose comment lines
    before the problem line declare the parameters ("name: lit, lit, ...")."""

    def __init__(self):
        self.params_names = []
        self.params_domains = []
        self.params_values = {}
        self.xvars = []

    def parse_file(self, fname, room=None):
        """Reads the file ``fname`` (text or path object, plain or gzip-compressed;
        read once, so a pipe serves too) and returns its SUT, within a share
        of the memory of ``room`` (see `ActsParser.parse_file`)."""
        if isinstance(fname, os.PathLike):
            # A descriptor's link to a pipe (/dev/stdin) leads to no path.
            real = pathlib.Path(fname).resolve()
            fname = str(real) if real.exists() else os.path.abspath(fname)
        header = []

        def keep(lineno, line):
            # Every line ahead of the problem line, as the loader reads it.
            if not line.strip():
                return 0
            header.append((lineno, line))
            return NATIVE_PARAM_BYTES + NATIVE_VALUE_BYTES * (line.count(",") + 1) + len(line)

        cnf = load_cnf(fname, header_line=keep, utf8_only=True, room=room)
        n_vars = cnf.max_var()  # the problem line's: no literal may lie above it
        for lineno, line in header:
            line = line.strip()
            try:
                # "c" or "C", a blank, then the declaration: "cost: 1, 2" is none.
                if line[:1] in ("c", "C") and line[1:2].isspace() or line in ("c", "C"):
                    self._parse_params(line[1:].strip(), n_vars)
                elif line:
                    raise OrvaneParseError(
                        f"'{line}' stands before the problem line but is no parameter "
                        "declaration ('c name: lit, lit, ...', a blank after the 'c')")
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
            raise OrvaneParseError(
                f"more than one ':' in parameter declaration '{line}' (one ':' stands "
                "between the name and the literals; a name holds none)")
        name, lits_text = pieces
        if not name:
            raise OrvaneParseError(f"no parameter name in declaration '{line}'")
        lits = []
        for piece in map(str.strip, lits_text.split(",")):
            if not is_int(piece):
                what = f"'{piece}' is no literal" if piece else "empty literal"
                raise OrvaneParseError(
                    f"{what} in parameter declaration '{line}' (literals are nonzero "
                    "integers, ASCII digits with an optional sign, parted by ',')")
            lits.append(int(piece))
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
