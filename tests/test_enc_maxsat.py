"""MaxSAT covering-array encodings and the solver-backed WCNF."""
import pytest
from hypothesis import given, strategies as st

from zelkor.formulas import WCNF
from zelkor.solvers.sat import Glucose41

from orvane.sut import ParamVal as PV, SystemUnderTest
from orvane.sut.checkers import SatForbiddenTuplChecker
from orvane.enc.utils import _find_sym_breaking_tupls
from orvane.enc.ca.maxsat import (encode_maxsat, encode_maxsat_limited_tupls_ccx,
                                  encode_maxsat_limited_tupls_cx)
from orvane.enc.ca.wcnf import CustomWCNF
from orvane.enc.linear import LinearMaxSat
from orvane.val import validate_test_suite

from enc_helpers import constrained_sut, min_suite_size, tiny_cases

ENCODINGS = ["ccx", "cx", "ccx-a1"]

# Two parameters of two values, ub 3, one symmetry tuple σ and one tuple τ:
# x blocks are variables 1..6, u(1) = 7, u(2) = 8, c(τ, t) = 9, 10, 11.
SIGMA = [PV(0, 0), PV(1, 0)]
TAU = [PV(0, 1), PV(1, 0)]
TUPLE_PASS = {
    "cx": [[-9, -1], [-9, 2], [-10, -3], [-10, 4], [-10, 7], [-11, -5], [-11, 6],
           [-11, 8], [9, 10, 11]],
    "ccx": [[-9, -1], [-9, 2], [-10, -3, 9], [-10, 4, 9], [9, 7], [-11, -5, 10],
            [-11, 6, 10], [10, 8], [11]],
    "ccx-a1": [[-9, -1], [-9, 2], [-9, 10], [-10, -3, 9], [-10, 4, 9], [9, 7], [-10, 11],
               [-11, -5, 10], [-11, 6, 10], [10, 8], [11]],
}


def limited_encoder(enc):
    if enc == "cx":
        return encode_maxsat_limited_tupls_cx
    return lambda *a, **kw: encode_maxsat_limited_tupls_ccx(*a, a1_enc=enc == "ccx-a1", **kw)


def solve_and_decode(sut_model, formula, lb, strength, **kwargs):
    msat = LinearMaxSat(formula, verbose=False, **kwargs)
    opt = msat.solve()
    suite = sut_model.sat_model_to_ca(msat.get_model(), num_t=lb + opt)
    validate_test_suite(sut_model, suite, strength)
    return opt, suite


@pytest.mark.parametrize("enc", ENCODINGS)
def test_worked_example_clauses(enc):
    formula = limited_encoder(enc)(SystemUnderTest([2, 2]), 3, tupls_iterator=iter([TAU]),
                                   sym_enc_tupls=[SIGMA])
    assert formula.soft_clauses == [(1, [-7]), (1, [-8])]
    assert formula.hard_clauses == [[-8, 7]] + TUPLE_PASS[enc] + [[1], [2]]
    assert formula.max_var() == 11


@pytest.mark.parametrize("enc", ENCODINGS)
def test_with_solver_hard_clauses_go_to_the_solver(enc):
    """The same encoding through a CustomWCNF: the formula keeps only the soft
    units and the bulk-added constraints, and the linear search over that
    solver finds the same optimum as over the plain formula."""
    sut_model = constrained_sut([3, 3, 2, 2], [[PV(0, 0), PV(1, 1)], [PV(2, 0), PV(3, 1)]])
    checker = SatForbiddenTuplChecker(sut_model)
    tupls = [t for _, t in sut_model.iter_all_val_tuples(2) if checker.is_allowed(t)]
    sym = _find_sym_breaking_tupls(sut_model, checker, 2)
    plain = limited_encoder(enc)(sut_model, 12, iter(tupls), sym)
    solver = Glucose41(seed=1)
    custom = limited_encoder(enc)(sut_model, 12, iter(tupls), sym, solver=solver)
    assert isinstance(custom, CustomWCNF) and custom.solver is solver
    assert custom.soft_clauses == plain.soft_clauses
    assert all(len(c) == 1 and c[0] < 0 for _, c in custom.soft_clauses)
    constraint_clauses = [c for c in plain.hard_clauses if c in custom.hard_clauses]
    assert custom.hard_clauses == constraint_clauses  # only what constr2cnf added in bulk
    assert custom.max_var() == plain.max_var()
    opt_plain = LinearMaxSat(plain, verbose=False).solve()
    opt_custom = LinearMaxSat(custom, solver=solver, verbose=False).solve()
    assert opt_plain == opt_custom == min_suite_size([3, 3, 2, 2], 2, [
        [(0, 0), (1, 1)], [(2, 0), (3, 1)]]) - len(sym)


def test_custom_wcnf_routes_by_weight():
    solver = Glucose41()
    formula = CustomWCNF(solver)
    formula.add_clause([1, 2])
    formula.add_clause([-1], weight=WCNF.INF_WEIGHT)
    formula.add_clause([-2], weight=1)
    formula.add_clauses([[3]])
    assert formula.hard_clauses == [[3]] and formula.soft_clauses == [(1, [-2])]
    assert solver.solve([-2]) is False and solver.solve([2]) is True
    detached = CustomWCNF()
    detached.add_clause([1, 2])
    detached.add_clause([-2], weight=3)
    assert detached.hard_clauses == [[1, 2]] and detached.soft_clauses == [(3, [-2])]


@pytest.mark.parametrize("enc", ENCODINGS)
def test_ub_equal_to_lower_bound_has_no_cost(enc):
    sut_model = SystemUnderTest([2, 3, 2, 4])
    lb, formula = encode_maxsat(sut_model, 12, 2, enc.upper())
    assert lb == 12 and formula.soft_clauses == []
    opt, suite = solve_and_decode(sut_model, formula, lb, 2)
    assert opt == 0 and len(suite) == 12


def test_no_valid_test_gives_an_unsatisfiable_formula(capsys):
    sut_model = constrained_sut([2, 2], [[PV(0, 0)], [PV(0, 1)]])
    lb, formula = encode_maxsat(sut_model, 2, 2)
    assert lb == 0 and len(formula.soft_clauses) == 2
    msat = LinearMaxSat(formula, verbose=False)
    assert msat.solve() is None
    assert capsys.readouterr().out == "s UNSATISFIABLE\no None\n"


@pytest.mark.parametrize("enc", ["cx", "ccx", "ccx-a1"])
def test_empty_symmetry_set_is_sound(enc):
    """Without symmetry tuples every test, test 0 included, is optional."""
    sut_model = SystemUnderTest([2, 2])
    tupls = [t for _, t in sut_model.iter_all_val_tuples(2)]
    formula = limited_encoder(enc)(sut_model, 5, iter(tupls), [])
    assert len(formula.soft_clauses) == 5
    opt, _ = solve_and_decode(sut_model, formula, 0, 2)
    assert opt == 4


@pytest.mark.parametrize("call, message", [
    (lambda s: encode_maxsat(s, 10, 2, "ccx "), "Unknown MaxSAT encoding: ccx "),
    (lambda s: encode_maxsat(s, 10, 2, "CCX-A2"), "Unknown MaxSAT encoding: CCX-A2"),
    (lambda s: encode_maxsat(s, 11, 2), "Lower bound '12' must be lower or equal than ub '11'"),
    (lambda s: encode_maxsat(s, 20, 0), "Strength must be between 1"),
    (lambda s: encode_maxsat(s, 20, 5, "cx"), "Strength must be between 1"),
    (lambda s: encode_maxsat(s, -1, 2), "must not be negative"),
    (lambda s: encode_maxsat_limited_tupls_ccx(s, 1, iter([]), [[PV(0, 0)], [PV(0, 1)]]),
     "Lower bound '2' must be lower or equal than ub '1'"),
])
def test_bad_arguments(call, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        call(SystemUnderTest([2, 3, 2, 4]))


@given(case=tiny_cases(), enc=st.sampled_from(ENCODINGS))
def test_optimum_is_the_minimum_suite(case, enc):
    """Cost + lower bound equals the brute-force minimum suite size, and the
    decoded suite is valid."""
    domains, strength, forbidden = case
    size = min_suite_size(domains, strength, forbidden)
    sut_model = constrained_sut(domains, forbidden)
    lb, formula = encode_maxsat(sut_model, max(size, 1) + 1, strength, enc)
    if size == 0:
        assert LinearMaxSat(formula, verbose=False).solve() is None
        return
    opt, _ = solve_and_decode(sut_model, formula, lb, strength)
    assert lb + opt == size
