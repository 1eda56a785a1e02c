"""Readers of SUT files: the ACTS input format and the native DIMACS-based format."""
import os
import pathlib
import re

from zelkor.bounded_input import (NOT_UTF8_WIDE, InputError, Located, MemoryBudget,
                                  bounded_lines, looks_wide, open_lines)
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
                if lineno == 1 and looks_wide(raw):
                    raise ActsParseError(NOT_UTF8_WIDE)
                line = _content(raw)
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
                _hand_over(handler, line, lines)
                budget.charge(self._cost_of_line(counts, line), lineno, self._kept)
        except ActsParseError as err:
            raise ActsParseError(err.reason, name, lineno) from None
        except InputError as err:
            raise ActsParseError(err.reason, name, err.lineno) from None
        if not self.params_domains:
            raise ActsParseError("No parameters found in " + str(fname))

    def _system_entry(self, line):
        """A line under [System]: an entry "key: value" such as "Name: webshop",
        read over whatever its value holds."""
        key, colon, _ = line.partition(":")
        misplaced = _misplaced(line, "System")
        if misplaced or not colon or not key.strip():
            raise ActsParseError(misplaced or (
                f"'{line}' under [System] is no entry 'key: value' such as 'Name: webshop'"))

    def _relation(self, line):
        """A line under [Relation], "R1 : (name, name, ..., strength)", read
        over whatever it lists; without a strength it may be no relation but
        a misplaced declaration or constraint, which is refused."""
        relation = _RELATION_RE.match(line)
        if relation and relation.group(1):
            return
        misplaced = _misplaced(line, "Relation")
        if misplaced or not relation:
            raise ActsParseError(misplaced or (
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
        name, values = _param_parts(line)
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
        text = line[self._label_end(line) + 1:].strip()
        constr = _without_parens(text)
        self.constraints.append([self._literal(piece, constr, text)
                                 for piece in text.split("||")])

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

    def _literal(self, piece, constr, text):
        """The (p, v, equal) triple that ``piece``, one literal as written of
        the constraint ``text`` (``constr`` without parentheses), spells:
        its parameter name is all of its text ahead of the operator, its
        value all of the text after it. A name or value spelt exactly as
        declared binds to that one; otherwise quotes and parentheses are
        read over."""
        splits = _literal_splits(piece)
        if not splits:
            raise ActsParseError("Wrong literal '" + _spelt(piece) + "' in constraint '"
                                 + constr + "'")
        readings, named = self._readings(splits)
        if len(readings) == 1:
            return readings[0][:3]
        if readings:
            raise ActsParseError(
                "Ambiguous literal '" + _spelt(piece) + "' in constraint '" + constr
                + "': it may mean "
                + " or ".join(f"'{self._literal_text(*reading[:3])}'" for reading in readings)
                + " (quotes and parentheses are no part of a name in a constraint)")
        if named:
            raise ActsParseError("Value '" + named[0][2][1] + "' of parameter '"
                                 + named[0][2][0] + "' not declared: '" + constr + "'")
        _, op, (name, val) = splits[0]
        self._refuse_negation(name, op, val, piece.strip(), text)
        raise _Undeclared(name, constr)

    def _readings(self, splits):
        """The readings of a literal's ``splits`` that bind as spelt, each
        (p, v, equal, the split's text), and the names they find, each (p,
        the split's text, the split as spelt)."""
        readings, named = [], []
        for written, op, spelt in splits:
            for p in self._names_spelt.get(spelt[0], ()):
                named.append((p, written, spelt))
                readings += [(p, v, op == "==", written)
                             for v in self._values_spelt[p].get(spelt[1], ())]
        # A name spelt exactly binds alone, and so does a value.
        if len(named) > 1 and any(self._exact_name(*found[:2]) for found in named):
            named = [found for found in named if self._exact_name(*found[:2])]
            readings = [reading for reading in readings
                        if self._exact_name(reading[0], reading[3])]
        if len(readings) > 1 and any(self._exact_value(*reading) for reading in readings):
            readings = [reading for reading in readings if self._exact_value(*reading)]
        return readings, named

    def _exact_name(self, p, written):
        """Whether the literal's name as ``written`` (a (name, value) pair)
        spells parameter p's name exactly."""
        return self.params_names[p] in _unwrapped(written[0], "(")

    def _exact_value(self, p, v, equal, written):
        """Whether the value as ``written`` spells value v of p exactly."""
        return self.params_values[self.params_names[p]][v] in _unwrapped(written[1], ")")

    def _refuse_negation(self, name, op, val, piece, text):
        """Refuses the literal ``piece`` of the constraint ``text`` when it
        negates a literal on a declared name: '!(A == a)'."""
        if name.startswith("!") and _spelt(name[1:]) in self._names_spelt:
            other = f"{name[1:].strip()} {'!=' if op == '==' else '=='} {val}"
            # One literal in its parentheses is the other operator's.
            hint = (f" (write '{other}' for '{piece}')"
                    if piece.count("(") == piece.count(")") else "")
            raise ActsParseError(f"Negation is not accepted: '{text}'{hint}")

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


class _Undeclared(ActsParseError):
    """A constraint on a name that no parameter line above declares."""

    def __init__(self, name, constr):
        super().__init__("Parameter '" + name + "' not declared: '" + constr + "'")
        self.name = name


_OPERATOR_RE = re.compile(r"[!=]=")
_OPERATOR_AT_RE = re.compile(r"(?=[!=]=)")  # every start of an operator, overlaps too
_BLANKS_RE = re.compile(r"\s*")
_PARENS_COLONS_RE = re.compile(r"[():]")


def _content(raw):
    """The text of the line ``raw``, or "" for a blank or comment line.

    Blanks around a line are no part of it, nor is a byte-order mark at its
    start (two files joined keep the second one's); a line that begins with
    "--" is a comment, in every section."""
    line = raw.strip().lstrip("\ufeff").strip()
    return "" if line.startswith("--") else line


def _param_parts(line):
    """The name and the value names of the parameter ``line``.

    The type is the balanced parenthesised text that the colon ending the
    name follows: ``A (x(y)) : p, q`` declares ``A``. A colon inside a
    quoted value is none ('A (enum) : "(t): u", w'); a line with no such
    colon, or with two that could end the name, is refused."""
    colons = _type_colons(line)
    if not colons:
        raise ActsParseError("Wrong parameter format: " + line)
    colon, start = colons[0]
    after = colon + 1
    values, quoted = _values_and_quotes(line[after:])
    if any(not any(after + begin < other < after + end for begin, end in quoted)
           for other, _ in colons[1:]):
        raise ActsParseError(f"Ambiguous parameter line '{line}': it holds more than one "
                             "'(type):', so where the name ends is unclear")
    return line[:start].strip(), values


def _type_colons(line):
    """(colon, start of the type) for each colon of the stripped ``line``
    that follows, past blanks, a balanced parenthesised text that is not
    empty, with a name ahead of it and text after the colon."""
    opened, closed, colons = [], None, []
    for match in _PARENS_COLONS_RE.finditer(line):
        i = match.start()
        if line[i] == "(":
            opened.append(i)
            closed = None
        elif line[i] == ")":
            closed = (i, opened.pop()) if opened else None
        else:
            if (closed and not line[closed[0] + 1:i].strip() and closed[1] > 0
                    and closed[0] > closed[1] + 1 and i < len(line) - 1):
                colons.append((i, closed[1]))
            closed = None
    return colons


def _values_and_quotes(text):
    """The value names of a parameter line's ``text`` after its colon, parted
    at the commas, and the (start, end) of each quoted one in ``text``. A
    value that begins with a double quote runs to its closing quote, so a
    comma inside is its own ('"x, y", z': two values); a quote elsewhere is
    a character like any other ('5", 6"': two values)."""
    if '"' not in text:
        return [val.strip() for val in text.split(",")], []
    values, quoted = [], []
    start = 0
    while True:
        after = begin = _BLANKS_RE.match(text, start).end()
        if text.startswith('"', begin):
            after = text.find('"', begin + 1) + 1
            if not after:
                raise ActsParseError(f"value '{text[begin:].rstrip()}' opens a quote that "
                                     "no quote closes")
            quoted.append((begin, after))
        comma = text.find(",", after)
        if comma < 0:
            values.append(text[start:].strip())
            return values, quoted
        values.append(text[start:comma].strip())
        start = comma + 1


def _spelt(name):
    """``name`` as a constraint spells it: quotes and parentheses are read
    over there."""
    return _without_parens(name).replace('"', "").strip()


def _without_parens(text):
    return text.replace("(", "").replace(")", "")


def _literal_splits(piece):
    """The ways the literal ``piece`` splits at an operator (more than one
    where a name or value holds one): each the (name, value) as written,
    the operator, and both as spelt, neither empty."""
    splits = []
    for match in _OPERATOR_AT_RE.finditer(piece):
        i = match.start()
        written = piece[:i].strip(), piece[i + 2:].strip()
        spelt = _spelt(written[0]), _spelt(written[1])
        if spelt[0] and spelt[1]:
            splits.append((written, piece[i:i + 2], spelt))
    return splits


def _unwrapped(text, paren):
    """``text`` (a literal's name or value as written) and what is left of
    it without each of the parentheses ``paren`` that may wrap the literal
    ("(" ahead of a name, ")" behind a value), blanks read over."""
    forms = [text]
    while text and text[0 if paren == "(" else -1] == paren:
        text = text[1:].lstrip() if paren == "(" else text[:-1].rstrip()
        forms.append(text)
    return forms


_SECTIONS = ("System", "Parameter", "Relation", "Constraint")
_TAG_AHEAD_RE = re.compile(r"\[\s*(" + "|".join(_SECTIONS) + r")\s*\]")
# A relation as models write it, "R1 : (A, B, C, 2)": an optional label and
# its colon, then in parentheses what it lists, the parameters and (group 1)
# the strength.
_RELATION_RE = re.compile(r"(?:[^:()]*:)?\s*\(.*?(,\s*[0-9]+\s*)?\)\Z")
_CONSTRAINT_MARKS = ("==", "!=", "||", "&&", "=>")


def _section_tag(line):
    """The section that the stripped ``line`` opens, or None for a line of
    its section; a tag with more text on its line than a comment ("-- ..."),
    or with an unknown name, is refused."""
    ahead = _TAG_AHEAD_RE.match(line)
    if ahead and ahead.end() < len(line):
        if line[ahead.end():].lstrip().startswith("--"):
            return ahead.group(1)
        raise ActsParseError(
            f"'{line}': text after the section tag '[{ahead.group(1)}]' (a section tag "
            "stands alone on its line, or with a comment '-- ...')")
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
    ``section``, or None when ``line`` is neither. A line whose first colon
    ends a type, as in 'A (enum) : x, y', declares a parameter ('Name:
    Webshop (v2): checkout' is the entry 'Name'); a line that holds an
    operator of a constraint is a constraint."""
    colons = _type_colons(line)
    if colons and colons[0][0] == line.find(":"):
        return (f"'{line}' under [{section}] is a parameter declaration: parameters "
                "belong under [Parameter]")
    if any(mark in line for mark in _CONSTRAINT_MARKS):
        return (f"'{line}' under [{section}] is a constraint: constraints belong under "
                "[Constraint]")
    return None


def _hand_over(handler, line, lines):
    """Calls ``handler`` with ``line``; a constraint on a parameter that no
    line above declares is refused, saying where a line of the rest of the
    input (``lines``) declares it, if one does."""
    try:
        handler(line)
    except _Undeclared as err:
        below = _declared_below(lines, err.name)
        if below is None:
            raise
        raise ActsParseError(f"{err.reason} (it is declared below, at line {below}: a "
                             "constraint comes after the declarations of the parameters "
                             "it names)") from None


def _declared_below(lines, name):
    """The number of the first of ``lines`` (what is left of the input)
    that declares a parameter spelt ``name``, or None."""
    section = None
    try:
        for lineno, raw in lines:
            line = _content(raw)
            try:
                tag = _section_tag(line) if line else None
                if tag is not None:
                    section = tag
                elif line and section == "Parameter" and _spelt(_param_parts(line)[0]) == name:
                    return lineno
            except ActsParseError:
                continue
    except InputError:  # the rest is no text to read
        return None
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
