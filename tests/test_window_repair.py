"""Local repair of a refinement window and the rules that skip refinement
attempts that cannot win."""
import itertools
import math
import time

import pytest
from zelkor.formulas import CNF

from orvane.sut import SystemUnderTest
from orvane.sut.checkers import SatForbiddenTuplChecker
from orvane.alg.ca.vudev.refine_attempts import RefineAttempts
from orvane.alg.ca.vudev.window_repair import WindowCoverage, _loosen, shrink_by_repair


def _constrained_sut():
    """Five two-valued parameters; p0 = 0 and p1 = 0 never together, nor
    p2 = 1 and p3 = 1."""
    sut = SystemUnderTest([2] * 5)
    constraints = CNF()
    constraints.add_clause([-sut.x(0, 0, 0), -sut.x(0, 1, 0)])
    constraints.add_clause([-sut.x(0, 2, 1), -sut.x(0, 3, 1)])
    sut.set_constraints(constraints)
    return sut


def _allowed_pair_tuples(sut):
    checker = SatForbiddenTuplChecker(sut)
    return [t for _, t in sut.iter_all_val_tuples(2) if checker.is_allowed(t)]


def _allowed_rows(sut):
    checker = SatForbiddenTuplChecker(sut)
    return [list(r) for r in itertools.product((0, 1), repeat=sut.n_params)
            if checker.is_allowed(list(enumerate(r)))]


def _check_repaired(sut, tupls, rows):
    assert WindowCoverage(tupls).matrix(rows).any(axis=1).all()
    checker = SatForbiddenTuplChecker(sut)
    for row in rows:
        assert checker.is_allowed([(p, v) for p, v in enumerate(row) if v != -1])


def test_a_wasteful_window_shrinks_and_keeps_every_tuple_and_constraint():
    sut = _constrained_sut()
    tupls = _allowed_pair_tuples(sut)
    rows = _allowed_rows(sut)
    repaired = shrink_by_repair(sut, tupls, rows, seed=1, deadline=math.inf)
    assert len(repaired) < len(rows) // 2
    _check_repaired(sut, tupls, repaired)
    # One group absorbed at the most: a shorter window, not the shortest.
    once = shrink_by_repair(sut, tupls, rows, seed=1, deadline=math.inf, max_absorbed=1)
    assert len(repaired) < len(once) < len(rows)
    _check_repaired(sut, tupls, once)
    # Nothing to gain: the same rows come back.
    assert shrink_by_repair(sut, tupls, repaired[:1], 1, math.inf) == repaired[:1]


@pytest.mark.parametrize("forbid, n_repaired", [(True, 2), (False, 1)])
def test_tests_merge_only_into_a_test_the_constraints_allow(forbid, n_repaired):
    # [0, 0, 1] is the one test holding both window tuples (the first test's
    # own and the second's); with p0 = 0 and p2 = 1 forbidden together the
    # two tests stay as they are.
    sut = SystemUnderTest([2] * 3)
    if forbid:
        sut.set_constraints(CNF(from_clauses=[[-sut.x(0, 0, 0), -sut.x(0, 2, 1)]]))
    tupls = [frozenset({(0, 0), (1, 0)}), frozenset({(1, 0), (2, 1)})]
    rows = [[0, 0, 0], [1, 0, 1]]
    repaired = shrink_by_repair(sut, tupls, rows, seed=1, deadline=math.inf)
    assert len(repaired) == n_repaired
    _check_repaired(sut, tupls, repaired)


def test_unset_values_of_other_tests_take_the_tuples_and_the_rest_stay_unset():
    sut = SystemUnderTest([2] * 4)
    # The last test covers only (2, 1), (3, 1); the first two leave p2, p3 unset.
    rows = [[0, 0, -1, -1], [1, 1, -1, -1], [-1, -1, 1, 1]]
    tupls = [frozenset({(0, 0), (1, 0)}), frozenset({(0, 1), (1, 1)}),
             frozenset({(2, 1), (3, 1)})]
    repaired = shrink_by_repair(sut, tupls, rows, seed=1, deadline=math.inf)
    assert len(repaired) == 2
    _check_repaired(sut, tupls, repaired)
    assert sorted(r.count(-1) for r in repaired) == [0, 2]


def test_loosened_tests_keep_only_the_values_that_tuples_need():
    sut = _constrained_sut()
    tupls = _allowed_pair_tuples(sut)
    rows = _allowed_rows(sut)
    loose = _loosen(WindowCoverage(tupls), rows)
    assert len(loose) == len(rows) and sum(r.count(-1) for r in loose) > 0
    assert all(v in (w, -1) for r, l in zip(rows, loose) for w, v in zip(r, l))
    _check_repaired(sut, tupls, loose)
    # Every value left set is needed: unsetting it uncovers a tuple.
    for i, row in enumerate(loose):
        for p in (p for p, v in enumerate(row) if v != -1):
            other = [list(r) for r in loose]
            other[i][p] = -1
            assert not WindowCoverage(tupls).matrix(other).any(axis=1).all()


def test_a_past_deadline_changes_nothing():
    sut = _constrained_sut()
    tupls = _allowed_pair_tuples(sut)
    rows = [list(r) for r in itertools.product((0, 1), repeat=5)][2:]
    assert shrink_by_repair(sut, tupls, rows, 1, time.monotonic() - 1) == rows


@pytest.mark.parametrize("outcomes, skipped", [
    # Each entry: the attempt's result (True gained, False nothing); the
    # attempts between two made ones are skipped: 1, then 2, then 4.
    ([False, False, False], [1, 2, 4]),
    ([False, True, False], [1, 0, 1]),
    ([False] * 7, [1, 2, 4, 8, 16, 16, 16]),
])
def test_attempts_after_losing_ones_are_skipped_more_and_more(outcomes, skipped):
    attempts = RefineAttempts()
    counts = []
    for gained in outcomes:
        assert not attempts.skip()
        attempts.gained() if gained else attempts.gained_nothing()
        n = 0
        while attempts.skip():
            n += 1
        counts.append(n)
    assert counts == skipped


def test_whole_window_solves_stay_under_a_bound_and_wait_for_a_window_half_as_large():
    attempts = RefineAttempts()
    limit = RefineAttempts.MAX_SOLVE_ESTIMATE
    assert attempts.worth_solving(limit) and not attempts.worth_solving(limit + 1)
    attempts.solved(1000, found_model=False)
    assert not attempts.worth_solving(1000) and not attempts.worth_solving(500)
    assert attempts.worth_solving(499) and attempts.worth_solving(1000, final=True)
    assert not attempts.worth_solving(limit + 1, final=True)
    attempts.solved(400, found_model=True)
    assert attempts.worth_solving(limit)
