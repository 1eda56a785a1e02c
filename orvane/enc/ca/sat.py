"""SAT covering-array encoding with cumulative coverage variables (CCX)."""
from operator import index

from zelkor.formulas import CNF

from orvane.sut.checkers import SatForbiddenTuplChecker
from orvane.enc.utils import _find_sym_breaking_tupls


def encode_sat(sut_model, ub, strength, return_cvars=False):
    """(lb, formula, cvars): a CNF whose models are suites of ``ub`` valid
    tests covering every allowed value tuple of ``strength``.

    c(T, t) true means that tuple T is covered by one of the tests 0 .. t;
    c(T, ub - 1) is a unit clause for every allowed T. The ``lb``
    symmetry-breaking tuples are fixed into tests 0 .. lb - 1 (with ``ub``
    below ``lb`` the formula is unsatisfiable). ``cvars[t]`` lists c(T, t)
    of every allowed tuple when ``return_cvars`` is true and stays empty
    otherwise: forcing all of list i - 1 true asks for a suite of i tests.
    """
    if index(ub) < 1:
        raise ValueError(f"The number of tests 'ub' must be at least 1, not {ub}")
    sut_model.check_strength(strength)
    forbidden_tupls_checker = SatForbiddenTuplChecker(sut_model)
    cvars = [[] for _ in range(ub)]
    formula = CNF()
    best_tuples = _find_sym_breaking_tupls(sut_model, forbidden_tupls_checker, strength)
    formula.set_minimum_vars(sut_model.n_xvars(n_tests=ub))
    for t in range(ub):
        sut_model.constr2cnf(formula, test=t)

    x = sut_model.x
    for _, val_tupl in sut_model.iter_all_val_tuples(strength):
        if forbidden_tupls_checker.is_allowed(val_tupl) is not True:
            continue
        pvs = list(val_tupl)
        prev_cvar = None
        for t in range(ub):
            cvar = formula.new_var()
            for p, v in pvs:
                if prev_cvar is None:
                    formula.add_clause([-cvar, x(t, p, v)])
                else:
                    formula.add_clause([-cvar, x(t, p, v), prev_cvar])
            prev_cvar = cvar
            if return_cvars:
                cvars[t].append(cvar)
        formula.add_clause([prev_cvar])

    # Tuples beyond the ub tests cannot be placed: one empty clause says so
    # instead of units on variables outside the reserved blocks.
    for i, tupl in enumerate(best_tuples):
        if i >= ub:
            formula.add_clause([])
            break
        for p, v in tupl:
            formula.add_clause([x(i, p, v)])
    return len(best_tuples), formula, cvars
