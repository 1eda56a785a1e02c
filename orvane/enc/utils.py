"""Cardinality encodings and symmetry-breaking tuples shared by the encoders."""
from functools import reduce
from operator import mul


def _find_sym_breaking_tupls(sut_model, forbidden_tupls_checker, strength):
    """Allowed value tuples of one parameter tuple with many allowed tuples.

    Parameter tuples are visited from the largest domains down; the walk
    stops at the first one whose domain product cannot beat the best count
    found so far. The result is the list of allowed value tuples of the best
    parameter tuple, in ``iter_val_tuples`` order (ties keep the earlier one).
    """
    max_domain = -1
    best_tuples = []
    for param_tupl in sut_model.iter_param_tuples(strength, argsort=True,
                                                   ascending=False):
        domain = reduce(mul, (sut_model.params_domains[p] for p in param_tupl))
        if domain <= max_domain:
            break
        tuples = [val_tupl for val_tupl in sut_model.iter_val_tuples(param_tupl)
                  if forbidden_tupls_checker.is_allowed(val_tupl)]
        if len(tuples) > max_domain:
            max_domain = len(tuples)
            best_tuples = tuples
    return best_tuples


def AMO_enc(lits, max_var):
    """At most one of ``lits`` is true.

    Returns (new highest variable, clauses); auxiliaries are numbered from
    ``max_var`` + 1 upwards, none for two literals.
    """
    return _chain_enc(lits, max_var, exactly_one=False)


def regular_enc(lits, max_var):
    """Exactly one of ``lits`` is true (regular encoding).

    Returns (new highest variable, clauses); auxiliaries are numbered from
    ``max_var`` + 1 upwards, none for two literals.
    """
    return _chain_enc(lits, max_var, exactly_one=True)


def _chain_enc(lits, max_var, exactly_one):
    """Chain of auxiliaries s_j = max_var + j, "none of the first j literals".

    The at-most-one clauses make s_j imply that statement; with
    ``exactly_one`` the extra clauses make them equivalent and force a
    literal when all others are false.
    """
    n = len(lits)
    if n <= 1:
        raise ValueError("Number of literals must be >= 2: '" + str(lits) + "'")
    m = max_var
    if n == 2:
        a, b = lits[0], lits[1]
        return m, ([[a, b]] if exactly_one else []) + [[-a, -b]]
    x = lits[0]
    clauses = [[-x, -(m + 1)]]
    if exactly_one:
        clauses.append([x, m + 1])
    for i in range(1, n - 1):
        x = lits[i]
        clauses += ([-x, m + i], [-x, -(m + i + 1)])
        if exactly_one:
            clauses.append([x, -(m + i), m + i + 1])
        clauses.append([-(m + i + 1), m + i])
    x = lits[n - 1]
    clauses.append([-x, m + n - 1])
    if exactly_one:
        clauses.append([x, -(m + n - 1)])
    return m + n - 1, clauses
