"""Readers of SUT files: the ACTS input format and the native DIMACS-based format."""
import os
import pathlib
import re

from zelkor.bounded_input import (NOT_UTF8_WIDE, InputError, Located, MemoryBudget,
                                  bounded_lines, looks_wide, open_lines)
from zelkor.formulas import CNF
from zelkor.formulas.loaders import is_int, load_cnf

from orvane.sut.acts_literal import READ_OVER, Literal, OpenParens, read_over
from orvane.sut.acts_literal import spelt as _spelt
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
        # value names spelt so -> value indices; the lengths of the names and
        # values, as declared and as spelt, so that a literal is cut only
        # where a name or value of its length exists; and for the large
        # groups of names or values spelt alike, their names as declared
        # -> their indices, made when first asked for.
        self._names_spelt = {}
        self._values_spelt = []
        self._groups = {}
        self._lengths = {"name": set(), "spelt name": set(), "value": set(),
                         "spelt value": set()}
        self._longest_spelt_name = 0
        self._colon_in_names = False
        # The line of the first relation: relations are read over, and a
        # command says so.
        self.first_relation = None

    def parse_file(self, fname, room=None):
        """Reads ``fname`` (a path as text or path object, or an open text
        stream, which is closed once read) and returns the SUT it describes.
        What it keeps is bounded by a share of the memory that ``room`` (a
        `zelkor.free_memory.MemoryRoom`; when None, the memory free, or what
        a control group's memory limit leaves when that is less) gives when
        reading starts."""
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
        """A line under [System], such as the entry "Name: webshop": read over
        whatever it holds, unless it is a parameter declaration or a
        constraint, which is refused."""
        misplaced = _misplaced(line, "System")
        if misplaced:
            raise ActsParseError(misplaced)

    def _relation(self, line):
        """A line under [Relation], such as "R1 : (name, name, ..., strength)":
        read over whatever it lists, unless, without a strength, it is a
        parameter declaration or a constraint, which is refused."""
        if _has_strength(line):
            return
        misplaced = _misplaced(line, "Relation")
        if misplaced:
            raise ActsParseError(misplaced)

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
        value_index = {}
        for v, val in enumerate(values):
            if value_index.setdefault(val, v) != v:
                # Its tests could not tell the two apart, nor read back.
                raise ActsParseError(
                    f"Value '{val}' declared twice for parameter '{name}': '{line}'")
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
        spelt = _spelt(name)
        self._names_spelt.setdefault(spelt, []).append(p)
        self._lengths["name"].add(len(name))
        self._lengths["spelt name"].add(len(spelt))
        self._longest_spelt_name = max(self._longest_spelt_name, len(spelt))
        spelt_values = {}
        for v, val in enumerate(values):
            spelt = _spelt(val)
            spelt_values.setdefault(spelt, []).append(v)
            self._lengths["value"].add(len(val))
            self._lengths["spelt value"].add(len(spelt))
        self._values_spelt.append(spelt_values)
        self._colon_in_names = self._colon_in_names or ":" in name

    def _parse_constr(self, line):
        if "&&" in line or "=>" in line:
            raise ActsParseError(
                "'&&' or '=>' found. Only '||' is supported: '" + line + "'")
        text = line[self._label_end(line) + 1:].strip()
        parens = OpenParens(text)
        clause = []
        offset = 0
        for piece in text.split("||"):
            clause.append(self._plain_literal(piece) or self._literal(
                Literal(piece), lambda i, at=offset: parens.at(at + i), text))
            offset += len(piece) + 2
        self.constraints.append(clause)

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
        named = [(cut, spelt) for cut, spelt in _label_cuts(
                     head, self._lengths["spelt name"], self._longest_spelt_name)
                 if spelt in self._names_spelt]
        if len(named) > 1:
            names = [self.params_names[p] for _, spelt in named for p in self._names_spelt[spelt]]
            raise ActsParseError(
                "Ambiguous constraint '" + line + "': its first literal may be on parameter "
                + " or ".join(f"'{name}'" for name in names) + " (a label ends at a ':')")
        return named[0][0] if named else end

    def _plain_literal(self, piece):
        """The (p, v, equal) triple of ``piece`` where it is a literal of one
        operator, no quotes nor parentheses, on a name and a value declared
        as written (the other readings then have nothing to add); else None."""
        if _MARKS_RE.search(piece):
            return None
        op = _OPERATOR_RE.search(piece)
        if op is None or _OPERATOR_RE.search(piece, op.start() + 1):
            return None
        name = piece[:op.start()].strip()
        group = self._names_spelt.get(name)
        p = self._finder("", group, self.params_names)(name) if group else None
        if p is None:
            return None
        values = self._values_spelt[p].get(piece[op.end():].strip(), ())
        return (p, values[0], op.group() == "==") if len(values) == 1 else None

    def _literal(self, lit, open_at, text):
        """The (p, v, equal) triple that the literal ``lit`` of the
        constraint ``text`` spells: its
        parameter name is all of its text ahead of the operator, its value
        all of the text after it. A name or value spelt exactly as declared
        binds to that one; otherwise quotes and parentheses are read over,
        and a literal that then spells two names is refused."""
        entries, exact = self._names_of(lit)
        readings = self._readings(lit, entries, open_at)
        params = sorted({p for _, p in entries})
        if len(readings) == 1 and (exact or len(params) == 1):
            return readings[0][:3]
        piece, constr = _spelt(lit.text), _without_parens(text)  # for the messages
        if len(readings) > 1:
            raise ActsParseError(
                "Ambiguous literal '" + piece + "' in constraint '" + constr + "': it may mean "
                + _either(f"'{self._literal_text(*reading[:3])}'" for reading in readings)
                + " (quotes and parentheses are no part of a name in a constraint)")
        if len(params) > 1:
            raise ActsParseError(
                "Ambiguous literal '" + piece + "' in constraint '" + constr + "': it may be "
                "on parameter " + _either(f"'{self.params_names[p]}'" for p in params)
                + " (quotes and parentheses are no part of a name in a constraint)")
        if entries:
            split = entries[0][0]
            raise ActsParseError("Value '" + lit.spelt_value(split) + "' of parameter '"
                                 + lit.spelt_name(split) + "' not declared: '" + constr + "'")
        first = lit.first_split()
        if first is None:
            raise ActsParseError("Wrong literal '" + piece + "' in constraint '" + constr + "'")
        name = lit.spelt_name(first)
        self._refuse_negation(name, lit.operator(first), lit.spelt_value(first),
                              lit.text.strip(), text)
        raise _Undeclared(name, constr)

    def _names_of(self, lit):
        """The (split, parameter) pairs whose name the literal ``lit`` spells,
        and whether they are spelt exactly: where some split spells a name
        exactly, only those."""
        named, exact = [], []
        for split in lit.splits(self._longest_spelt_name):
            if lit.name_length(split) not in self._lengths["spelt name"]:
                continue
            params = self._names_spelt.get(lit.spelt_name(split))
            if params:
                named.append((split, params))
                exact += [(split, p) for p in lit.exact_names(
                    split, self._lengths["name"], self._finder("", params, self.params_names))]
        if exact:
            return exact, True
        return [(split, p) for split, params in named for p in params], False

    def _readings(self, lit, entries, open_at):
        """The readings (p, v, equal, split) of ``entries`` whose value the
        literal spells: where there are more than one and some spell their
        value exactly, only those (and of those, where some read over a ")"
        that no "(" left open closes, the others)."""
        spelt, count = [], 0
        for split, p in entries:
            values = ()
            if lit.value_length(split) in self._lengths["spelt value"]:
                values = self._values_spelt[p].get(lit.spelt_value(split), ())
            spelt.append((split, p, values))
            count += len(values)
        if count > 1:
            exact = [(split, p, v, closable) for split, p, values in spelt if values
                     for v, closable in lit.exact_values(
                         split, self._lengths["value"],
                         self._finder(p, values, self.params_values[self.params_names[p]]),
                         open_at)]
            closed = [found for found in exact if found[3]]
            if exact:
                return [(p, v, lit.operator(split) == "==", split)
                        for split, p, v, _ in closed or exact]
        return [(p, v, lit.operator(split) == "==", split)
                for split, p, values in spelt for v in values]

    def _finder(self, kind, group, names):
        """A function from a name as declared to its index in ``group`` (a
        list of indices into ``names``, of the names spelt alike), or None."""
        if len(group) <= 8:
            return lambda name: next((i for i in group if names[i] == name), None)
        key = (kind, id(group))
        kept = self._groups.get(key)
        if kept is None or len(kept[1]) < len(group):  # new, or names declared since
            # The group is kept with its map: its id names no other list.
            kept = self._groups[key] = (group, {names[i]: i for i in group})
        return kept[1].get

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
_MARKS_RE = re.compile(r'[()"]')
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
    name = line[:start].strip()
    if _opens_quote(name) and line.find('"', colon) >= 0:
        # 'B (enum) "(t): u", w': the colon after the type is missing.
        raise ActsParseError(f"Wrong parameter format: {line} (the colon behind "
                             f"'{line[start:colon].strip()}' stands inside quotes; is the colon "
                             "after the type missing?)")
    after = colon + 1
    values, quoted = _values_and_quotes(line[after:])
    spans = iter(quoted)
    span = next(spans, None)
    for other, _ in colons[1:]:
        while span is not None and after + span[1] <= other:
            span = next(spans, None)
        if span is None or not after + span[0] < other:
            raise ActsParseError(f"Ambiguous parameter line '{line}': it holds more than one "
                                 "'(type):', so where the name ends is unclear")
    return name, values


def _opens_quote(name):
    """Whether a double quote that begins a word of ``name`` (at its start
    or behind a blank, a colon or a comma) opens a quoted text that ``name``
    does not close."""
    quote = name.find('"')
    while quote >= 0:
        if quote == 0 or name[quote - 1].isspace() or name[quote - 1] in ":,":
            close = name.find('"', quote + 1)
            if close < 0:
                return True
            quote = close
        quote = name.find('"', quote + 1)
    return False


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


def _without_parens(text):
    return text.replace("(", "").replace(")", "")


def _label_cuts(head, lengths, longest):
    """(colon, the rest of ``head`` spelt) for each colon of ``head`` (the
    text ahead of a constraint's first operator) that may end its label, and
    for -1 (no label), left to right: those whose rest, spelt, has one of
    the ``lengths`` of the names declared (``longest`` the longest)."""
    kept = head.translate(READ_OVER)
    end = len(kept.rstrip())
    cuts = []
    colon = before = len(head)
    skipped = 0
    while colon >= 0:
        colon = head.rfind(":", 0, colon)
        if colon < 0:
            start = len(kept) - len(kept.lstrip())
        else:
            skipped += read_over(head, colon, before)
            before = colon
            start = len(kept) - (len(head) - colon - skipped) + 1
            while start < end and kept[start].isspace():
                start += 1
        if end - start > longest:
            break
        if end - start in lengths:
            cuts.append((colon, kept[start:end]))
    return cuts[::-1]


def _either(items, shown=10):
    """``items`` joined by "or"; past ``shown`` of them, how many in all."""
    items = list(items)
    joined = " or ".join(items[:shown])
    return joined if len(items) <= shown else f"{joined} or ... ({len(items)} in all)"


_SECTIONS = ("System", "Parameter", "Relation", "Constraint")
_TAG_AHEAD_RE = re.compile(r"\[\s*(" + "|".join(_SECTIONS) + r")\s*\]")
# A relation as models write it, "R1 : (A, B, C, 2)": an optional label and
# its colon, then in parentheses what it lists, the parameters and the
# strength.
_RELATION_HEAD_RE = re.compile(r"(?:[^:()]*:)?\s*\(")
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
    if _first_colon_ends_type(line):
        return (f"'{line}' under [{section}] is a parameter declaration: parameters "
                "belong under [Parameter]")
    if any(mark in line for mark in _CONSTRAINT_MARKS):
        return (f"'{line}' under [{section}] is a constraint: constraints belong under "
                "[Constraint]")
    return None


def _has_strength(relation):
    """Whether ``relation`` is a relation with a strength: "(", then
    anything, then "," and the strength and ")" at its end."""
    if not relation.endswith(")") or not _RELATION_HEAD_RE.match(relation):
        return False
    listed = relation[:-1].rstrip()
    without = listed.rstrip("0123456789")
    return len(without) < len(listed) and without.rstrip().endswith(",")


def _first_colon_ends_type(line):
    colon = line.find(":")
    if colon < 0 or not line[:colon].rstrip().endswith(")"):
        return False
    colons = _type_colons(line[:colon + 2])
    return bool(colons) and colons[0][0] == colon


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
