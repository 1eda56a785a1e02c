"""Reading the output of a MaxSAT solver in the evaluation format.

"o <cost>" lines report costs as they improve, "s <status>" gives the
status and "v ..." lines the model: either one 0/1 string ("binary", the
i-th character deciding variable i) or a list of signed literals, possibly
over several lines and possibly ended by 0. A cost is only reported
together with a complete model; a line that the solver did not finish
(output cut off without a final newline) is ignored.
"""

import io
import re

# The line protocol, written by the package's own MaxSAT solvers and read
# here from outside ones: one tag, a blank, then the line's content.
COMMENT_TAG = "c"
COST_TAG = "o"
STATUS_TAG = "s"
VALUES_TAG = "v"

STATUS_OPTIMUM = "OPTIMUM FOUND"
STATUS_UNSATISFIABLE = "UNSATISFIABLE"
STATUS_UNKNOWN = "UNKNOWN"


def comment_line(text):
    return f"{COMMENT_TAG} {text}"


def cost_line(cost):
    """"o <cost>"; a missing cost reads None."""
    return f"{COST_TAG} {cost}"


def status_line(status):
    return f"{STATUS_TAG} {status}"


_BINARY = re.compile(r"[01]+")


def complete_lines(text):
    """The lines of `text` that end in a newline, one at a time (a long
    output is never split into a list), with their newline."""
    for line in io.StringIO(text, newline="\n"):
        if not line.endswith("\n"):
            return  # the part after the last newline is unfinished
        yield line


def binary_model(digits):
    return [i if d == "1" else -i for i, d in enumerate(digits, start=1)]


def literal_model(lits, num_vars):
    """The model of a literal list, or None when it is inconsistent or
    leaves one of the variables 1..num_vars (or 1..its highest) open."""
    values = {}
    for lit in lits:
        var = abs(lit)
        if values.get(var, lit) != lit:
            return None
        values[var] = lit
    top = max(values, default=0)
    if num_vars is not None:
        top = max(top, num_vars)
    if top == 0 or len(values) != top:
        return None
    return [values[v] for v in range(1, top + 1)]


class _Scan:
    """What the answer needs, whatever the length of the output: the last
    cost line, the status, the last complete model and the cost line that
    came before it. Cost lines are read as numbers only when needed."""

    def __init__(self, model_format, num_vars):
        self.model_format = model_format
        self.num_vars = num_vars
        self.last_cost = None   # the last cost line
        self.status = None
        self.block = None       # (cost line before it, literals) of an open literal list
        self.model = None
        self.model_cost = None  # the cost line before the last model

    def close_block(self):
        if self.block is not None:
            cost, lits = self.block
            self.block = None
            self._accept(cost, literal_model(lits, self.num_vars))

    def _accept(self, cost, model):
        if model is not None and (self.num_vars is None or len(model) >= self.num_vars):
            self.model, self.model_cost = model, cost

    def line(self, line):
        """Reads one complete line. A solver may print millions of lines:
        the common ones (a plain cost line, a comment) take the short road."""
        first = line[:1]
        if first not in _MAY_MATTER:
            if self.block is not None:
                self.close_block()
            return
        digits = line[2:-1]
        if first == COST_TAG and line[1:2] == " " and digits.isdigit() and digits.isascii():
            if self.block is not None:
                self.close_block()
            self.last_cost = line
            return
        tokens = line.split()
        tag = tokens[0] if tokens else ""
        if tag != VALUES_TAG:
            self.close_block()
        if tag == COST_TAG and len(tokens) == 2 and _cost(line) is not None:
            self.last_cost = line
        elif tag == STATUS_TAG:
            self.status = " ".join(tokens[1:])
        elif tag == VALUES_TAG:
            self.values(tokens[1:])

    def values(self, tokens):
        if (self.model_format == "binary" and self.block is None and len(tokens) == 1
                and _BINARY.fullmatch(tokens[0])):
            self._accept(self.last_cost, binary_model(tokens[0]))
            return
        try:
            lits = [int(t) for t in tokens]
        except ValueError:
            self.block = None  # garbled model line: drop the whole model
            return
        if self.block is None:
            self.block = (self.last_cost, [])
        if 0 in lits:
            self.block[1].extend(lits[:lits.index(0)])
            self.close_block()
        else:
            self.block[1].extend(lits)


# Lines whose first character is none of these are comments or noise; they
# only end a model that spans several lines.
_MAY_MATTER = frozenset(COST_TAG + STATUS_TAG + VALUES_TAG + " \t")


def _cost(line):
    """The number of a cost line; None when it is no number."""
    try:
        return int(line.split()[1])
    except ValueError:
        return None


def parse_maxsat_output(text, model_format="binary", num_vars=None):
    """{"cost", "model", "status", "reported_cost"} read from a solver's
    standard output (`reported_cost`: the last cost line, with or without a
    model).

    `num_vars`, when known, is the instance's variable count: a model that
    does not decide all of them is incomplete and dropped.
    """
    scan = _Scan(model_format, num_vars)
    for line in complete_lines(text):
        scan.line(line)
    scan.close_block()
    result = {"cost": None, "model": None, "status": scan.status,
              "reported_cost": None if scan.last_cost is None else _cost(scan.last_cost)}
    if scan.model is None or (scan.status or "").startswith(STATUS_UNSATISFIABLE[:5]):
        return result
    if scan.model_cost is not None:
        result["cost"] = _cost(scan.model_cost)
    elif scan.last_cost is not None and (scan.status or "").startswith(
            STATUS_OPTIMUM.split()[0]):
        result["cost"] = result["reported_cost"]
    result["model"] = scan.model
    return result
