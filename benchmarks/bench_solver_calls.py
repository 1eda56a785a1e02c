"""Cost of the Python binding on incremental solve calls.

Times 100,000 `solve(assumptions)` calls from Python on a small satisfiable
CNF for each engine, then the same loop run in C++ straight on the engine
library, and prints calls per second, the ratio and the binding's overhead
as a share of the engine's own time per call (target: under 25%).

    python benchmarks/bench_solver_calls.py [--calls N]
"""

import argparse
import random
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from zelkor.solvers import _engines  # noqa: E402
from zelkor.solvers.sat import Cadical, Cadical152, Glucose41  # noqa: E402

TARGET_OVERHEAD = 0.25


def planted_cnf(n_vars=60, n_clauses=240, seed=7):
    """Random 3-CNF with a planted model, so it is satisfiable."""
    rng = random.Random(seed)
    model = [v if rng.random() < 0.5 else -v for v in range(1, n_vars + 1)]
    clauses = []
    while len(clauses) < n_clauses:
        vs = rng.sample(range(1, n_vars + 1), 3)
        clause = [v if rng.random() < 0.5 else -v for v in vs]
        if any(lit == model[abs(lit) - 1] for lit in clause):
            clauses.append(clause)
    return clauses, model


def assumption_sets(model, count=32, size=4, seed=11):
    """Sets of model literals: every call is satisfiable."""
    rng = random.Random(seed)
    return [rng.sample(model, size) for _ in range(count)]


def python_loop(cls, clauses, sets, calls):
    solver = cls(bootstrap_with=clauses)
    solve = solver.solve
    n = len(sets)
    start = time.perf_counter()
    for i in range(calls):
        solve(sets[i % n])
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=5,
                        help="runs per loop; the fastest counts (default 5)")
    args = parser.parse_args()
    clauses, model = planted_cnf()
    sets = assumption_sets(model)
    print(f"{len(clauses)} clauses, {len(sets)} assumption sets of {len(sets[0])} literals, "
          f"{args.calls} calls per run, best of {args.repeat}")
    print(f"{'solver':<11} {'python calls/s':>15} {'direct calls/s':>15} {'ratio':>6} {'overhead':>9}")
    worst = 0.0
    for cls, engine in ((Glucose41, "minisat"), (Cadical, "cadical"), (Cadical152, "cadical")):
        direct = py = float("inf")
        for _ in range(args.repeat):  # interleaved, so load changes hit both alike
            direct = min(direct, _engines.direct_solve_loop(engine, clauses, sets, args.calls))
            py = min(py, python_loop(cls, clauses, sets, args.calls))
        overhead = (py - direct) / direct
        worst = max(worst, overhead)
        print(f"{cls.__name__:<11} {args.calls / py:>15,.0f} {args.calls / direct:>15,.0f} "
              f"{py / direct:>6.2f} {overhead:>8.1%}")
    verdict = "within" if worst < TARGET_OVERHEAD else "ABOVE"
    print(f"worst binding overhead {worst:.1%}: {verdict} the {TARGET_OVERHEAD:.0%} target")


if __name__ == "__main__":
    main()
