"""SAT covering-array encoding."""
import pytest
from hypothesis import given

from zelkor.solvers.sat import Glucose41

from orvane.sut import ParamVal as PV, SystemUnderTest
from orvane.enc.ca.sat import encode_sat
from orvane.val import validate_test_suite

from enc_helpers import constrained_sut, min_suite_size, tiny_cases


@given(case=tiny_cases())
def test_forced_prefixes_match_the_minimum_suite(case):
    """Forcing the coverage variables of test i - 1 (as CALOT does) is
    satisfiable exactly when a valid covering suite of i tests exists, and
    the first i decoded tests then validate."""
    domains, strength, forbidden = case
    size = min_suite_size(domains, strength, forbidden)
    sut_model = constrained_sut(domains, forbidden)
    ub = max(size, 1) + 1
    lb, formula, cvars = encode_sat(sut_model, ub, strength, return_cvars=True)
    solver = Glucose41(seed=1)
    solver.add_clauses(formula.clauses)
    if size == 0:
        assert lb == 0 and cvars == [[]] * ub
        return
    assert lb <= size
    for i in range(max(lb, 1), ub + 1):
        assert solver.solve(cvars[i - 1]) is (i >= size)
        if i >= size:
            suite = sut_model.sat_model_to_ca(solver.model(), num_t=i)
            validate_test_suite(sut_model, suite, strength)


def test_shape_and_return_cvars():
    sut_model = SystemUnderTest([2, 3, 2])
    lb, formula, cvars = encode_sat(sut_model, 1, 2)
    assert cvars == [[]]
    lb2, formula2, cvars2 = encode_sat(sut_model, 1, 2, return_cvars=True)
    assert formula2.clauses == formula.clauses and lb == lb2 == 6
    # ub 1: one coverage variable per tuple, its two pair clauses, its unit.
    n_tupls = 2 * 3 + 2 * 2 + 3 * 2
    assert len(cvars2[0]) == n_tupls
    tuple_clauses = [c for c in formula.clauses if c and abs(c[0]) in cvars2[0]]
    assert len(tuple_clauses) == 3 * n_tupls
    solver = Glucose41()
    solver.add_clauses(formula.clauses)
    assert solver.solve() is False  # one test cannot hold every pair


@pytest.mark.parametrize("domains, strength, ub, sat", [
    ([2, 3, 2, 4], 2, 12, True), ([2, 3, 2, 4], 2, 11, False),
    ([2, 3, 2, 2], 3, 20, True), ([2, 3, 2, 2], 3, 11, False), ([2, 3, 2, 2], 3, 1, False)])
def test_known_bounds(domains, strength, ub, sat):
    sut_model = SystemUnderTest(domains)
    lb, formula, _ = encode_sat(sut_model, ub, strength)
    assert lb == 12
    solver = Glucose41()
    solver.add_clauses(formula.clauses)
    assert solver.solve() is sat
    if sat:
        validate_test_suite(sut_model, sut_model.sat_model_to_ca(solver.model(), num_t=ub),
                            strength)


def test_no_allowed_tuple():
    sut_model = constrained_sut([2, 2], [[PV(0, 0)], [PV(0, 1)]])
    lb, formula, cvars = encode_sat(sut_model, 3, 2, return_cvars=True)
    assert lb == 0 and cvars == [[], [], []]
    assert formula.max_var() == sut_model.n_xvars(n_tests=3)


@pytest.mark.parametrize("ub, strength, message", [
    (0, 2, "at least 1"), (-3, 2, "at least 1"), (5, 0, "Strength must be"),
    (5, 4, "Strength must be")])
def test_bad_arguments(ub, strength, message):
    with pytest.raises(ValueError, match=message):
        encode_sat(SystemUnderTest([2, 3, 2]), ub, strength)
