"""One literal of an ACTS constraint, ``name == value``, and the ways it can
be read, found in time and memory that grow with its length.

A literal may split at any of its operators, since a name or a value may
hold one. Spelt, a name or value reads over double quotes and parentheses
(and the blanks around it); written, it is the text as it stands, but for
the parentheses that wrap the literal: "(" ahead of the name, ")" behind
the value. As a split moves right its spelt name only grows and its spelt
value only shrinks, so only the splits whose spelt name is no longer than
the longest declared one are looked at, and a name or value is cut out of
the text only where a declared one has its length.
"""
import re

READ_OVER = str.maketrans("", "", '()"')
_OPERATOR_AT_RE = re.compile(r"(?=[!=]=)")  # every start of an operator, overlaps too
_OPENING_RUN_RE = re.compile(r"[(\s]*")
_PARENS_RE = re.compile(r"[()]")
_OPENING_RE = re.compile(r"\(")
_CLOSING_RE = re.compile(r"\)")


def spelt(name):
    """``name`` as a constraint spells it: quotes and parentheses are read
    over there."""
    if '"' in name or "(" in name or ")" in name:
        name = name.translate(READ_OVER)
    return name.strip()  # the very name where nothing is read over: no copy kept


def read_over(text, start, end):
    """How many characters of ``text[start:end]`` a spelling reads over."""
    return text.count("(", start, end) + text.count(")", start, end) + text.count('"', start, end)


class Split:
    """The literal split at the operator at ``op`` of its text. In its
    spelt text (the literal without quotes and parentheses) the name ends at
    ``name_end`` and the value starts at ``value_start``."""

    __slots__ = ("op", "name_end", "value_start")

    def __init__(self, op, name_end, value_start):
        self.op = op
        self.name_end = name_end
        self.value_start = value_start


class Literal:
    """The literal ``text``, one piece of a constraint between its "||"."""

    def __init__(self, text):
        self.text = text
        self.kept = kept = text.translate(READ_OVER)
        self.name_start = len(kept) - len(kept.lstrip())
        self.value_end = len(kept.rstrip())
        self.start = len(text) - len(text.lstrip())
        self.end = len(text.rstrip())
        self._opening_end = None
        self._closing_start = None

    def splits(self, longest_name=None):
        """The splits whose spelt name and value are both not empty, left
        to right; with ``longest_name``, only those whose spelt name is at
        most that long."""
        text, kept = self.text, self.kept
        before = skipped = 0
        for match in _OPERATOR_AT_RE.finditer(text):
            op = match.start()
            skipped += read_over(text, before, op)
            before = op
            kept_at = op - skipped
            value_start = kept_at + 2
            while value_start < self.value_end and kept[value_start].isspace():
                value_start += 1
            if value_start >= self.value_end:
                return  # no value behind this operator, nor behind a later one
            name_end = kept_at
            while name_end > self.name_start and kept[name_end - 1].isspace():
                name_end -= 1
            if name_end <= self.name_start:
                continue
            if longest_name is not None and name_end - self.name_start > longest_name:
                return
            yield Split(op, name_end, value_start)

    def first_split(self):
        return next(self.splits(), None)

    # -- spelt -----------------------------------------------------------

    def name_length(self, split):
        return split.name_end - self.name_start

    def value_length(self, split):
        return self.value_end - split.value_start

    def spelt_name(self, split):
        return self.kept[self.name_start:split.name_end]

    def spelt_value(self, split):
        return self.kept[split.value_start:self.value_end]

    # -- written ---------------------------------------------------------

    def written_name_end(self, split):
        end = split.op
        while end > self.start and self.text[end - 1].isspace():
            end -= 1
        return end

    def written_value_start(self, split):
        start = split.op + 2
        while start < self.end and self.text[start].isspace():
            start += 1
        return start

    def operator(self, split):
        return self.text[split.op:split.op + 2]

    def exact_names(self, split, lengths, find):
        """The parameters whose name, as declared, the name of ``split`` is
        as written, once the parentheses that may open the literal are read
        over (``find``: a declared name -> its parameter, or None;
        ``lengths``: the lengths of the names declared)."""
        end = self.written_name_end(split)
        if self._opening_end is None:
            self._opening_end = _OPENING_RUN_RE.match(self.text, self.start).end()
        run_end = min(self._opening_end, end)
        # A form starts at each "(" of the opening run, or right behind it.
        if len(lengths) <= self.text.count("(", self.start, run_end):
            starts = (end - length for length in lengths)
            starts = [start for start in starts if self.start <= start <= run_end and (
                start == run_end or self.text[start] == "(")]
        else:
            starts = [m.start() for m in _OPENING_RE.finditer(self.text, self.start, run_end)]
            starts.append(run_end)  # distinct: the run's "(" lie ahead of its end
        found = (find(self.text[start:end]) for start in starts
                 if start < end and end - start in lengths)
        return sorted(p for p in found if p is not None)

    def exact_values(self, split, lengths, find, open_at):
        """The values (``find``: a value name -> its value, or None;
        ``lengths``: the lengths of the values declared) that the value of ``split`` is
        as written, once the parentheses that may close the literal are read
        over, each (value, whether a "(" is open for each ")" read over;
        ``open_at(i)``: the parentheses open ahead of ``text[i]``)."""
        start = self.written_value_start(split)
        if self._closing_start is None:
            self._closing_start = _closing_run_start(self.text, self.end)
        run_start = max(self._closing_start, start)
        closing = self.text.count(")", run_start, self.end)
        if len(lengths) <= closing + 1:
            ends = (start + length for length in lengths)
            ends = [end for end in ends if end == self.end or (
                run_start <= end < self.end and (end == run_start or self.text[end - 1] == ")"))]
        else:
            ends = {self.end, run_start}.union(
                m.end() for m in _CLOSING_RE.finditer(self.text, run_start, self.end))
        found = []
        for end in ends:
            if start < end and end - start in lengths:
                v = find(self.text[start:end])
                if v is not None:
                    found.append((v, self.text.count(")", end, self.end)))
        if not found:
            return []
        still_open = open_at(start)
        return sorted((v, closed <= still_open) for v, closed in found)


def _closing_run_start(text, end):
    """Where the run of ")" and blanks that ends ``text`` at ``end`` starts."""
    start = end
    while start > 0 and (text[start - 1] == ")" or text[start - 1].isspace()):
        start -= 1
    return start


class OpenParens:
    """How many parentheses of ``text`` are open ahead of a position, asked
    at positions that grow; a ")" with none open closes nothing."""

    def __init__(self, text):
        self.text = text
        self.pos = 0
        self.open = 0

    def at(self, pos):
        if pos < self.pos:
            self.pos = self.open = 0
        for match in _PARENS_RE.finditer(self.text, self.pos, pos):
            if self.text[match.start()] == "(":
                self.open += 1
            elif self.open:
                self.open -= 1
        self.pos = pos
        return self.open
