"""Shared fixtures of the encoding tests: constrained SUTs, brute-force
minimum suites and brute-force MaxSAT optima."""
import itertools
import math

from hypothesis import strategies as st

from test_checkers import constrained_sut  # noqa: F401  (re-exported)


def _valid_tests(domains, forbidden_tuples):
    forbidden = [tuple(t) for t in forbidden_tuples]
    for test in itertools.product(*(range(d) for d in domains)):
        if not any(all(test[p] == v for p, v in f) for f in forbidden):
            yield test


def min_suite_size(domains, strength, forbidden_tuples=()):
    """The size of a smallest suite of valid tests covering every value
    tuple of `strength` that some valid test holds (exact set cover by
    branching on the uncovered tuple with the fewest covering tests)."""
    tests = list(_valid_tests(domains, forbidden_tuples))
    params = list(itertools.combinations(range(len(domains)), strength))
    covers = [frozenset((pt, tuple(test[p] for p in pt)) for pt in params) for test in tests]
    universe = frozenset().union(*covers)
    if not universe:
        return 0
    holders = {tupl: [i for i, c in enumerate(covers) if tupl in c] for tupl in universe}

    def search(uncovered, budget):
        if not uncovered:
            return True
        if budget * max(len(c & uncovered) for c in covers) < len(uncovered):
            return False
        tupl = min(uncovered, key=lambda u: len(holders[u]))
        return any(search(uncovered - covers[i], budget - 1) for i in holders[tupl])

    size = 1
    while not search(universe, size):
        size += 1
    return size


def brute_force_maxsat(n_vars, hard, soft):
    """The least cost of a model of the hard clauses, or None without one."""
    best = None
    for bits in itertools.product((False, True), repeat=n_vars):
        true = {v + 1 if b else -(v + 1) for v, b in enumerate(bits)}
        if all(any(lit in true for lit in c) for c in hard):
            cost = sum(w for w, c in soft if not any(lit in true for lit in c))
            best = cost if best is None else min(best, cost)
    return best


def satisfies(model, clauses):
    true = set(model)
    return all(any(lit in true for lit in c) for c in clauses)


@st.composite
def tiny_cases(draw):
    """(domains, strength, forbidden tuples) small enough for the brute-force
    minimum: at most 36 tests, up to three forbidden tuples of one or two
    values."""
    domains = draw(st.lists(st.integers(2, 3), min_size=3, max_size=4)
                   .filter(lambda d: math.prod(d) <= 36))
    strength = draw(st.integers(2, min(3, len(domains))))
    pvs = [(p, v) for p, d in enumerate(domains) for v in range(d)]
    forbidden = draw(st.lists(
        st.lists(st.sampled_from(pvs), min_size=1, max_size=2, unique_by=lambda pv: pv[0]),
        max_size=3))
    return domains, strength, forbidden
