"""How to read what a solver executable prints."""

import io
import re
from typing import Callable, NamedTuple, Pattern

from .maxsat_output import parse_maxsat_output

OUTPUT_FORMATS = ("maxsat",)
MODEL_FORMATS = ("binary", "literals")


class Filter(NamedTuple):
    name: str
    pattern: Pattern
    cast_to: Callable


class ParsingInfo:
    """Named filters over the lines of a program's standard output.

    A filter's value is taken from the last line that its pattern matches
    (`re.search`): the first group when the pattern has one, else the whole
    match, passed through `cast_to`; None when no line matches. A template
    for the MaxSAT evaluation format adds `cost` and `model` (a cost only
    together with its complete model), `status`, and `reported_cost` (the
    last cost line, model or not).
    """

    def __init__(self):
        self.filters = []
        self.output_format = None
        self.model_format = None

    def add_filter(self, name, pattern, cast_to=str):
        if not callable(cast_to):
            raise TypeError("cast_to must be callable")
        self.filters.append(Filter(str(name), re.compile(pattern), cast_to))

    @classmethod
    def from_template(cls, output_format="maxsat", model_format="binary"):
        if output_format not in OUTPUT_FORMATS:
            raise ValueError(f"unknown output format {output_format!r}")
        if model_format not in MODEL_FORMATS:
            raise ValueError(f"unknown model format {model_format!r}")
        info = cls()
        info.output_format = output_format
        info.model_format = model_format
        return info

    def names(self):
        names = [f.name for f in self.filters]
        if self.output_format == "maxsat":
            names += ["cost", "model", "status", "reported_cost"]
        return names

    def parse(self, text, num_vars=None):
        """A dict from every name to its value read from `text`."""
        values = dict.fromkeys(self.names())
        # Line by line: a long output is never split into a list.
        for line in (io.StringIO(text) if self.filters else ()):
            line = line.rstrip("\r\n")
            for flt in self.filters:
                match = flt.pattern.search(line)
                if match:
                    raw = match.group(1) if match.re.groups else match.group(0)
                    values[flt.name] = flt.cast_to(raw)
        if self.output_format == "maxsat":
            values.update(parse_maxsat_output(text, self.model_format, num_vars))
        return values
