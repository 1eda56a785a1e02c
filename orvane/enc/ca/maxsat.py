"""MaxSAT covering-array encodings: CX, CCX and CCX-A1.

Tests 0 .. lb - 1 always belong to the suite and hold the symmetry-breaking
tuples; every later test t has a use variable u(t) with the soft unit
[-u(t)] of weight 1, and a used test implies that the test before it is
used. A model of cost k therefore describes the suite of the first lb + k
tests.
"""
import functools
from operator import index

from zelkor.formulas import WCNF

from orvane.sut.checkers import SatForbiddenTuplChecker
from orvane.enc.ca.wcnf import CustomWCNF
from orvane.enc.utils import _find_sym_breaking_tupls


def encode_maxsat(sut_model, ub, strength, enc="ccx"):
    """(lb, formula): the weighted CNF of a minimum covering array of
    ``strength`` with at most ``ub`` tests, in encoding ``enc`` ("ccx",
    "cx" or "ccx-a1", any letter case)."""
    enc_func_dict = {
        "ccx": encode_maxsat_limited_tupls_ccx,
        "cx": encode_maxsat_limited_tupls_cx,
        "ccx-a1": functools.partial(encode_maxsat_limited_tupls_ccx, a1_enc=True),
    }
    try:
        enc_func = enc_func_dict[enc.lower()]
    except KeyError:
        raise ValueError("Unknown MaxSAT encoding: " + enc)
    _check_ub(ub)
    sut_model.check_strength(strength)

    tupls_checker = SatForbiddenTuplChecker(sut_model)
    best_tuples = _find_sym_breaking_tupls(sut_model, tupls_checker, strength)

    def allowed_tupls():
        for _, val_tupl in sut_model.iter_all_val_tuples(strength):
            if tupls_checker.is_allowed(val_tupl) is True:
                yield val_tupl

    formula = enc_func(sut_model, ub, tupls_iterator=allowed_tupls(),
                       sym_enc_tupls=best_tuples)
    return len(best_tuples), formula


def encode_maxsat_limited_tupls_ccx(sut_model, ub, tupls_iterator, sym_enc_tupls,
                                    solver=None, a1_enc=False):
    """CCX encoding of the tuples of ``tupls_iterator``: c(τ, t) true means
    that τ is covered by one of the tests 0 .. t. With ``a1_enc`` each
    tuple's chain is also monotone (encoding "ccx-a1")."""
    formula, u_vars, lower_bound = _test_pass(sut_model, ub, sym_enc_tupls, solver)
    x = sut_model.x
    for tupl in tupls_iterator:
        pvs = list(tupl)
        prev_cvar = None
        for t in range(ub):
            cvar = formula.new_var()
            if a1_enc and t >= 1:
                formula.add_clause([-prev_cvar, cvar])
            for p, v in pvs:
                clause = [-cvar, x(t, p, v)]
                if t >= 1:
                    clause.append(prev_cvar)
                formula.add_clause(clause)
            if t >= lower_bound:
                # Only reachable with an empty symmetry set: test 0 is then
                # optional and has no earlier coverage to fall back on.
                if prev_cvar is None:
                    formula.add_clause([u_vars[0]])
                else:
                    formula.add_clause([prev_cvar, u_vars[t - lower_bound]])
            prev_cvar = cvar
        # Covered within all ub tests (an empty clause when there is no test).
        formula.add_clause([] if prev_cvar is None else [prev_cvar])
    _symmetry_units(formula, sut_model, sym_enc_tupls)
    return formula


def encode_maxsat_limited_tupls_cx(sut_model, ub, tupls_iterator, sym_enc_tupls,
                                   solver=None):
    """CX encoding of the tuples of ``tupls_iterator``: c(τ, t) true means
    that test t covers τ (and is used)."""
    formula, u_vars, lower_bound = _test_pass(sut_model, ub, sym_enc_tupls, solver)
    x = sut_model.x
    for tupl in tupls_iterator:
        pvs = list(tupl)
        cvars = []
        for t in range(ub):
            cvar = formula.new_var()
            for p, v in pvs:
                formula.add_clause([-cvar, x(t, p, v)])
            if t >= lower_bound:
                formula.add_clause([-cvar, u_vars[t - lower_bound]])
            cvars.append(cvar)
        formula.add_clause(cvars)
    _symmetry_units(formula, sut_model, sym_enc_tupls)
    return formula


def _check_ub(ub):
    if index(ub) < 0:
        raise ValueError(f"The number of tests 'ub' must not be negative, not {ub}")


def _test_pass(sut_model, ub, sym_enc_tupls, solver):
    """The formula with every test's constraints and the use variables of
    the tests from the lower bound on: (formula, u_vars, lower_bound)."""
    _check_ub(ub)
    lower_bound = len(sym_enc_tupls)
    if lower_bound > ub:
        raise ValueError("Lower bound '" + str(lower_bound)
                         + "' must be lower or equal than ub '" + str(ub) + "'")
    formula = WCNF() if solver is None else CustomWCNF(solver)
    formula.set_minimum_vars(sut_model.n_xvars(n_tests=ub))
    u_vars = []
    for t in range(ub):
        sut_model.constr2cnf(formula, test=t)
        if t >= lower_bound:
            uvar = formula.new_var()
            formula.add_clause([-uvar], weight=1)
            if u_vars:
                formula.add_clause([-uvar, u_vars[-1]])
            u_vars.append(uvar)
    return formula, u_vars, lower_bound


def _symmetry_units(formula, sut_model, sym_enc_tupls):
    """Symmetry-breaking tuple i is fixed into test i."""
    for i, tupl in enumerate(sym_enc_tupls):
        for p, v in tupl:
            formula.add_clause([sut_model.x(i, p, v)])
