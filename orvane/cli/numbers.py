"""The value types of the numeric options of every command.

A number is taken as it is written in ASCII: `integer` takes decimal digits
with an optional sign (`7`, `+7`, `-1`, `007`), as the model and formula
files write theirs, `decimal` also a fraction and an exponent (`0.5`, `.5`,
`5.`, `1e3`, `2.5E-1`). What Python's own conversions take on top is
refused, as any other text that is no number:
digits of other scripts (`١`, the full-width `３`), `1_0`, blanks around
the value, `inf` and `nan`. The argument parser then ends the command with
its usage error, "argument -t/--strength: invalid int value: '١'".
"""
import re

from zelkor.formulas.loaders import is_int

_DECIMAL = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")


def integer(text):
    """The whole number that ``text`` writes; ValueError for any other text."""
    if not is_int(text):
        raise ValueError(f"not a whole number: {text!r}")
    return int(text)


def decimal(text):
    """The number that ``text`` writes in decimal; ValueError for any other
    text. A value too large for a float is infinite."""
    if not _DECIMAL.fullmatch(text):
        raise ValueError(f"not a decimal number: {text!r}")
    return float(text)


# The argument parser names the type in its message: the names that the
# options have always shown.
integer.__name__ = "int"
decimal.__name__ = "float"
