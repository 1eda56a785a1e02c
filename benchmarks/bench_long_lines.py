"""What a reader takes for one long line, or for a wide table: seconds and
peak memory per MB of input, beside plain inputs of the same size.

    python benchmarks/bench_long_lines.py
    python benchmarks/bench_long_lines.py --python before=../before/.venv/bin/python \\
        --python after=.venv/bin/python [--only TEXT] [--scale F]

Each input is read in a fresh process pinned to one core (--core), under an
address-space limit (--ceiling-GB) and a time limit (--time-limit; a run
stopped by it shows its seconds as ">"), by the reader that the commands
use for it: `ActsParser().parse_file` for ACTS models, `OrvaneParser` for
native ones, `load_cnf` and `load_wcnf` for the formulas of `SUT-G` and
`gen_maxsat`, and `load_test_suites` for warm-start suites (over a SUT of
the suite's columns, built before the clock starts). Printed for each input
and interpreter: the seconds of the read and the peak resident memory it
added (MiB; of the whole process less what it held before reading, for a
run that was stopped), each also per MB of input, and how the read ended
(what was read, or the error); where the interpreters end differently, each
one's end is printed.

The inputs (sizes as written; --scale multiplies them):

- ACTS constraints: a 1 MB line of plain literals `Pi == vj || ...` over
  300 parameters; 100 KB of `(` ahead of `A == x || B == p`, with `"A"`
  and `A` both declared; `A == x` followed by 30 KB (and 70 KB) of `=`;
  100 KB (and 400 KB) of `:` ahead of `B == p`, with a parameter `a:b`;
  a random 1 MB mix of `(`, `)`, `:`, `=`, `!` and `"` (fixed seed); 1 MB
  of `(`, of `=`, of `:` as above, and of `)` behind `A == x` (values `x`
  and `x)`). Twin:
  1 MB of plain constraint lines of 8 literals.
- ACTS lines read over: `[System]` entries `N: ():():...` (30 MB in lines
  of 1 KB, and one 1 MB line), and `[Relation]` lines `R: (():():...)`
  alike (and `R: ():():...` in lines). Twin: the same bytes as comment lines `-- ():():...`.
- ACTS parameters: a line of quoted values that each hold `(t):` (10,000
  and 100,000 values); a line of 100,000 values whose first one is repeated
  at its end; 10,000 parameter names that spell `a` once quotes and
  parentheses are read over (`a`, `"a`, `(a`, `a)`, ...) under 5,000
  constraints on `a`; a parameter of 10,000 values that spell `x` alike
  (`x`, `(x`, `x"`, `)x(`, ...), under 5,000 constraints on them. Twin:
  1 MB of parameter lines of 10 plain values.
- Formulas: 10,000 and 100,000 weighted clauses on one line (`load_wcnf`),
  100,000 clauses on one line of a CNF and of a native model. Twin: the
  same clauses one a line.
- Warm-start suites: a header of 50,000 (and 500,000) columns and one test.
  Twin: a suite of the same size in 10 columns.
"""
import argparse
import itertools
import os
import pathlib
import random
import sys
import tempfile

from bench_models import add_python_option, interpreters
from measured_run import add_run_options, run_measured

MIB = 2 ** 20

READ = r"""
import contextlib, io, resource, sys, time
kind, path, *extra = sys.argv[1:]

def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024

if kind == "acts":
    from orvane.sut import ActsParser
    read = lambda: ActsParser().parse_file(path)
    said = lambda sut: f"{sut.n_params} parameters, {len(sut.constraints.clauses)} clauses"
elif kind == "native":
    from orvane.sut import OrvaneParser
    read = lambda: OrvaneParser().parse_file(path)
    said = lambda sut: f"{sut.n_params} parameters, {len(sut.constraints.clauses)} clauses"
elif kind == "cnf":
    from zelkor.formulas.loaders import load_cnf
    read = lambda: load_cnf(path)
    said = lambda cnf: f"{len(cnf.clauses)} clauses"
elif kind == "wcnf":
    from zelkor.formulas.loaders import load_wcnf
    read = lambda: load_wcnf(path)
    said = lambda f: f"{len(f.hard_clauses)} hard, {len(f.soft_clauses)} soft clauses"
else:
    from orvane.sut import SystemUnderTest
    names = [f"p{i}" for i in range(int(extra[0]))]
    sut = SystemUnderTest([2] * len(names), names, {name: ["a", "b"] for name in names})
    read = lambda: sut.load_test_suites([path])
    said = lambda tests: f"{len(tests)} tests"
before = peak()
print("before", before, flush=True)
start = time.perf_counter()
try:
    with contextlib.redirect_stdout(io.StringIO()):
        got = read()
    end = said(got)
except Exception as err:
    if hasattr(err, "reason"):  # the reader's own error: its line and reason
        line = getattr(err, "lineno", None) or getattr(err, "line", None)
        end = f"refused, line {line}: {err.reason}"
    else:
        end = f"{type(err).__name__}: {err}"
print("read", time.perf_counter() - start, peak() - before, end, flush=True)
"""


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", default="",
                        help="run only the inputs whose name holds this text")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="factor of every input's size (1: the sizes above)")
    add_run_options(parser, "a run")
    add_python_option(parser)
    args = parser.parse_args(argv)
    args.python = interpreters(args)
    return args


# -- the inputs --------------------------------------------------------------

def write(path, *parts):
    with open(path, "w") as fh:
        for part in parts:
            fh.writelines(part)
    return path


def section(tag, lines):
    return [f"[{tag}]\n", *lines]


AB = ["A (enum) : x, y\n", "B (enum) : p, q\n"]
PARAMS_300 = [f"P{i} (enum) : v0, v1, v2, v3\n" for i in range(300)]


def plain_literals(size, seed=1):
    """Literals `Pi == vj` and `Pi != vj` over `PARAMS_300`, `size` bytes of them joined."""
    rng = random.Random(seed)
    literals, total = [], 0
    while total < size:
        literals.append(f"P{rng.randrange(300)} {rng.choice(('==', '!='))} v{rng.randrange(4)}")
        total += len(literals[-1]) + 4
    return literals


def one_constraint(path, params, line):
    return write(path, section("Parameter", params), section("Constraint", [line + "\n"]))


def plain_constraints(path, size):
    literals = plain_literals(size)
    return one_constraint(path, PARAMS_300, " || ".join(literals))


def plain_constraint_lines(path, size):
    literals = plain_literals(size)
    lines = [" || ".join(literals[i:i + 8]) + "\n" for i in range(0, len(literals), 8)]
    return write(path, section("Parameter", PARAMS_300), section("Constraint", lines))


def random_marks(path, size, seed=1):
    rng = random.Random(seed)
    return one_constraint(path, AB, "".join(rng.choice('():=!"') for _ in range(size)))


def lines_of(head, size, width, tail=""):
    """`head`, `():` over and over and `tail`, in lines of about `width`
    bytes that make `size` bytes in all."""
    line = head + "():" * max(1, (width - len(head)) // 3) + tail + "\n"
    return [line] * max(1, size // len(line))


def system_lines(path, size, width, head="N: "):
    return write(path, section("System", lines_of(head, size, width)), section("Parameter", AB))


def relation_lines(path, size, width, head="R: (", tail=")"):
    return write(path, section("Parameter", AB),
                 section("Relation", lines_of(head, size, width, tail)))


def look_alikes(core, marks_before, marks_after, n):
    """`n` distinct texts that spell `core` once quotes and parentheses are
    read over: `core` first, then the shortest with marks around it."""
    def runs(marks, most):
        return ["".join(run) for k in range(most + 1) for run in itertools.product(marks, repeat=k)]

    most = 1
    while True:
        found = sorted((before + core + after for before in runs(marks_before, most)
                        for after in runs(marks_after, most)), key=lambda text: (len(text), text))
        if len(found) >= n:
            return found[:n]
        most += 1


def alike_names(path, n_names, n_constraints):
    names = look_alikes("a", '()"', '()"', n_names)
    return write(path, section("Parameter", [f"{name} (enum) : x, y\n" for name in names]),
                 section("Constraint", ["a == x\n"] * n_constraints))


def alike_values(path, n_values, n_constraints):
    # A value that begins with a quote runs to its closing quote: none does
    # here; and none ends in ")", which the reader of today may take for a
    # group's end.
    values = look_alikes("x", "()", '("', n_values)
    return write(path, section("Parameter", [f"V (enum) : {', '.join(values)}\n", AB[1]]),
                 section("Constraint", [f"V == {v}\n" for v in values[:n_constraints]]))


def quoted_values(path, n_values):
    values = ", ".join(f'"v{i} (t): a"' for i in range(n_values))
    return write(path, section("Parameter", [f"P (enum) : {values}\n", AB[1]]))


def first_value_again(path, n_values):
    values = ", ".join(f"v{i}" for i in range(n_values))
    return write(path, section("Parameter", [f"P (enum) : {values}, v0\n", AB[1]]))


def plain_parameters(path, size):
    line = "P{} (enum) : " + ", ".join(f"value{j}" for j in range(10)) + "\n"
    n = max(1, size // len(line.format(0)))
    return write(path, section("Parameter", (line.format(i) for i in range(n))))


def clauses(n_clauses, weighted, seed=1):
    """`n_clauses` random clauses of 3 literals (weighted: 1 to 7, every
    other one at the top 100, so hard)."""
    rng = random.Random(seed)
    n_vars = max(3, n_clauses // 4)
    texts = []
    for i in range(n_clauses):
        lits = [v * rng.choice((1, -1)) for v in rng.sample(range(1, n_vars + 1), 3)]
        weight = ("100 " if i % 2 else f"{1 + i % 7} ") if weighted else ""
        texts.append(weight + " ".join(map(str, lits)) + " 0")
    return n_vars, texts


def formula(path, kind, n_clauses, one_line):
    n_vars, texts = clauses(n_clauses, kind == "wcnf")
    head = {"wcnf": f"p wcnf {n_vars} {n_clauses} 100\n",
            "cnf": f"p cnf {n_vars} {n_clauses}\n",
            "native": f"c a: 1, -1\nc b: 2, -2\np cnf {n_vars} {n_clauses}\n"}[kind]
    return write(path, [head, (" " if one_line else "\n").join(texts), "\n"])


def wide_suite(path, n_columns):
    return write(path, [",".join(f"p{i}" for i in range(n_columns)), "\n",
                        ",".join(["a"] * n_columns), "\n"])


def narrow_suite(path, n_columns):
    """A suite in 10 columns of the size of `wide_suite`'s of `n_columns`."""
    size = sum(len(f"p{i},") for i in range(n_columns)) + 2 * n_columns
    row = ",".join(["a"] * 10) + "\n"
    return write(path, [",".join(f"p{i}" for i in range(10)), "\n"],
                 [row] * max(1, size // len(row)))


def inputs(scale):
    """(name, size, reader kind, writer of the input to a path, extra
    arguments of the read)."""
    def n(count):
        return max(1, int(count * scale))

    k, m = 1000, 1_000_000
    rows = [
        ("constraint: plain literals, one line", "1 MB", "acts",
         lambda p: plain_constraints(p, n(m))),
        ('constraint: "(" ahead of A == x || B == p', "100 KB", "acts",
         lambda p: one_constraint(p, ['"A" (enum) : x, y\n', *AB],
                                  "(" * n(100 * k) + "A == x || B == p")),
        ('constraint: A == x then "="', "30 KB", "acts",
         lambda p: one_constraint(p, AB, "A == x" + "=" * n(30 * k))),
        ('constraint: A == x then "="', "70 KB", "acts",
         lambda p: one_constraint(p, AB, "A == x" + "=" * n(70 * k))),
        ('constraint: ":" ahead of B == p, a:b declared', "100 KB", "acts",
         lambda p: one_constraint(p, ["a:b (enum) : u, v\n", AB[1]], ":" * n(100 * k) + "B == p")),
        ('constraint: ":" ahead of B == p, a:b declared', "400 KB", "acts",
         lambda p: one_constraint(p, ["a:b (enum) : u, v\n", AB[1]], ":" * n(400 * k) + "B == p")),
        ("constraint: random marks", "1 MB", "acts", lambda p: random_marks(p, n(m))),
        ('constraint: "(" ahead of A == x || B == p', "1 MB", "acts",
         lambda p: one_constraint(p, ['"A" (enum) : x, y\n', *AB],
                                  "(" * n(m) + "A == x || B == p")),
        ('constraint: A == x then "="', "1 MB", "acts",
         lambda p: one_constraint(p, AB, "A == x" + "=" * n(m))),
        ('constraint: ":" ahead of B == p, a:b declared', "1 MB", "acts",
         lambda p: one_constraint(p, ["a:b (enum) : u, v\n", AB[1]], ":" * n(m) + "B == p")),
        ('constraint: A == x then ")"', "1 MB", "acts",
         lambda p: one_constraint(p, ["A (enum) : x, x)\n", AB[1]], "A == x" + ")" * n(m))),
        ("twin: plain constraint lines", "1 MB", "acts", lambda p: plain_constraint_lines(p, n(m))),
        ("[System] N: ():():..., lines", "30 MB", "acts",
         lambda p: system_lines(p, n(30 * m), k)),
        ("[System] N: ():():..., one line", "1 MB", "acts", lambda p: system_lines(p, n(m), n(m))),
        ("[Relation] R: (():():...), lines", "30 MB", "acts",
         lambda p: relation_lines(p, n(30 * m), k)),
        ("[Relation] R: (():():...), one line", "1 MB", "acts",
         lambda p: relation_lines(p, n(m), n(m))),
        ("[Relation] R: ():():..., lines", "30 MB", "acts",
         lambda p: relation_lines(p, n(30 * m), k, "R: ", "")),
        ("twin: comment lines -- ():()...", "30 MB", "acts",
         lambda p: system_lines(p, n(30 * m), k, head="-- ")),
        ("twin: comment line -- ():()...", "1 MB", "acts",
         lambda p: system_lines(p, n(m), n(m), head="-- ")),
        ('parameter: quoted values "vi (t): a"', "10,000", "acts",
         lambda p: quoted_values(p, n(10 * k))),
        ('parameter: quoted values "vi (t): a"', "100,000", "acts",
         lambda p: quoted_values(p, n(100 * k))),
        ("parameter: first value again at the end", "100,000", "acts",
         lambda p: first_value_again(p, n(100 * k))),
        ("parameters spelling a, constraints on a", "10,000/5,000", "acts",
         lambda p: alike_names(p, n(10 * k), n(5 * k))),
        ("values spelling x, constraints on them", "10,000/5,000", "acts",
         lambda p: alike_values(p, n(10 * k), n(5 * k))),
        ("twin: parameter lines of 10 values", "1 MB", "acts",
         lambda p: plain_parameters(p, n(m))),
    ]
    for kind, name, counts in (("wcnf", "WCNF", (10 * k, 100 * k)), ("cnf", "CNF", (100 * k,)),
                               ("native", "native model", (100 * k,))):
        for count, one_line in itertools.product(counts, (True, False)):
            rows.append((f"{name} clauses on one line" if one_line
                         else f"twin: {name} clauses one a line", f"{count:,}", kind,
                         lambda p, kind=kind, c=count, o=one_line: formula(p, kind, n(c), o)))
    for columns in (50 * k, 500 * k):
        rows.append((f"suite of {columns:,} columns", "1 test", "suite",
                     lambda p, c=columns: wide_suite(p, n(c)), [str(n(columns))]))
        rows.append(("twin: suite of 10 columns", f"as {columns:,}", "suite",
                     lambda p, c=columns: narrow_suite(p, n(c)),
                     ["10"]))
    return [row if len(row) == 5 else (*row, []) for row in rows]


# -- measuring -----------------------------------------------------------------

def measure(args, python, kind, path, extra, tmp):
    """(seconds, added peak bytes, stopped, how the read ended) of one read."""
    run = run_measured([python, "-c", READ, kind, str(path), *extra], args.core, tmp,
                       args.ceiling_GB, args.time_limit)
    before, said = None, None
    for line in run.out.splitlines():
        word, _, rest = line.partition(" ")
        if word == "before":
            before = int(rest)
        elif word == "read":
            seconds, peak, said = rest.split(" ", 2)
            return float(seconds), int(peak), False, said
    if run.stopped:
        return run.seconds, run.peak - (before or 0), True, "stopped"
    lines = run.err.strip().splitlines()
    return run.seconds, run.peak - (before or 0), False, lines[-1] if lines else "?"


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    for label, python in args.python:
        if label:
            print(f"  {label}: {python}")
    print(f"core {args.core}, address space {args.ceiling_GB} GB, stopped after "
          f"{args.time_limit} s; s and MiB of each read, then per MB of input")
    head = f"{'input':<46}{'size':>14}{'MB':>8}"
    for label, _ in args.python:
        head += f"  {label[:9]:>9} {'s':>7} {'MiB':>6} {'s/MB':>7} {'MiB/MB':>7}"
    print(head + "  end", flush=True)
    with tempfile.TemporaryDirectory() as name:
        tmp = pathlib.Path(name)
        for number, (family, size, kind, make, extra) in enumerate(inputs(args.scale)):
            if args.only not in family:
                continue
            path = make(tmp / f"in{number}.{'csv' if kind == 'suite' else kind}")
            mb = path.stat().st_size / 1e6
            row = f"{family:<46}{size:>14}{mb:>8.2f}"
            ends = []
            for label, python in args.python:
                seconds, peak, stopped, said = measure(args, python, kind, path, extra, tmp)
                mark = ">" if stopped else ""
                row += (f"  {'':>9} {mark + f'{seconds:.2f}':>7} {peak / MIB:>6.0f} "
                        f"{mark + f'{seconds / mb:.2f}':>7} {peak / MIB / mb:>7.1f}")
                ends.append((label, said))
            if len({said for _, said in ends}) == 1:
                row += f"  {ends[0][1][:70]}"
            else:
                row += "  " + "; ".join(f"{label}: {said[:50]}" for label, said in ends)
            print(row, flush=True)
            path.unlink()


if __name__ == "__main__":
    main()
