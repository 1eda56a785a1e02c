"""One-test tuple-number encoding, solved repeatedly by the incremental
linear MaxSAT solver."""
import pytest

from zelkor.solvers.sat import Glucose41

from orvane.sut import ParamVal as PV, SystemUnderTest
from orvane.enc.tn.maxsat import encode_tuple_number_maxsat_one_test
from orvane.enc.linear import IncrementalLinearMaxSat, LinearMaxSat
from orvane.val import validate_test_suite

from enc_helpers import constrained_sut


@pytest.mark.parametrize("soft_param_tupls, n_vars, hard_lens, n_soft, optimum", [
    (False, 15, [2] * 24, 12, 9),
    (True, 18, [2] * 24 + [5] * 3, 3, 0)])
def test_three_binary_parameters(soft_param_tupls, n_vars, hard_lens, n_soft, optimum):
    sut_model = SystemUnderTest([2, 2, 2])
    formula, cvars = encode_tuple_number_maxsat_one_test(sut_model, 2, soft_param_tupls)
    assert formula.max_var() == n_vars and len(cvars) == 12
    assert sorted(map(len, formula.hard_clauses)) == hard_lens
    assert len(formula.soft_clauses) == n_soft
    assert LinearMaxSat(formula, verbose=False).solve() == optimum
    if soft_param_tupls:
        # Each parameter-tuple variable comes right after the first
        # coverage variable of its run.
        assert [c[0] for c in formula.hard_clauses if len(c) == 5] == [-5, -10, -15]


@pytest.mark.parametrize("filter_allowed", [True, False])
def test_forbidden_tuples(filter_allowed):
    sut_model = constrained_sut([2, 3, 2], [[PV(0, 0), PV(1, 2)]])
    formula, cvars = encode_tuple_number_maxsat_one_test(
        sut_model, 2, filter_allowed=filter_allowed)
    forbidden_key = (sut_model.x(0, 0, 0), sut_model.x(0, 1, 2))
    assert (forbidden_key in cvars or forbidden_key[::-1] in cvars) is not filter_allowed
    assert len(cvars) == 16 - filter_allowed
    assert all(len(key) == 2 for key in cvars)


@pytest.mark.parametrize("soft_param_tupls", [False, True])
def test_greedy_suite_under_assumptions(soft_param_tupls, capsys):
    """One solve per new test, the covered tuples' coverage variables
    assumed false: the tests built cover every allowed tuple."""
    sut_model = constrained_sut([3, 2, 3, 2], [[PV(0, 0), PV(2, 1)], [PV(1, 0), PV(3, 1)]])
    formula, cvars = encode_tuple_number_maxsat_one_test(sut_model, 2, soft_param_tupls)
    msat = IncrementalLinearMaxSat(formula, solver=Glucose41(seed=1), verbose=False)
    assumptions, suite = [], []
    remaining = dict(cvars)
    while remaining:
        msat.solve(assumptions)
        model = msat.get_model()
        true = set(model)
        covered = [key for key in remaining if all(lit in true for lit in key)]
        assert covered, "a test that covers nothing new"
        for key in covered:
            assumptions.append(-remaining.pop(key))
        suite.append(sut_model.sat_model_to_ca(model, num_t=1)[0])
    validate_test_suite(sut_model, suite, 2)
    out = capsys.readouterr().out.splitlines()
    assert len(out) == 2 * len(suite)
    assert all(s.startswith("s OPTIMUM FOUND") and o.startswith("o ")
               for s, o in zip(out[::2], out[1::2]))


def test_strength_out_of_range():
    with pytest.raises(ValueError, match="Strength must be"):
        encode_tuple_number_maxsat_one_test(SystemUnderTest([2, 2]), 3)


def test_parameter_tuple_groups_give_the_same_optima(capsys):
    """Counting each parameter tuple once (a test covers at most one of its
    value tuples) leaves every optimum under assumptions as it was."""
    from orvane.alg.ca.maxsat_its import _param_tupl_groups

    sut_model = constrained_sut([3, 2, 3, 2], [[PV(0, 0), PV(2, 1)], [PV(1, 0), PV(3, 1)]])
    plain_formula, cvars = encode_tuple_number_maxsat_one_test(sut_model, 2)
    grouped_formula, _ = encode_tuple_number_maxsat_one_test(sut_model, 2)
    groups = _param_tupl_groups(sut_model, grouped_formula, cvars)
    assert sorted(map(len, groups)) == [3, 6, 6, 6, 6, 8]  # forbidden tuples left out
    plain = IncrementalLinearMaxSat(plain_formula, solver=Glucose41(seed=1), verbose=False)
    grouped = IncrementalLinearMaxSat(grouped_formula, solver=Glucose41(seed=1), verbose=False,
                                      exclusive_groups=groups)
    assumptions, remaining = [], dict(cvars)
    while remaining:
        cost = plain.solve(assumptions)
        assert grouped.solve(assumptions) == cost
        true = set(grouped.get_model())
        for key in [k for k in remaining if all(lit in true for lit in k)]:
            assumptions.append(-remaining.pop(key))


@pytest.mark.parametrize("groups", [[[0, 1], [1, 2]], [[]], [[0, 7]], [[0, 2]]],
                         ids=["overlap", "empty", "out of range", "two weights"])
def test_bad_exclusive_groups(groups):
    from zelkor.formulas import WCNF

    formula = WCNF()
    for lit, weight in ((1, 1), (2, 1), (3, 2)):
        formula.add_clause([lit], weight=weight)
    with pytest.raises(ValueError, match="exclusive group"):
        IncrementalLinearMaxSat(formula, solver=Glucose41(), exclusive_groups=groups)
