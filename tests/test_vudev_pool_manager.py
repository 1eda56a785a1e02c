"""The VUDEV partial test and the three pool managers.

A small greedy builder stands in for the VUDEV-its driver: it fills the
pool, seeds a test, places seeds into existing tests, grows a test by the
manager's best pairs under SAT checks, learns forbidden tuples from cores
and hands finished tests over. The suites it builds must validate.
"""
import contextlib
import io
import itertools
import math
import random

import pytest
from hypothesis import given, settings, strategies as st

from zelkor.formulas import CNF
from zelkor.solvers.sat import Glucose41

from orvane.sut import ParamVal, SystemUnderTest
from orvane.val.validate import validate_test_suite
from orvane.alg.ca.vudev.test_case import TestCase
from orvane.alg.ca.vudev import kern_pool_mngr as kpm, nCr, pool_manager
from orvane.alg.ca.vudev.pool_manager import (KernPoolManager, KernPoolManagerNaive, PoolManager,
                                              WindowNotCoveredError)

MANAGERS = [PoolManager, KernPoolManager, KernPoolManagerNaive]


def quiet(make, *args, **kwargs):
    with contextlib.redirect_stdout(io.StringIO()):
        return make(*args, **kwargs)


# ---- TestCase ----------------------------------------------------------------

def test_test_case_fixing_order_and_take_back():
    tc = TestCase(SystemUnderTest([4, 2, 3, 2]))
    assert tc.test_case == [None] * 4 and tc.get_unfixed_params() == [0, 1, 2, 3]
    assert len(tc) == 0 and not tc.is_complete() and not tc.has_changed()
    tupl = frozenset({(2, 1), (0, 3)})
    tc.fix_tuple(tupl)
    assert tc.param_fix_order == [0, 2] and tc.pv_list == [(0, 3), (2, 1)]
    assert tc.test_case == [3, None, 1, None] and set(tc.new_pvs) == tupl
    assert all(type(pv) is ParamVal for pv in tc.pv_list + list(tc.pv_set))
    tc.fix_param(3, 1)
    assert tc.new_pvs == [(3, 1)] and list(tc.iter_param_fix_order()) == [3, 2, 0]
    assert list(tc.iterate()) == [(0, 3), (2, 1), (3, 1)] == tc.to_pv_list()
    assert list(tc.iter_tuples(2)) == [frozenset(c) for c in
                                       [{(0, 3), (2, 1)}, {(0, 3), (3, 1)}, {(2, 1), (3, 1)}]]
    assert list(tc.iter_tuples(4)) == [] and list(tc.iter_tuples(0)) == [frozenset()]
    tc.freeze()
    tc.remove(1)  # not fixed: nothing changes
    assert tc.new_pvs == [(3, 1)] and not tc.has_changed()
    tc.remove_tupl([(2, 0)])  # the value is ignored
    assert tc.new_pvs == [] and tc.test_case == [3, None, None, 1]
    assert tc.param_fix_order == [0, 3] and tc.pv_set == {(0, 3), (3, 1)} and tc.has_changed()
    assert tc.coverage_dict[(1, 1)] == 0 and tc.param_indx == 0
    for p, v in [(1, 0), (2, 2)]:
        tc.fix_param(p, v)
    assert tc.is_complete()


def test_test_case_refuses_fixing_twice_or_outside_the_sut():
    tc = TestCase(SystemUnderTest([2, 2]))
    tc.fix_param(0, 1)
    with pytest.raises(ValueError, match="already fixed"):
        tc.fix_param(0, 0)
    for p in (-1, 2):
        with pytest.raises(IndexError):
            tc.fix_param(p, 0)
    assert tc.test_case == [1, None] and tc.pv_list == [(0, 1)]


# ---- a greedy builder over any pool manager ----------------------------------

class Checker:
    """SAT checks of pair sets under the SUT's constraints, with cores as pairs."""

    def __init__(self, sut):
        self.sut = sut
        self.solver = Glucose41(seed=1)
        self.solver.set_incremental()
        self.solver.add_clauses(sut.constr2cnf().clauses)
        self.pair_of = {sut.x(0, p, v): (p, v) for p, v in sut.iter_pvs()}

    def check(self, pairs):
        """(True, None) or (False, core pairs)."""
        ok = self.solver.solve([self.sut.x(0, p, v) for p, v in pairs])
        if ok:
            return True, None
        return False, [ParamVal(*self.pair_of[lit]) for lit in self.solver.core()]

    def complete(self, test_case):
        ok, _ = self.check(test_case.pv_list)
        assert ok
        model = self.solver.model()
        for p in test_case.get_unfixed_params():
            for v in self.sut.iter_values(p):
                lit = self.sut.x(0, p, v)
                # A variable in no clause is free: its positive value serves.
                if (model[abs(lit) - 1] if abs(lit) <= len(model) else abs(lit)) == lit:
                    test_case.fix_param(p, v)
                    break


def next_seed(mngr):
    if isinstance(mngr, KernPoolManagerNaive):
        param_tupl = mngr.greatest_domain_param_tupl()
        return None if param_tupl is None else mngr.first_valid_tuple(param_tupl)
    return mngr.pict_heuristic()[1]


def try_placement(mngr, checker, seed):
    if isinstance(mngr, KernPoolManagerNaive):
        return False
    for indx, pairs, is_covered in mngr.iter_candidate_tests(seed):
        if is_covered or checker.check(list(seed) + pairs)[0]:
            assert mngr.fix_tupl(seed, indx)
            return True
    return False


def grow(mngr, checker, test_case, rng):
    not_possible = set()
    while test_case.get_unfixed_params():
        best, count = mngr.get_best_pv(test_case, not_possible)
        if count <= 0:
            return
        assert best and all(pv[0] in test_case.get_unfixed_params() for pv in best)
        pv = rng.choice(best)
        test_case.fix_param(*pv)
        ok, core = checker.check(test_case.pv_list)
        if not ok:
            mngr.add_forbidden_tuples_from_core(core)
            mngr.fill_pool()
            test_case.remove(pv[0])
            not_possible.add(pv)


def greedy_run(mngr, sut, strength, rng, max_pool_size=None, refine=False):
    """Builds a suite; returns the sum of the counts add_test_case gave.

    With `refine` the window is refined as the driver does: while full after
    every test, and once more at the end.
    """
    checker = Checker(sut)
    total = 0
    for _ in range(100_000):
        if not mngr.more_tuples_to_cover():
            break
        mngr.fill_pool()
        # As in the driver, seeds follow one another without asking
        # more_tuples_to_cover until one starts a new test; no seed ends
        # the run, so every tuple left open shows in the check below.
        test_case = None
        while test_case is None:
            if max_pool_size is not None and isinstance(mngr, PoolManager):
                assert mngr.pool_size <= max_pool_size
            if max_pool_size is not None and isinstance(mngr, KernPoolManager):
                # Whole parameter tuples are pooled: the last may pass the bound.
                largest = math.prod(sorted(sut.params_domains)[-strength:])
                assert kpm.pool_stats(mngr._state)[0] < max_pool_size + largest
            seed = next_seed(mngr)
            if not seed:
                break
            ok, core = checker.check(seed)
            if not ok:
                mngr.add_forbidden_tuples_from_core(core)
                mngr.fill_pool()
            elif try_placement(mngr, checker, seed):
                mngr.fill_pool()
            else:
                test_case = TestCase(sut)
                test_case.fix_tuple(seed)
        if test_case is None:
            break
        grow(mngr, checker, test_case, rng)
        # Left partial, as the driver leaves it until the end of the run:
        # later seeds may be placed into it.
        n = mngr.add_test_case(test_case)
        assert n > 0
        total += n
        if refine:
            mngr.refine_while_window_full()
    if refine:
        mngr.refine(ignore_intermediate_timeout=True)
    assert not mngr.more_tuples_to_cover()
    return total


@st.composite
def constrained_suts(draw):
    domains = draw(st.lists(st.integers(2, 4), min_size=3, max_size=6))
    sut = SystemUnderTest(domains)
    lits = [sut.x(0, p, v) for p, v in sut.iter_pvs()]
    formula = CNF()
    for _ in range(draw(st.integers(0, 4))):
        formula.add_clause(draw(st.lists(st.sampled_from(lits), min_size=1, max_size=2,
                                         unique_by=abs)))
    sut.set_constraints(formula)
    solver = Glucose41()
    solver.add_clauses(sut.constr2cnf().clauses)
    if solver.solve() is not True:
        sut.set_constraints(CNF())
    strength = draw(st.integers(1, min(3, len(domains))))
    return sut, strength


HEURISTICS = {PoolManager: ["exact", "approx", "ipog"], KernPoolManager: ["exact", "ipog"],
              KernPoolManagerNaive: ["exact", "ipog"]}
RUNS = [(cls, h) for cls in MANAGERS for h in HEURISTICS[cls]]


@pytest.mark.parametrize("cls, heuristic", RUNS, ids=[f"{c.__name__}-{h}" for c, h in RUNS])
@given(case=constrained_suts(), seed=st.integers(0, 3), bounded=st.booleans())
def test_greedy_runs_build_valid_suites(cls, heuristic, case, seed, bounded):
    sut, strength = case
    max_pool = 5 if bounded and cls is not KernPoolManagerNaive else None
    mngr = quiet(cls, sut, strength, seed, pv_heuristic=heuristic, max_pool_size=max_pool,
                 verbose=False)
    total = quiet(greedy_run, mngr, sut, strength, random.Random(seed), max_pool)
    rows = mngr.test_suite
    assert len(rows) == mngr.test_suite_size > 0
    n_covered, n_forbidden = validate_test_suite(sut, rows, strength)
    if cls is not KernPoolManager:  # the native placements count nowhere
        # Counted after the last test: placements and tuples the walk passed.
        late = mngr.n_covered_acc + mngr._test_suite.num_covered if cls is PoolManager else 0
        assert total + late == n_covered
        assert mngr.num_forbidden == n_forbidden
    else:
        assert mngr.num_forbidden <= n_forbidden


@pytest.mark.parametrize("heuristic", HEURISTICS[KernPoolManager])
def test_bounded_native_pool_refills_when_placements_exhaust_it(heuristic):
    """Placements use up the one pooled parameter tuple while it still holds
    the pool at its bound: the next seed must come from a refill."""
    sut = SystemUnderTest([3, 3, 3, 3, 2, 2, 2])
    mngr = quiet(KernPoolManager, sut, 2, 0, pv_heuristic=heuristic, max_pool_size=5,
                 verbose=False)
    quiet(greedy_run, mngr, sut, 2, random.Random(0), 5)
    validate_test_suite(sut, mngr.test_suite, 2)


@given(case=constrained_suts(), data=st.data())
def test_managers_agree_on_counts_for_the_same_calls(case, data):
    """Same tests, cores and partial tests: same new coverage, forbidden
    counts and exact best pairs from all three managers."""
    sut, strength = case
    mngrs = [quiet(cls, sut, strength, 1, verbose=False) for cls in MANAGERS]
    for m in mngrs:
        quiet(m.fill_pool)
    rows = st.lists(st.one_of(st.none(), st.integers(0, 3)), min_size=sut.n_params,
                    max_size=sut.n_params)
    previous = None
    for _ in range(data.draw(st.integers(1, 6))):
        row = [None if v is None else v % d for v, d in zip(data.draw(rows), sut.params_domains)]
        pairs = [(p, v) for p, v in enumerate(row) if v is not None]
        if pairs and data.draw(st.booleans()):
            core = data.draw(st.lists(st.sampled_from(pairs), min_size=1, max_size=strength,
                                      unique=True))
            for m in mngrs:
                m.add_forbidden_tuples_from_core(core)
            assert len({m.num_forbidden for m in mngrs}) == 1
        bests = []
        for m in mngrs:
            tc = TestCase(sut)
            tc.fix_tuple(pairs)
            bests.append(m.get_best_pv(tc, set()))
        # The byte-map manager caches per pair set, and at strength 1 its
        # counts depend on how it walks (a test completes no 1-tuple).
        if frozenset(pairs) != previous and strength > 1:
            assert bests[0] == bests[1] == bests[2]
        previous = frozenset(pairs)
        tc = TestCase(sut)
        tc.fix_tuple(pairs)
        if pairs:
            counts = [m.add_test_case(tc) for m in mngrs]
            assert counts[0] == counts[1] == counts[2]
    assert len({m.more_tuples_to_cover() for m in mngrs}) == 1


@pytest.mark.parametrize("cls", MANAGERS)
@pytest.mark.parametrize("excluded, expected", [
    (set(), ([(2, 0), (3, 0), (3, 1)], 2)),
    ({(3, 0)}, ([(2, 0), (3, 1)], 2)),
    ({(2, 0), (3, 0), (3, 1)}, ([(2, 1), (3, 2)], 1)),
    ({(2, 0), (2, 1), (3, 0), (3, 1), (3, 2)}, (None, 0)),
])
def test_exact_best_pairs_are_the_ties_at_the_best_count(cls, excluded, expected):
    """Pairs (0, 0) and (1, 0) fixed, after the test [1, 0, 1, 2]: (2, 1)
    and (3, 2) complete one open tuple each, the other pairs two."""
    sut = SystemUnderTest([2, 2, 2, 3])
    m = quiet(cls, sut, 2, 1, verbose=False)
    quiet(m.fill_pool)
    m.add_test_case(_full(sut, [1, 0, 1, 2]))
    for _ in range(2):  # the second query may be answered from cached counts
        tc = TestCase(sut)
        tc.fix_tuple([(0, 0), (1, 0)])
        assert m.get_best_pv(tc, excluded) == expected


# ---- PoolManager -------------------------------------------------------------

def test_pool_manager_construction_and_warm_start():
    sut = SystemUnderTest([2, 3, 2])
    ws = [[0, 0, 0], [1, 1, 1]]
    m = PoolManager(sut, 2, 7, pv_heuristic="IPOG", ws_test_suite=ws, verbose=False)
    assert m.get_best_pv == m.get_best_pv_ipog and m.params == [1, 2, 0]
    assert m.maxsat_lits_threshold == PoolManager.DEFAULT_MSAT_LITS_THRESHOLD == 7500000
    assert m.test_suite == [] and m.test_suite_size == 0 and m._test_suite_start_indx == 2
    assert m.window_index == 2 and not m.refine_activated and m.n_tupls_in_test == 3
    m.fill_pool()
    assert m.pool_size == 16 - 6  # the warm-start tests cover six pairs
    tc = TestCase(sut)
    tc.fix_tuple({(0, 0), (1, 2), (2, 1)})
    assert m.add_test_case(tc) == 3 + 6  # its own and those the walk skipped
    assert m.test_suite == [[0, 2, 1]] and m._test_suite.test_suite()[:2] == [(0, 0, 0), (1, 1, 1)]
    with pytest.raises(KeyError, match="greedy"):
        PoolManager(sut, 2, 7, pv_heuristic="greedy")


@pytest.mark.parametrize("cls", MANAGERS)
@pytest.mark.parametrize("kwargs, match", [
    ({"max_pool_size": 0}, "max_pool_size"),
    ({"max_pool_size": -5}, "max_pool_size"),
    ({"maxsat_lits_threshold": 0}, "maxsat_lits_threshold"),
    ({"maxsat_lits_threshold": -1}, "maxsat_lits_threshold"),
    ({"refine_min_free_tests": 0}, "refine_min_free_tests"),
])
def test_settings_that_never_fill_or_drain_are_refused(cls, kwargs, match):
    with pytest.raises(ValueError, match=match):
        cls(SystemUnderTest([2, 2]), 2, 1, **kwargs)


def test_bounded_fill_tops_up_to_the_bound_and_prints_once():
    sut = SystemUnderTest([3, 3, 3])
    out = io.StringIO()
    m = PoolManager(sut, 2, 1, max_pool_size=10)
    with contextlib.redirect_stdout(out):
        m.fill_pool()
        assert m.pool_size == 10 and m.unseen_tuples
        m.fill_pool()  # full: the walk does not move
        m.add_forbidden_tuples_from_core([(2, 0)])  # three of parameters 1 and 2
        assert m.num_forbidden >= 3 and m.pool_size == 10 - m.num_forbidden
        m.fill_pool()
        assert m.pool_size == 10
        forbidden = m.num_forbidden
        m.add_forbidden_tuples_from_core([(1, 1), (2, 1)])
        m.add_forbidden_tuples_from_core([(1, 1), (2, 1)])
        m.add_forbidden_tuples_from_core([(0, 1), (1, 1), (2, 2)])  # more pairs than t
        assert m.num_forbidden == forbidden + 1 and m.pool_size == 9
    assert out.getvalue() == ""
    while m.more_tuples_to_cover():
        with contextlib.redirect_stdout(out):
            m.fill_pool()
        m.add_forbidden_tuples(list(m.param_tupls_dict.get(m.next_param_tupl(), ())))
    assert m.num_forbidden == 27 and out.getvalue() == "c [PoolManager] No more unseen tuples\n"


def test_an_empty_pool_whose_remaining_walk_is_covered_leaves_no_work():
    """Tests added since the last fill cover the rest of the walk: the run is
    over, though the walk has not said so yet."""
    sut = SystemUnderTest([2, 2, 2])
    m = PoolManager(sut, 2, 1, max_pool_size=4, verbose=False)
    m.fill_pool()
    for row in ([0, 0, 0], [0, 1, 1], [1, 0, 1], [1, 1, 0]):  # every pair of values
        m.add_test_case(_full(sut, row))
    assert m.pool_size == 0 and m.unseen_tuples
    assert not m.more_tuples_to_cover() and m.pict_heuristic() == (None, None)


def test_tuple_removal_methods_agree_and_keep_the_indexes():
    sut = SystemUnderTest([2, 3, 2, 2])
    m = PoolManager(sut, 2, 1, verbose=False)
    m.fill_pool()
    m.add_forbidden_tuples([frozenset({(0, 0), (1, 0)})])
    tc = TestCase(sut)
    tc.fix_tuple([(0, 0), (1, 0), (2, 1), (3, 0)])
    default = list(m._default_new_test_tupls_removal(tc))
    m2 = PoolManager(sut, 2, 1, verbose=False)
    m2.fill_pool()
    m2.add_forbidden_tuples([frozenset({(0, 0), (1, 0)})])
    lazy = m2._lazy_new_test_tupls_removal(tc)
    assert sorted(map(sorted, (t for _, t in lazy))) == sorted(map(sorted, (t for _, t in default)))
    assert len(lazy) == 5 and m.pool_size == m2.pool_size == 30 - 1 - 5
    for mngr in (m, m2):
        assert frozenset({0, 1}) in mngr.param_tupls_dict  # other tuples left
        assert sum(map(len, mngr.param_tupls_dict.values())) == mngr.pool_size
        pooled = set().union(*mngr.param_tupls_dict.values())
        assert set().union(*mngr.pv_tupls_dict.values()) == pooled
    assert m._remove_tuple([ParamVal(0, 0), ParamVal(1, 0)]) == 0
    assert m._remove_tuple([ParamVal(0, 1), ParamVal(1, 0)]) == 1 and m.pool_size == 23


def test_exact_ipog_and_exact2_heuristics_on_one_pool():
    sut = SystemUnderTest([2, 2, 2, 3])
    m = PoolManager(sut, 3, 1, verbose=False)
    m.fill_pool()
    tc = TestCase(sut)
    tc.fix_tuple([(0, 0), (1, 0), (2, 0)])
    m.add_forbidden_tuples([frozenset({(0, 0), (1, 0), (3, 2)})])
    best = m.get_best_pv_exact(tc)
    # (3, 0) and (3, 1) complete three tuples each, (3, 2) only two now.
    assert best == ([(3, 0), (3, 1)], 3)
    assert m.get_best_pv_exact(tc, {(3, 0)}) == ([(3, 1)], 6)  # counted twice: no new fix
    tc2 = TestCase(sut)
    tc2.fix_tuple([(0, 0), (1, 0), (2, 0)])
    assert m.get_best_pv_exact2(tc2) == ([(3, 0), (3, 1)], 3)
    tc3 = TestCase(sut)
    tc3.fix_tuple([(0, 0), (1, 0), (2, 0)])
    assert m.get_best_pv_ipog(tc3, {(3, 1)}) == ([(3, 0)], 3) and tc3.param_indx == 1
    one = PoolManager(sut, 1, 1, verbose=False)
    one.fill_pool()
    single = TestCase(sut)
    single.fix_param(0, 1)
    assert one.get_best_pv_exact2(single) == (None, 0)  # strength 1: nothing is counted
    assert one.get_best_pv_ipog(single) == ([(3, 0), (3, 1), (3, 2)], 1)
    full = TestCase(sut)
    full.fix_tuple([(0, 0), (1, 0), (2, 0), (3, 0)])
    for heuristic in (m.get_best_pv_exact, m.get_best_pv_exact2, m.get_best_pv_ipog,
                      m.get_best_pv_approx):
        assert heuristic(full) == (None, 0)
    assert m.get_best_pv_approx(tc, {(3, 0), (3, 1)}) == ([(3, 2)], len(m.pv_tupls_dict[(3, 2)]))


def test_placement_counts_once_and_refuses_a_changed_test():
    sut = SystemUnderTest([2, 2, 2])
    m = PoolManager(sut, 2, 1, verbose=False)
    m.fill_pool()
    tc = TestCase(sut)
    tc.fix_param(2, 0)
    assert m.add_test_case(tc) == 0 and m.test_suite == [[-1, -1, 0]]
    seed = frozenset({(0, 1), (1, 1)})
    assert list(m.iter_candidate_tests(seed)) == [(0, [(2, 0)], False)]
    assert m.fix_tupl(seed, 0) is True and m.n_covered_acc == 1
    assert m.fix_tupl(frozenset({(0, 1), (2, 0)}), 0) is True  # held already: still counts
    assert not m.fix_tupl(frozenset({(0, 0), (1, 0)}), 0)  # conflicts now
    assert not m.fix_tupl(seed, 1)  # no such test (e.g. replaced by a refinement)
    assert m.test_suite == [[1, 1, 0]] and m.n_covered_acc == 2
    # An empty test is not stored; the placements are still reported.
    assert m.add_test_case(TestCase(sut)) == 2 + 0 and m.test_suite_size == 1


def test_window_records_and_shrink():
    sut = SystemUnderTest([2, 2, 2])
    m = PoolManager(sut, 2, 1, maxsat_timeout=5, maxsat_lits_threshold=10 ** 9,
                    ws_test_suite=[[0, 0, 0]], verbose=False)
    m.fill_pool()
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        m.verbose, m.print = True, print
        for row in ([1, 1, 0], [1, 0, 1]):
            tc = TestCase(sut)
            tc.fix_tuple(enumerate(row))
            m.add_test_case(tc)
    assert out.getvalue().splitlines() == ["c [REFINE] Expanded sliding window. Size: 1",
                                           "c [REFINE] Expanded sliding window. Size: 2"]
    assert [len(r) for r in m.window_pool] == [3, 3] and m.window_n_tupls == 6
    assert dict(m._iter_window_tupls_dict())[frozenset({1, 2})] == [
        frozenset({(1, 1), (2, 0)}), frozenset({(1, 0), (2, 1)})]
    assert sorted(map(sorted, m._iter_window_tupls())) == sorted(
        map(sorted, (t for r in m.window_pool for t in r.values())))
    m.maxsat_lits_threshold = 2 * 2 * 6
    assert m.is_window_full()
    m.maxsat_lits_threshold += 1
    assert not m.is_window_full()
    m._shrink_window()
    assert m.window_index == 2 and m.window_n_tupls == 3 and len(m.window_pool) == 1
    # The first window test is fixed now: a walk would count its tuples as covered.
    assert m._test_suite.is_covered([(0, 1), (1, 1)]) == (True, 1)


# The window starts at test 1: test 0 is before it, tests 1 and 2 are its
# first two. FIRST goes to test 1, AFTER to test 2; a placement into test 0
# makes test 0 cover FIRST too.
FIRST, AFTER = frozenset({(0, 0), (1, 0)}), frozenset({(0, 1), (2, 0)})


def window_from_test_1():
    sut = SystemUnderTest([2, 2, 2])
    m = PoolManager(sut, 2, 1, maxsat_timeout=5, maxsat_lits_threshold=10 ** 9, verbose=False)
    m.fill_pool()
    for p, v in [(0, 0), (2, 1), (1, 1)]:
        tc = TestCase(sut)
        tc.fix_param(p, v)
        m.add_test_case(tc)
    m._shrink_window()
    assert m.window_index == 1 and len(m.window_pool) == 2
    assert m.fix_tupl(FIRST, 1) and m.fix_tupl(AFTER, 2)
    assert m.fix_tupl(frozenset({(1, 0), (2, 0)}), 0)
    assert m.test_suite == [[0, 0, 0], [0, 0, 1], [1, 1, 0]]
    return m


def test_placements_join_the_window_from_its_first_test_on():
    m = window_from_test_1()
    assert m.window_pool == [{frozenset({0, 1}): FIRST}, {frozenset({0, 2}): AFTER}]
    assert m.window_n_tupls == 2


# AFTER is covered by the first new test, or by the one after it; FIRST by
# test 0 alone, before the window, so no new test answers for it.
@pytest.mark.parametrize("new_tests, holder", [([[1, 1, 0], [0, 1, 1]], 0),
                                               ([[0, 1, 1], [1, 0, 0]], 1)])
def test_replaced_window_tests_answer_for_the_window_tuples_they_cover(new_tests, holder):
    m = window_from_test_1()
    records = m.replace_tests(new_tests, 1, m.window_pool)
    assert [AFTER in record.values() for record in records] == [i == holder for i in range(2)]
    assert not any(FIRST in record.values() for record in records)


@pytest.mark.parametrize("bound", [None, 12])  # the whole space at once, or a bounded pool
def test_a_test_that_alone_fills_the_window_is_fixed_with_the_window(capsys, bound):
    sut = SystemUnderTest([2, 2, 2])
    # Room for 2 tuples: a full test (3 tuples) fills the window on its own.
    m = PoolManager(sut, 2, 1, maxsat_timeout=5, maxsat_lits_threshold=2 * 3,
                    max_pool_size=bound)
    m.fill_pool()
    assert (m._deferred is None) == (bound is not None)
    partial = TestCase(sut)
    partial.fix_tuple([(0, 1), (1, 1)])
    assert m.add_test_case(partial) == 1 and len(m.window_pool) == 1
    full = TestCase(sut)
    full.fix_tuple(enumerate([0, 0, 0]))
    assert m.add_test_case(full) == 3
    assert m.window_pool == [] and m.window_n_tupls == 0 and m.window_index == 2
    assert m.test_suite_size == 2 and m.pool_size == 12 - 4
    assert m._test_suite.is_covered([(1, 0), (2, 0)]) == (True, 1)
    assert "c [REFINE] The new test's 3 tuples alone fill the window: its tests are fixed" \
        in capsys.readouterr().out
    m.refine_while_window_full()  # nothing left to refine


def test_a_window_memory_bound_lowers_the_window_and_the_largest_solve():
    sut = SystemUnderTest([3] * 12)
    m = PoolManager(sut, 3, 1, maxsat_timeout=5, max_window_bytes=10 ** 6, verbose=False)
    # A window of L literals holds 2L/3 tuples of strength 3, at 800 bytes
    # each, and its largest solve has 2L literals, at 32 bytes each: 1674
    # literals take 999 936 bytes, 1675 would take 1 000 533.
    assert m.maxsat_lits_threshold == 1674
    assert m._refine_attempts.worth_solving(3348)
    assert not m._refine_attempts.worth_solving(3349, final=True)
    roomy = PoolManager(sut, 3, 1, maxsat_timeout=5, max_window_bytes=10 ** 12, verbose=False)
    assert roomy.maxsat_lits_threshold == PoolManager.DEFAULT_MSAT_LITS_THRESHOLD
    # A window of the whole tuple space of a small SUT fits: nothing is lowered.
    small = PoolManager(SystemUnderTest([2] * 4), 2, 1, maxsat_timeout=5,
                        max_window_bytes=10 ** 6, verbose=False)
    assert small.maxsat_lits_threshold == PoolManager.DEFAULT_MSAT_LITS_THRESHOLD
    with pytest.raises(ValueError, match="max_window_bytes"):
        PoolManager(sut, 3, 1, maxsat_timeout=5, max_window_bytes=0, verbose=False)


def test_refine_without_gain_shrinks_and_reports():
    sut = SystemUnderTest([2, 2, 2])
    m = PoolManager(sut, 2, 1, maxsat_timeout=5, refine_min_free_tests=10, verbose=False)
    m.fill_pool()
    for row in ([0, 0, 0], [1, 1, 1], [0, 1, 1]):
        tc = TestCase(sut)
        tc.fix_tuple(enumerate(row))
        m.add_test_case(tc)
    out = io.StringIO()
    m.print = print
    with contextlib.redirect_stdout(out):
        m.refine()  # three tests, at most ten: shrink without trying
        m.refine(ignore_intermediate_timeout=True)  # LB 2 == ub 2: nothing to gain
        m.refine()
        m.refine()
    lines = [ln for ln in out.getvalue().splitlines() if not ln.startswith("c Memory")]
    assert lines == [
        "c [REFINE] Starting refine process with 8 tuples and 3 tests",
        "c [REFINE] Shrink sliding window. Size: 2",
        "c [REFINE] Starting refine process with 5 tuples and 2 tests",
        "c [REFINE] LB 2", "c [REFINE] Shrink sliding window. Size: 1",
        "c [REFINE] Refinement END",
        "c [REFINE] Starting refine process with 2 tuples and 1 tests",
        "c [REFINE] Shrink sliding window. Size: 0",
        "c [REFINE] Starting refine process with 0 tuples and 0 tests",
        "c [REFINE] Empty window. Skipping..."]
    assert m.window_index == 3 and m.window_n_tupls == 0


def test_replace_tests_moves_window_tuples_and_refuses_a_losing_suite():
    sut = SystemUnderTest([2, 2, 2])
    m = PoolManager(sut, 2, 1, maxsat_timeout=5, verbose=False)
    m.fill_pool()
    for row in ([0, 0, 0], [1, 1, 1], [0, 1, 1]):
        tc = TestCase(sut)
        tc.fix_tuple(enumerate(row))
        m.add_test_case(tc)
    pool_before, suite_before = m.pool_size, m.test_suite
    with pytest.raises(AssertionError, match=r"^Tuple frozenset\(.*\) not covered in new tests$"):
        m.replace_tests([[0, 0, 0], [1, 1, 1]], 0, m.window_pool)
    assert m.test_suite == suite_before and m.pool_size == pool_before
    assert m.refine_n_new_tupls == 0
    out = io.StringIO()
    m.print = print
    with contextlib.redirect_stdout(out):
        new_tests = [[0, 1, 1], [1, 0, 0], [0, 0, 0], [1, 1, 1]]
        records = m.replace_tests(new_tests, 0, m.window_pool)
    # [1, 0, 0] takes two of the four pooled tuples.
    assert out.getvalue() == "c Updated test suite. New size: 4 Num new covered: 2\n"
    assert m.refine_n_new_tupls == 2 and m.pool_size == pool_before - 2 == 2
    assert len(records) == 4 and sum(map(len, records)) == 8 + 2
    for record, test in zip(records, new_tests):
        assert all(tupl <= set(enumerate(test)) for tupl in record.values())


# ---- native-backed managers ---------------------------------------------------

@pytest.mark.parametrize("cls", [KernPoolManager, KernPoolManagerNaive])
def test_native_managers_refuse_what_they_cannot_do(cls):
    sut = SystemUnderTest([2, 2])
    with pytest.raises(NotImplementedError, match="^Start tupl and end tupl not implemented"):
        cls(sut, 2, 1, start_tupl=[(0, 0), (1, 0)], maxsat_timeout=3)
    with pytest.raises(NotImplementedError, match="^Refinement not implemented yet in Kern pool$"):
        cls(sut, 2, 1, intermediate_maxsat_timeout=3)
    m = cls(sut, 2, 1, ws_test_suite=[[0, 0]])
    assert m.test_suite == [] and m.test_suite_size == 0 and m.num_forbidden == 0
    calls = [("refine", m.refine), ("refine_while_window_full", m.refine_while_window_full),
             ("is_window_full", m.is_window_full),
             ("replace_tests", lambda: m.replace_tests([], 0))]
    if cls is KernPoolManagerNaive:
        calls += [("pict_heuristic", m.pict_heuristic), ("fix_tupl", lambda: m.fix_tupl([], 0)),
                  ("iter_candidate_tests", lambda: m.iter_candidate_tests([])),
                  ("next_param_tupl", m.next_param_tupl)]
    for name, call in calls:
        with pytest.raises(NotImplementedError, match=f"{cls.__name__} does not support {name}"):
            call()
    with pytest.raises(ValueError):
        m.add_forbidden_tuples_from_core([])


def test_kern_exhausted_parameter_tuples_never_stall_a_bounded_run(capfd):
    """Placements mark tuples covered without taking their parameter tuple
    out of the native pool; with the pool at its bound such leftovers must
    neither block filling nor make the manager claim work it cannot seed."""
    sut = SystemUnderTest([2, 2, 2])
    m = KernPoolManager(sut, 2, 1, max_pool_size=4)
    m.fill_pool()
    for _ in range(4):
        tc = TestCase(sut)
        tc.fix_param(2, 0)
        m.add_test_case(tc)
    for indx, (a, b) in enumerate(itertools.product((0, 1), repeat=2)):
        m.fix_tupl(frozenset({(0, a), (1, b)}), indx)
    assert m.more_tuples_to_cover()
    seeds = []
    while m.more_tuples_to_cover():
        m.fill_pool()
        param_tupl, seed = m.pict_heuristic()
        assert seed is not None
        seeds.append(seed)
        tc = TestCase(sut)
        tc.fix_tuple(seed)
        Checker(sut).complete(tc)
        assert m.add_test_case(tc) > 0
    assert m.pict_heuristic() == (None, None) and len(seeds) <= 4
    validate_test_suite(sut, m.test_suite, 2)
    assert m.add_test_case(TestCase(sut)) == 0 and m.test_suite_size == 4 + len(seeds)


def test_kern_seed_while_every_first_open_tuple_is_covered_already():
    """Placements complete tuples of other parameter tuples without marking
    them: one native seed walk can meet only such tuples and give up,
    though open tuples are left."""
    sut = SystemUnderTest([2, 2, 2])
    m = KernPoolManager(sut, 2, 1)
    quiet(m.fill_pool)
    for pairs in ([(0, 0)], [(1, 0), (2, 1)], [(2, 0)]):
        tc = TestCase(sut)
        tc.fix_tuple(pairs)
        m.add_test_case(tc)
    m.fix_tupl(frozenset({(1, 0), (2, 0)}), 0)  # test 0 becomes [0, 0, 0]
    m.fix_tupl(frozenset({(0, 1), (1, 1)}), 2)  # test 2 becomes [1, 1, 0]
    seed = m.pict_heuristic()[1]
    while seed is not None:
        m.add_test_case(_full(sut, [dict(seed).get(p, 0) for p in range(3)]))
        seed = m.pict_heuristic()[1] if m.more_tuples_to_cover() else None
    assert validate_test_suite(sut, m.test_suite, 2) == (12, 0)


def test_kern_best_pairs_cache_and_ipog_walk():
    sut = SystemUnderTest([3, 2, 3])
    m = KernPoolManager(sut, 2, 1, pv_heuristic="ipog")
    assert m.params == [2, 0, 1] and m.get_best_pv == m._get_best_pv_ipog
    quiet(m.fill_pool)
    tc = TestCase(sut)
    tc.fix_param(2, 1)
    assert m.get_best_pv(tc) == ([(0, 0), (0, 1), (0, 2)], 1) and tc.param_indx == 2
    tc.param_indx = 3
    assert m.get_best_pv(tc) == (None, 0)
    e = KernPoolManager(sut, 2, 1)
    quiet(e.fill_pool)
    assert e.get_best_pv(TestCase(sut)) == (None, 0)  # no fixed pair: no native call
    assert e.get_best_pv(tc) == ([(0, 0), (0, 1), (0, 2), (1, 0), (1, 1)], 1)
    e.add_test_case(_full(sut, [0, 0, 1]))
    # Same fixed pairs: the cached counts stand, only the exclusions apply.
    assert e.get_best_pv(tc, {(0, 1), (0, 2)}) == ([(0, 0), (1, 0), (1, 1)], 1)
    first = e.first_valid_tuple([0, 1])
    assert first == frozenset({(0, 0), (1, 1)}) and e.next_param_tupl() == [0, 2]
    assert e.greatest_domain_param_tupl() == [0, 2]


def _full(sut, row):
    tc = TestCase(sut)
    tc.fix_tuple(enumerate(row))
    return tc


def test_naive_first_valid_tuple_and_allowed_parameters():
    sut = SystemUnderTest([2, 3, 2])
    m = KernPoolManagerNaive(sut, 2, 1)
    quiet(m.fill_pool)
    assert m.greatest_domain_param_tupl([0]) is None
    assert sorted(m.greatest_domain_param_tupl()) in ([0, 1], [1, 2])
    assert sorted(m.greatest_domain_param_tupl([2, 1])) == [1, 2]
    assert m.first_valid_tuple([0, 2], {(0, 0), (0, 1)}) is None
    assert m.first_valid_tuple([2, 0], {(0, 0)}) in {frozenset({(0, 1), (2, v)}) for v in (0, 1)}


@pytest.mark.parametrize("cls", [PoolManager, KernPoolManager])
def test_a_run_whose_last_tuples_are_forbidden_ends_without_an_empty_test(cls):
    sut = SystemUnderTest([2, 2])
    sut.set_constraints(CNF(from_clauses=[[-sut.x(0, 0, 1), -sut.x(0, 1, 1)]]))
    m = quiet(cls, sut, 2, 1, verbose=False)
    quiet(m.fill_pool)
    for row in ([0, 0], [0, 1], [1, 0]):
        assert m.add_test_case(_full(sut, row)) == 1
    assert m.more_tuples_to_cover()
    seed = m.pict_heuristic()[1]
    assert set(seed) == {(0, 1), (1, 1)}
    m.add_forbidden_tuples_from_core(list(seed))
    assert not quiet(m.more_tuples_to_cover) and m.pict_heuristic() == (None, None)
    assert m.add_test_case(TestCase(sut)) == 0 and m.test_suite_size == 3
    assert m.num_forbidden == 1


# ---- MaxSAT refinement --------------------------------------------------------

def refining_manager(sut, strength, **kwargs):
    return PoolManager(sut, strength, 1, maxsat_timeout=30, refine_min_free_tests=1,
                       maxsat_lits_threshold=10 ** 9, verbose=False, **kwargs)


def test_refinement_replaces_a_wasteful_window_by_fewer_tests(capsys):
    sut = SystemUnderTest([2] * 5)
    m = refining_manager(sut, 2, ws_test_suite=[[0] * 5])
    m.fill_pool()
    for row in itertools.product((0, 1), repeat=5):
        m.add_test_case(_full(sut, row))
    assert m.test_suite_size == 32 and m.window_n_tupls == 40 - 10
    m.print = print
    capsys.readouterr()
    m.refine(ignore_intermediate_timeout=True)
    out = capsys.readouterr().out
    new_size = m.test_suite_size
    assert f"c [REFINE] Improved UB (before: 32; now: {new_size}; start index: 1)" in out
    assert "c [REFINE] Update sliding window. Current size: 32" in out
    assert new_size < 32 and m.window_index == 1 and len(m.window_pool) == new_size
    assert m.window_n_tupls == sum(map(len, m.window_pool)) == 30
    rows = [list(r) for r in m._test_suite.test_suite()]
    assert rows[0] == [0] * 5
    assert validate_test_suite(sut, rows, 2) == (40, 0)


@settings(max_examples=8)
@given(case=constrained_suts(), seed=st.integers(0, 3), narrow=st.booleans())
def test_greedy_runs_with_refinement_build_valid_suites(case, seed, narrow):
    sut, strength = case
    # A narrow window cannot hold the early tests: they are fixed at once.
    threshold = 2 * strength if narrow else nCr(sut.n_params, strength) * 3 * strength
    m = PoolManager(sut, strength, seed, maxsat_timeout=10, intermediate_maxsat_timeout=5,
                    refine_min_free_tests=2, maxsat_lits_threshold=threshold, verbose=False)
    quiet(greedy_run, m, sut, strength, random.Random(seed), refine=True)
    rows = [list(r) for r in m._test_suite.test_suite()]
    assert m.test_suite == rows
    validate_test_suite(sut, rows, strength)


def every_row_in_the_window(monkeypatch, maxsat_cls, n_params):
    """A refining manager whose window holds every full row of `n_params`
    two-valued parameters, with `maxsat_cls` for MaxSAT and no local repair."""
    monkeypatch.setattr(pool_manager, "LinearMaxSat", maxsat_cls)
    monkeypatch.setattr(pool_manager, "shrink_by_repair",
                        lambda sut, tupls, rows, *args, **kwargs: rows)
    sut = SystemUnderTest([2] * n_params)
    m = refining_manager(sut, 2)
    m.fill_pool()
    for row in itertools.product((0, 1), repeat=n_params):
        m.add_test_case(_full(sut, row))
    m.print = print
    return m


def test_refinement_keeps_the_window_when_new_tests_miss_its_tuples(monkeypatch, capsys):
    """A model that decodes into tests missing window tuples (as a solve cut
    short could give) leaves the suite as it was and fixes the oldest test."""
    class LosingMaxSat:
        status = "UNKNOWN"

        def __init__(self, formula, solver=None):
            self.num_vars = formula.max_var()

        def solve(self, timeout=None, intermediate_timeout=None):
            return 0

        def get_model(self):
            return [-v for v in range(1, self.num_vars + 1)]  # every test the same

    m = every_row_in_the_window(monkeypatch, LosingMaxSat, 3)
    before = m.test_suite
    m.refine(ignore_intermediate_timeout=True)
    assert "c [REFINE] Discarded new tests: Tuple frozenset(" in capsys.readouterr().out
    assert m.test_suite == before and m.window_index == 1 and len(m.window_pool) == 7
    with pytest.raises(WindowNotCoveredError):
        m.replace_tests([[1, 1, 1]], m.window_index, m.window_pool)


def test_attempts_that_cannot_win_are_skipped_and_each_still_fixes_a_test(monkeypatch, capsys):
    """No model in time and no repair: the next attempt is skipped, the one
    after it makes no whole-window solve of the same size, then two are
    skipped; every call fixes the oldest window test all the same."""
    class NoModel:
        status = "UNKNOWN"

        def __init__(self, formula, solver=None):
            pass

        def solve(self, timeout=None, intermediate_timeout=None):
            return None

    m = every_row_in_the_window(monkeypatch, NoModel, 4)
    capsys.readouterr()
    events = []
    for _ in range(5):
        m.refine()
        out = capsys.readouterr().out
        events.append("skip" if "Skipping: the last attempts" in out
                      else "repair only" if "Skipping MaxSAT over the whole window" in out
                      else "solve" if "Finished maxsat encoding" in out else out)
    assert events == ["solve", "skip", "repair only", "skip", "skip"]
    assert m.window_index == 5 and len(m.window_pool) == 11
    m.refine(ignore_intermediate_timeout=True)  # the last refinement is never skipped
    assert "Finished maxsat encoding" in capsys.readouterr().out  # a whole-window solve too
    assert m.window_index == 6


def test_a_bounded_range_of_the_tuple_space_is_covered_and_nothing_else_pooled():
    sut = SystemUnderTest([3, 2, 2, 3])
    bounds = [t for _, t in itertools.islice(sut.iter_all_val_tuples_lazy(2, argsort=True), 30)]
    start, end = bounds[5], bounds[20]
    m = PoolManager(sut, 2, 1, start_tupl=start, end_tupl=end, verbose=False)
    m.fill_pool()
    pooled = m.pool_size
    greedy_run(m, sut, 2, random.Random(1))
    n_covered, _ = validate_test_suite(sut, m.test_suite, 2, start_tupl=start, end_tupl=end)
    assert 0 < pooled == n_covered < sut.total_num_tupls(2)
