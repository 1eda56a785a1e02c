"""One-test tuple-number MaxSAT encoding: the test that covers the most tuples."""
from zelkor.formulas import WCNF

from orvane.sut import SystemUnderTest
from orvane.sut.checkers import SatForbiddenTuplChecker


def encode_tuple_number_maxsat_one_test(sut_model: SystemUnderTest, strength: int,
                                        soft_param_tupls=False, filter_allowed=True):
    """(formula, cvars) over the variables of one valid test.

    Each encoded value tuple gets a coverage variable that implies its
    literals in test 0; ``cvars`` maps the tuple of those literals (in the
    value tuple's pair order) to it. The soft clauses reward covered value
    tuples, or with ``soft_param_tupls`` parameter tuples with at least one
    covered value tuple (weight 1 each). With ``filter_allowed`` only the
    value tuples that the constraints allow are encoded.
    """
    sut_model.check_strength(strength)
    formula = WCNF()
    cvars = {}
    formula.set_minimum_vars(sut_model.n_xvars(n_tests=1))
    sut_model.constr2cnf(formula)

    pairs = sut_model.iter_all_val_tuples(strength)
    if filter_allowed:
        tupls_checker = SatForbiddenTuplChecker(sut_model)
        pairs = ((pt, vt) for pt, vt in pairs if tupls_checker.is_allowed(vt) is True)

    prev_param_tupl, pvar, param_tupl_cvars = frozenset(), None, []
    for param_tupl, val_tupl in pairs:
        cvar = formula.new_var()
        lits = tuple(sut_model.x(0, p, v) for p, v in val_tupl)
        for lit in lits:
            formula.add_clause([-cvar, lit])
        cvars[lits] = cvar
        if soft_param_tupls:
            if param_tupl != prev_param_tupl:
                _close_param_tupl(formula, pvar, param_tupl_cvars)
                prev_param_tupl, pvar, param_tupl_cvars = param_tupl, formula.new_var(), []
            param_tupl_cvars.append(cvar)
        else:
            formula.add_clause([cvar], weight=1)
    if soft_param_tupls:
        _close_param_tupl(formula, pvar, param_tupl_cvars)
    return formula, cvars


def _close_param_tupl(formula, pvar, param_tupl_cvars):
    """q implies one of its run's coverage variables; [q] is soft."""
    if param_tupl_cvars:
        formula.add_clause([-pvar] + param_tupl_cvars)
        formula.add_clause([pvar], weight=1)
