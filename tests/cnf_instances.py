"""Small CNF families made on the spot, for the generator tests and benchmarks."""
import gzip
import itertools
import random


def random_3sat(n_vars, n_clauses, seed):
    """Uniform random 3-SAT: three distinct variables per clause, random signs."""
    rng = random.Random(seed)
    return [[v * rng.choice((1, -1)) for v in rng.sample(range(1, n_vars + 1), 3)]
            for _ in range(n_clauses)]


def planted_3sat(n_vars, n_clauses, seed):
    """Random 3-SAT clauses that all hold under one hidden assignment."""
    rng = random.Random(seed)
    hidden = {v: rng.choice((1, -1)) * v for v in range(1, n_vars + 1)}
    clauses = []
    while len(clauses) < n_clauses:
        clause = [v * rng.choice((1, -1)) for v in rng.sample(range(1, n_vars + 1), 3)]
        if any(hidden[abs(lit)] == lit for lit in clause):
            clauses.append(clause)
    return clauses


def pigeonhole(pigeons, holes):
    """Every pigeon in a hole, no two in one hole (unsatisfiable when
    pigeons > holes). Variable (i, j) is i * holes + j + 1."""
    var = lambda i, j: i * holes + j + 1  # noqa: E731
    clauses = [[var(i, j) for j in range(holes)] for i in range(pigeons)]
    for j in range(holes):
        for a, b in itertools.combinations(range(pigeons), 2):
            clauses.append([-var(a, j), -var(b, j)])
    return clauses


def write_cnf(path, clauses, n_vars=None, compress=False):
    """Writes DIMACS CNF (gzip-compressed when asked) and returns the path."""
    if n_vars is None:
        n_vars = max((abs(lit) for c in clauses for lit in c), default=0)
    text = f"p cnf {n_vars} {len(clauses)}\n" + "".join(
        " ".join(map(str, c)) + " 0\n" for c in clauses)
    opener = gzip.open if compress else open
    with opener(path, "wt") as stream:
        stream.write(text)
    return path
