"""CALOT: minimum covering arrays by incremental SAT on the CCX encoding."""

import threading
import time

from orvane.alg.ca.budget import say, solving_budget
from orvane.enc.ca.sat import encode_sat


def run_calot(sut_model, strength, ub, timeout, solver_cls, seed=1):
    """The smallest suite found within `timeout` seconds, searching down from
    `ub` tests; an empty list when no suite was found."""

    def model2test_suite(model, opt):
        if not model:
            return []
        return sut_model.sat_model_to_ca(model, opt)

    start = time.time()
    say("c Encoding SAT...")
    lb, formula, cvars = encode_sat(sut_model, ub, strength, return_cvars=True)
    timeout = solving_budget(start, timeout, lb, ub, "CALOT")

    solver = solver_cls(seed=seed)
    solver.set_incremental()
    solver.add_clauses(formula.clauses)
    timer = threading.Timer(timeout, solver.interrupt)
    timer.daemon = True
    timer.start()
    try:
        return _search(sut_model, solver, cvars, ub, lb, model2test_suite)
    finally:
        timer.cancel()


def _search(sut_model, solver, cvars, ub, lb, model2test_suite):
    # Without any tuple to cover the lower bound is 0; a suite still has a
    # test, and test -1 does not exist to be frozen.
    last = max(lb, 1) - 1
    best_model = []
    for i in range(ub - 1, last - 1, -1):
        answer = solver.solve()
        if answer is not True:
            say("c UNSATISFIABLE" if answer is False else "c UNKNOWN")
            if answer is False and best_model:
                # Earlier tests were frozen: this is no proof of optimality.
                say(f"c No suite of {i + 1} tests keeps the tests frozen so far; "
                    "a smaller suite may still exist")
            return model2test_suite(best_model, i + 2)
        say("c SATISFIABLE")
        say("o", i + 1)
        best_model = solver.model()
        if i > last:
            _shrink(sut_model, solver, cvars[i - 1], best_model, i - 1)
    say("c LB REACHED")
    return model2test_suite(best_model, last + 1)


def _shrink(sut_model, solver, cvars_before, model, frozen):
    """Every tuple covered within tests 0..frozen; test `frozen` kept as in `model`."""
    solver.add_clauses([[cvar] for cvar in cvars_before])
    for p in sut_model.iter_params():
        for v in sut_model.iter_values(p):
            solver.add_clause([model[abs(sut_model.x(frozen, p, v)) - 1]])
