"""Pseudo-Boolean encoders, checked against brute force on small cases."""

import importlib
import itertools
import math
import os

import pytest

from zelkor.encoders import pb, pb_size
from zelkor.encoders.pb import Encoder, IncrementalEncoder


def satisfiable(clauses, assumptions):
    """Tiny DPLL with unit propagation: enough for a few hundred variables."""
    clauses = [list(c) for c in clauses]
    return _dpll(clauses, {lit: True for lit in assumptions})


def _dpll(clauses, assignment):
    assignment = dict(assignment)
    while True:
        unit = None
        for clause in clauses:
            free, satisfied = [], False
            for lit in clause:
                val = assignment.get(lit)
                if val is None and -lit in assignment:
                    val = not assignment[-lit]
                if val:
                    satisfied = True
                    break
                if val is None:
                    free.append(lit)
            if satisfied:
                continue
            if not free:
                return False
            if len(free) == 1:
                unit = free[0]
                break
        if unit is None:
            break
        assignment[unit] = True
    for clause in clauses:
        for lit in clause:
            if lit not in assignment and -lit not in assignment:
                return _dpll(clauses, {**assignment, lit: True}) or \
                    _dpll(clauses, {**assignment, -lit: True})
    return True


def weighted_sum(lits, weights, true_lits):
    return sum(w for lit, w in zip(lits, weights) if lit in true_lits)


def assignments(num_vars):
    for bits in itertools.product((False, True), repeat=num_vars):
        yield [v if b else -v for v, b in zip(range(1, num_vars + 1), bits)]


@pytest.fixture(params=["network", "adder"])
def structure(request, monkeypatch):
    """Runs a test once with the sorting network and once with the adder."""
    if request.param == "adder":
        monkeypatch.setattr(pb, "UNARY_LIMIT", 0)
    return request.param


# (literals over variables 1..num_vars, weights or None, initial bound)
CASES = [
    ([1, 2, 3, 4, 5], None, 5),
    ([1, -2, 3, -4], [1, 2, 3, 1], 7),
    ([1, 2, 3], [4, 1, 2], 3),          # weight above the bound
    ([1, -1, 2], [1, 2, 1], 4),         # a literal and its negation
    ([2, 2, 3], [1, 1, 2], 4),          # a repeated literal
    ([1, 2, 3, 4], [0, 3, 5, 6], 14),   # zero weight
    ([1, 2, 3], [5, 9, 12], 26),
    ([1, 2, -3], [3, 6, 3], 10),        # common divisor 3
]


@pytest.mark.parametrize("lits, weights, bound", CASES)
def test_extend_alone_enforces_bound_exactly(structure, lits, weights, bound):
    num_vars = max(map(abs, lits))
    max_var = num_vars + 2  # aux variables must lie above this
    w = weights or [1] * len(lits)
    enc = IncrementalEncoder(lits, bound, weights, max_var=max_var)
    top, init = enc.get_init_clauses()
    assert all(abs(l) <= num_vars or max_var < abs(l) <= top for c in init for l in c)
    for k in range(-1, sum(w) + 1):
        ext_top, ext = enc.extend(k)
        assert ext_top == top
        if structure == "network" and 0 <= k < min(bound, sum(w)):
            assert len(ext) <= 1 and all(len(c) == 1 for c in ext)
        clauses = list(init) + list(ext)
        for model in assignments(num_vars):
            expected = weighted_sum(lits, w, set(model)) <= min(k, bound)
            assert satisfiable(clauses, model) == expected, (k, model)


@pytest.mark.parametrize("lits, weights, bound", CASES + [([1, 2, 3, 4], None, 1),
                                                          ([1, 2], [3, 3], -1)])
def test_at_most_k_is_exact(structure, lits, weights, bound):
    num_vars = max(map(abs, lits))
    w = weights or [1] * len(lits)
    for k in sorted({bound, bound // 2, 0}):
        top, clauses = Encoder.at_most_k(lits, k, weights, max_var=num_vars,
                                         encoding="mtotalizer")
        assert top >= num_vars
        for model in assignments(num_vars):
            expected = weighted_sum(lits, w, set(model)) <= k
            assert satisfiable(clauses, model) == expected, (k, model)


def test_fractional_bound_rounds_down():
    top, clauses = Encoder.at_most_k([1, 2, 3], 1.5, [1, 1, 1], max_var=3)
    assert satisfiable(clauses, [1, -2, -3])
    assert not satisfiable(clauses, [1, 2, -3])


@pytest.mark.parametrize("call, error", [
    (lambda: Encoder.at_most_k([1, 2], 1, [1], max_var=2), ValueError),
    (lambda: Encoder.at_most_k([1, 0], 1, max_var=2), ValueError),
    (lambda: Encoder.at_most_k([1, 2], 1, [1, -1], max_var=2), ValueError),
    (lambda: Encoder.at_most_k([1, 2], 1, max_var=2, encoding="nonsense"), ValueError),
    (lambda: IncrementalEncoder([1, 2.5], 1, None, 2), TypeError),
    # weights the 64-bit adder cannot sum, even divided by their common divisor
    (lambda: Encoder.at_most_k([1, 2], 10 ** 24 + 5, [10 ** 24, 10 ** 24 + 1], max_var=2),
     ValueError),
    (lambda: IncrementalEncoder([1, 2], 2 ** 63, [2 ** 62, 2 ** 62 + 1], 2), ValueError),
])
def test_bad_arguments_raise(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize("make", [
    lambda lits, n: IncrementalEncoder(lits, bound=n, weights=[1] * n,
                                       max_var=n).get_init_clauses(),
    lambda lits, n: IncrementalEncoder(lits, bound=n // 3, max_var=n).get_init_clauses(),
    lambda lits, n: Encoder.at_most_k(lits, n // 2, [1] * n, max_var=n),
])
def test_large_unit_weight_encoding_stays_linear(make):
    """Many literals with a large bound: the encoding grows with the number
    of literals alone (a counter up to the bound would need billions of
    clauses here, a sorting network millions)."""
    n = 100_000
    top, clauses = make(list(range(1, n + 1)), n)
    assert len(clauses) <= 16 * n and top - n <= 3 * n


def test_lowering_a_large_bound_takes_a_few_clauses():
    n = 100_000
    enc = IncrementalEncoder(list(range(1, n + 1)), bound=n, max_var=n)
    top, _ = enc.get_init_clauses()
    for k in (n - 1, n // 2, 0):
        ext_top, clauses = enc.extend(k)
        assert ext_top == top and 1 <= len(clauses) <= math.log2(n) + 1
        assert all(n < abs(lit) <= top for c in clauses for lit in c)


def test_guarded_bounds_on_real_solver(structure):
    """Larger random case as a MaxSAT search uses it: each bound's clauses
    behind its own guard literal, checked under random input assignments."""
    # The engines are built with the package: a missing module is a broken
    # build, which fails under CI instead of turning into a skip.
    sat = (importlib.import_module if os.environ.get("CI") else pytest.importorskip)(
        "zelkor.solvers.sat")
    import random
    rng = random.Random(5)
    n = 40
    lits = [v if rng.random() < 0.5 else -v for v in range(1, n + 1)]
    weights = [rng.randint(1, 5) for _ in lits]
    enc = IncrementalEncoder(lits, sum(weights), weights, max_var=n)
    top, init = enc.get_init_clauses()
    solver = sat.Glucose41()
    solver.add_clauses(init)
    guards = {}
    for k in range(sum(weights) - 1, 0, -7):
        guard = guards[k] = top + 1 + len(guards)
        for clause in enc.extend(k)[1]:
            solver.add_clause([-guard] + clause)
    for _ in range(150):
        model = [v if rng.random() < 0.5 else -v for v in range(1, n + 1)]
        total = weighted_sum(lits, weights, set(model))
        k = rng.choice(list(guards))
        assert solver.solve(assumptions=model + [guards[k]]) == (total <= k)


@pytest.mark.parametrize("weights", [
    [1] * 1, [1] * 2, [1] * 3, [1] * 1000, [1] * 4097,  # unit weights, odd and even runs
    [5, 9, 12], [3, 6, 3], [0, 2, 0, 4],                # common divisor, zero weight
    [1, 2, 3, 4, 5, 6, 7, 8] * 40, [2 ** 40, 1, 3],     # many bit positions, wide sums
])
def test_sizes_found_without_building(weights):
    """The counters' sizes from the weights alone: the adder's exactly, the
    network's exactly for unit weights and at least its real size else."""
    import numpy as np

    lits = list(range(1, len(weights) + 1))
    top = len(lits)

    def built(network):
        enc = IncrementalEncoder(lits, bound=sum(weights), weights=weights, max_var=top,
                                 network=network)
        clauses = enc.get_init_clauses()[1]
        starts = np.frombuffer(clauses._starts, dtype=np.int64)
        return len(starts), len(clauses.flat) - len(starts), enc.top - top

    assert pb_size.adder_size(weights) == built(False)
    if sum(weights) // math.gcd(*weights) <= 100_000:
        estimate, real = pb_size.network_size(weights), built(True)
        assert all(e >= r for e, r in zip(estimate, real))
        if set(weights) == {1}:
            assert estimate == real


def test_clause_list_reads_like_a_list():
    _, clauses = IncrementalEncoder([1, -2, 3, 4], 2, [1, 2, 1, 1], 4).get_init_clauses()
    as_list = list(clauses)
    assert len(as_list[-1]) == 1  # the bound's unit clause follows the network
    assert [clauses[i] for i in range(-len(as_list), len(as_list))] == as_list * 2
    assert clauses[1:4] == as_list[1:4] and clauses == as_list
    assert [[-9] + c for c in clauses][0] == [-9] + as_list[0]
    assert clauses.guarded(-9) == [[-9] + c for c in as_list]
    with pytest.raises(IndexError):
        clauses[len(as_list)]
