"""Checks shared by the formula classes."""

from operator import index


def checked_clause(clause):
    """A new list of the clause's literals and the highest variable in it.

    Literals are non-zero integers (anything usable as an index, so numpy
    integers pass); a zero or a non-integer raises.
    """
    lits = [index(lit) for lit in clause]
    if not lits:
        return lits, 0
    top = max(map(abs, lits))
    if 0 in lits:
        raise ValueError(f"literal 0 in clause {lits}")
    return lits, top


def checked_comment(text):
    text = str(text)
    if "\n" in text or "\r" in text:
        raise ValueError("a comment must be a single line")
    return text
