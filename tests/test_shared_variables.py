"""Native models whose parameters share variables (`c A: 1, -1` beside
`c B: -1, 1`, one literal in two declarations, one parameter on one
variable twice): every algorithm builds a suite that a brute-force check
over all assignments finds valid and complete."""
import contextlib
import io
import itertools

import pytest

from orvane.alg.ca import run_maxsat_its
from orvane.alg.ca.ipog import IPOG
from orvane.alg.ca.vudev import PRBOTits
from orvane.alg.ca.vudev.vudev_its import _complete_tests
from orvane.alg.ca.vudev_orig import ZEZODuvaDore
from orvane.sut import ParamVal as PV
from test_alg_ca import _read_sut

# (declarations, number of variables, clauses)
MODELS = {
    "negation": ([[1, -1], [-1, 1], [2, -2]], 2, []),
    "one literal in two parameters": ([[1, 2, 3], [3, 4], [5, -5]], 5, [[-4, 5]]),
    "one variable twice in a parameter": ([[1, -1, 2], [-2, 2], [3, -3]], 3, [[2, 3]]),
    "mixed": ([[-4, 5, -2, -1], [4], [1, 3], [1, 4, -4, 5]], 6, [[-5, 5, 6]]),
    "mixed, constrained": ([[-4, 4, -2], [3, -3], [3, -1], [1], [3, -3, -1]], 5,
                           [[-5, 5], [1, 3]]),
}

ROADS = {
    "VUDEV-its": lambda m, t: PRBOTits(m, t).run(verbose=False),
    "VUDEV-its, bounded pool": lambda m, t: PRBOTits(m, t).run(max_pool_size=2, verbose=False),
    "VUDEV-its, refined": lambda m, t: PRBOTits(m, t).run(
        maxsat_timeout=30, maxsat_lits_threshold=20, refine_min_free_tests=1, verbose=False),
    "VUDEV-its, open values": lambda m, t: PRBOTits(m, t).run(complete_tests=False,
                                                              verbose=False),
    "VUDEV-its --pool-impl kern": lambda m, t: PRBOTits(m, t, pool_impl="kern").run(
        verbose=False),
    "VUDEV-its --impl orig": lambda m, t: ZEZODuvaDore(m, t).run(verbose=False),
    "VUDEV-its --impl orig, refined": lambda m, t: ZEZODuvaDore(m, t).run(
        maxsat_timeout=30, maxsat_lits_threshold=20, verbose=False),
    "IPOG": lambda m, t: IPOG(m, t, verbose=False).run(),
    "maxsat-its": lambda m, t: run_maxsat_its(m, t),
}


def _read(decls, n_vars, clauses):
    text = "".join(f"c P{i}: " + ", ".join(map(str, lits)) + "\n"
                   for i, lits in enumerate(decls))
    text += f"p cnf {n_vars} {len(clauses)}\n"
    text += "".join(" ".join(map(str, c)) + " 0\n" for c in clauses)
    return _read_sut("orvane", text)


def _allowed_tests(decls, n_vars, clauses):
    """Every test the model allows: the value of each parameter is the one
    literal of its declaration that holds, under an assignment of all
    variables that satisfies the clauses and leaves each parameter exactly
    one true literal."""
    tests = set()
    for bits in itertools.product((False, True), repeat=n_vars):
        def holds(lit):
            return bits[abs(lit) - 1] == (lit > 0)
        if not all(any(holds(lit) for lit in c) for c in clauses):
            continue
        values = [[v for v, lit in enumerate(lits) if holds(lit)] for lits in decls]
        if all(len(true) == 1 for true in values):
            tests.add(tuple(true[0] for true in values))
    return tests


@pytest.mark.parametrize("road", ROADS)
def test_every_algorithm_builds_a_valid_suite(road):
    """One test per road, so that a road that never ends fails by its time
    limit alone."""
    strength = 2
    for name, (decls, n_vars, clauses) in MODELS.items():
        allowed = _allowed_tests(decls, n_vars, clauses)
        with contextlib.redirect_stdout(io.StringIO()):
            suite = ROADS[road](_read(decls, n_vars, clauses), strength)
        suite = [tuple(-1 if v is None else v for v in test) for test in suite]
        for test in suite:
            set_pairs = [(p, v) for p, v in enumerate(test) if v != -1]
            assert any(all(a[p] == v for p, v in set_pairs) for a in allowed), (name, test)
        for ps in itertools.combinations(range(len(decls)), strength):
            for values in {tuple(a[p] for p in ps) for a in allowed}:
                assert any(all(test[p] == v for p, v in zip(ps, values)) for test in suite), \
                    (name, ps, values)


# (model, partial test, the pairs its conflict names)
CONFLICTS = {
    # A = B = value 0 assume 1 and -1: one pair per parameter.
    "one variable, both signs": (([[1, -1], [-1, 1], [2, -2]], 2, []),
                                 [PV(0, 0), PV(1, 0), PV(2, 1)], {(0, 0), (1, 0)}),
    # The clause -1 -2 forbids A = B = value 0 (literals 1 and 2); C = value
    # 0 assumes -1, on the variable of the conflict but not in it.
    "a pair on the variable of the conflict": (([[1, -1], [2, -2], [-1, 1]], 2, [[-1, -2]]),
                                               [PV(0, 0), PV(1, 0), PV(2, 0)], {(0, 0), (1, 0)}),
}


@pytest.mark.parametrize("driver_class", [PRBOTits, ZEZODuvaDore])
@pytest.mark.parametrize("model, partial_test, pairs", CONFLICTS.values(), ids=CONFLICTS)
def test_a_conflict_names_the_pairs_assumed(driver_class, model, partial_test, pairs):
    """The pairs whose literals (not variables) are in the core: a pair too
    many forbids a larger tuple and so fewer tests."""
    driver = driver_class(_read(*model), 2)
    with contextlib.redirect_stdout(io.StringIO()):
        driver.run(verbose=False)
        is_sat, core = driver.consistent(partial_test)
    assert is_sat is False
    assert core == frozenset(pairs)


def test_open_values_are_completed_for_every_parameter_on_the_variable():
    """A = value 0 holds literal 1, which is B's value 1: completing the
    test gives B that value, and C one of its own."""
    driver = PRBOTits(_read([[1, -1], [-1, 1], [2, -2]], 2, []), 2)
    [completed] = _complete_tests(driver, driver.solver, [[0, -1, -1]])
    assert completed[:2] == [0, 1] and completed[2] in (0, 1)
