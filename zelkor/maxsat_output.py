"""Reading the output of a MaxSAT solver in the evaluation format.

"o <cost>" lines report costs as they improve, "s <status>" gives the
status and "v ..." lines the model: either one 0/1 string ("binary", the
i-th character deciding variable i) or a list of signed literals, possibly
over several lines and possibly ended by 0. A cost is only reported
together with a complete model; a line that the solver did not finish
(output cut off without a final newline) is ignored.
"""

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
    """The lines of `text` that end in a newline."""
    lines = text.split("\n")
    lines.pop()  # the part after the last newline is unfinished (or empty)
    return [line.strip() for line in lines]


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
    def __init__(self, model_format, num_vars):
        self.model_format = model_format
        self.num_vars = num_vars
        self.costs = []       # (line index, cost)
        self.models = []      # (line index, model)
        self.status = None
        self.block = None     # (line index, literals) of an open literal list

    def close_block(self):
        if self.block is not None:
            start, lits = self.block
            self.block = None
            self._accept(start, literal_model(lits, self.num_vars))

    def _accept(self, index, model):
        if model is not None and (self.num_vars is None or len(model) >= self.num_vars):
            self.models.append((index, model))

    def line(self, index, line):
        tokens = line.split()
        tag = tokens[0] if tokens else ""
        if tag != VALUES_TAG:
            self.close_block()
        if tag == COST_TAG and len(tokens) == 2:
            try:
                self.costs.append((index, int(tokens[1])))
            except ValueError:
                pass
        elif tag == STATUS_TAG:
            self.status = " ".join(tokens[1:])
        elif tag == VALUES_TAG:
            self.values(index, tokens[1:])

    def values(self, index, tokens):
        if (self.model_format == "binary" and self.block is None and len(tokens) == 1
                and _BINARY.fullmatch(tokens[0])):
            self._accept(index, binary_model(tokens[0]))
            return
        try:
            lits = [int(t) for t in tokens]
        except ValueError:
            self.block = None  # garbled model line: drop the whole model
            return
        if self.block is None:
            self.block = (index, [])
        if 0 in lits:
            self.block[1].extend(lits[:lits.index(0)])
            self.close_block()
        else:
            self.block[1].extend(lits)


def parse_maxsat_output(text, model_format="binary", num_vars=None):
    """{"cost", "model", "status", "reported_cost"} read from a solver's
    standard output (`reported_cost`: the last cost line, with or without a
    model).

    `num_vars`, when known, is the instance's variable count: a model that
    does not decide all of them is incomplete and dropped.
    """
    scan = _Scan(model_format, num_vars)
    for index, line in enumerate(complete_lines(text)):
        scan.line(index, line)
    scan.close_block()
    result = {"cost": None, "model": None, "status": scan.status,
              "reported_cost": scan.costs[-1][1] if scan.costs else None}
    if not scan.models or (scan.status or "").startswith(STATUS_UNSATISFIABLE[:5]):
        return result
    at, model = scan.models[-1]
    before = [cost for index, cost in scan.costs if index <= at]
    if before:
        result["cost"] = before[-1]
    elif scan.costs and (scan.status or "").startswith(STATUS_OPTIMUM.split()[0]):
        result["cost"] = scan.costs[-1][1]
    result["model"] = model
    return result
