"""Load a small CNF from examples/, solve it with each SAT engine, print the result.

    python examples/demo.py [path.cnf]
"""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from zelkor.formulas.loaders import load_cnf  # noqa: E402
from zelkor.solvers.sat import Cadical, Cadical152, Glucose41  # noqa: E402

ANSWERS = {True: "SATISFIABLE", False: "UNSATISFIABLE", None: "UNKNOWN"}


def main(argv):
    path = Path(argv[1]) if len(argv) > 1 else Path(__file__).with_name("small.cnf")
    formula = load_cnf(path)
    print(f"{path.name}: {formula.max_var()} variables, {len(formula.clauses)} clauses")
    for cls in (Glucose41, Cadical, Cadical152):
        solver = cls()
        solver.load_cnf(str(path))
        start = time.perf_counter()
        answer = solver.solve()
        elapsed = time.perf_counter() - start
        print(f"{cls.__name__:<11} {ANSWERS[answer]} in {elapsed * 1000:.2f} ms")
        if answer:
            model = solver.model()
            true = set(model)
            ok = all(any(lit in true for lit in clause) for clause in formula.clauses)
            print(f"            model {' '.join(map(str, model))}")
            print(f"            every clause satisfied: {ok}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
