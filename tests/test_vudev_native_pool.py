"""The default pool manager's native pool, held against the set-based pool
of `SetPoolManager`, and its memory bounds.

Both managers get the same calls; after each one the pools must hold the
same tuples in the same order, and every removal, seed and best pair must
agree. Whole runs of the VUDEV-its driver over both must build the same suite;
warm-start tests, which the fill must skip, stand before both pools alike.
"""
import contextlib
import io
from unittest import mock

import pytest
from hypothesis import given, strategies as st

from orvane.sut import ParamVal, SystemUnderTest
from orvane.alg.ca.vudev import kern_pool_mngr as kpm, pool_manager
from orvane.alg.ca.vudev.pool_manager import PoolManager
from orvane.alg.ca.vudev.test_case import TestCase
from orvane.cli import vudev_its as cli_vudev_its

from set_pool_manager import SetPoolManager
from test_vudev_pool_manager import constrained_suts


def quiet(make, *args, **kwargs):
    with contextlib.redirect_stdout(io.StringIO()):
        return make(*args, **kwargs)


def pool_view(mngr):
    """The pooled tuples by parameter tuple, in the pool's order."""
    return [(param_tupl, frozenset(tupls)) for param_tupl, tupls in mngr.param_tupls_dict.items()
            if tupls]


def twin_tests(sut, row):
    tests = TestCase(sut), TestCase(sut)
    for test in tests:
        for p, v in enumerate(row):
            if v is not None:
                test.fix_param(p, v)
    return tests


def pool_state(mngr):
    """What a pool holds: its tuples, their number, the pooled tuples holding
    each pair, and the covered tuples its walk counted since the last look."""
    pairs = list(mngr.sut_model.iter_pvs())
    return (pool_view(mngr), mngr.pool_size, mngr._pair_weights(pairs),
            mngr._test_suite.num_covered)


@st.composite
def pool_scripts(draw):
    """A small SUT, warm-start tests (one of them maybe repeated), a
    strength, a pool bound and a list of pool operations."""
    domains = draw(st.lists(st.integers(2, 4), min_size=2, max_size=6))
    warm = draw(st.lists(st.tuples(*[st.integers(0, d - 1) for d in domains]).map(list),
                         max_size=3))
    if warm and draw(st.booleans()):
        warm.append(list(warm[0]))
    strength = draw(st.integers(1, min(4, len(domains))))
    bound = draw(st.sampled_from([None, 1, 3, 8]))
    ops = []
    for _ in range(draw(st.integers(1, 25))):
        kind = draw(st.sampled_from(["fill", "test", "core", "seed"]))
        if kind == "test":
            ops.append((kind, [draw(st.sampled_from([None, *range(d)])) for d in domains]))
        elif kind == "core":
            params = draw(st.lists(st.integers(0, len(domains) - 1), min_size=1,
                                   max_size=strength + 1, unique=True))
            ops.append((kind, [ParamVal(p, draw(st.integers(0, domains[p] - 1)))
                               for p in params]))
        else:
            ops.append((kind, None))
    return SystemUnderTest(domains), warm, strength, bound, ops


@given(pool_scripts())
def test_native_and_set_pools_agree_call_by_call(script):
    sut, warm, strength, bound, ops = script
    native, sets = (cls(sut, strength, 1, max_pool_size=bound, ws_test_suite=warm,
                        verbose=False) for cls in (PoolManager, SetPoolManager))
    for kind, arg in ops:
        if kind == "fill":
            native.fill_pool()
            sets.fill_pool()
        elif kind == "test":
            a, b = twin_tests(sut, arg)
            assert native._lazy_new_test_tupls_removal(a) == sets._lazy_new_test_tupls_removal(b)
        elif kind == "core":
            native.add_forbidden_tuples_from_core(arg)
            sets.add_forbidden_tuples_from_core(arg)
        else:
            assert native.pict_heuristic() == sets.pict_heuristic()
        assert pool_state(native) == pool_state(sets)
        assert native.num_forbidden == sets.num_forbidden
        assert native.unseen_tuples == sets.unseen_tuples


# Rows of n parameters: warm-start suites that the fill must skip.
WARM_STARTS = {
    "none": lambda n: [],
    "tests sharing tuples": lambda n: [[0] * n, [0, 0] + [1] * (n - 2), [1, 0, 0] + [1] * (n - 3)],
    "a repeated test": lambda n: [[1] * n, [0, 1] * (n // 2) + [0] * (n % 2), [1] * n],
}


# The first SUT has a parameter tuple of 72 value tuples, past what the
# dense pool keeps in one word.
@pytest.mark.parametrize("domains, strength", [([9, 8, 2, 3], 2), ([3, 2, 2, 3, 2], 3)])
@pytest.mark.parametrize("warm", WARM_STARTS)
@pytest.mark.parametrize("dense", [False, True], ids=["sparse", "dense"])
def test_a_fill_over_warm_start_tests_pools_what_the_set_pool_pools(domains, warm, dense,
                                                                      strength):
    sut = SystemUnderTest(domains)
    rows = WARM_STARTS[warm](len(domains))
    with mock.patch.object(pool_manager, "_use_dense_pool", lambda *args: dense):
        native = PoolManager(sut, strength, 1, ws_test_suite=rows, verbose=False)
    assert (native._deferred is not None) == dense
    sets = SetPoolManager(sut, strength, 1, ws_test_suite=rows, verbose=False)
    for row in ([0, 1] * 3, [1, 0, 1, 0, 1]):
        for mngr in (native, sets):
            mngr.fill_pool()
        assert pool_state(native) == pool_state(sets)
        a, b = twin_tests(sut, row[:len(domains)])
        assert native.add_test_case(a) == sets.add_test_case(b)
        assert pool_state(native) == pool_state(sets)


@pytest.mark.parametrize("most, listed", [(4, False), (5, True), (6, True)])
@pytest.mark.parametrize("dense", [False, True], ids=["sparse", "dense"])
def test_a_row_lists_the_tuples_it_takes_up_to_the_bound(dense, most, listed):
    # The row holds six tuples of strength 2; one of them is out of the pool
    # already, so the row takes five.
    sut = SystemUnderTest([2, 2, 2, 2])
    native = forced_pool(sut, 2, dense)
    sets = SetPoolManager(sut, 2, 1, verbose=False)
    sets.fill_pool()
    for mngr in (native, sets):
        assert mngr._remove_tuple([ParamVal(1, 0), ParamVal(2, 0)]) == 1
    a, b = twin_tests(sut, [0, 0, 0, 0])
    taken = sets._lazy_new_test_tupls_removal(b)
    assert len(taken) == 5
    assert native._lazy_new_test_tupls_removal(a, most) == (taken if listed else 5)
    assert pool_state(native) == pool_state(sets) and native.pool_size == 24 - 6


def readable(test):
    """The counts a heuristic may read: those of pairs of unset parameters
    (the dense pool settles the counts of set pairs when one is unset)."""
    unset = set(test.get_unfixed_params())
    return {pv: n for pv, n in test.coverage_dict.items() if n and pv[0] in unset}


@pytest.mark.parametrize("heuristic", ["exact", "exact2", "approx", "ipog"])
@given(data=st.data())
def test_native_and_set_pools_give_the_same_best_pairs(heuristic, data):
    domains = data.draw(st.lists(st.integers(2, 4), min_size=2, max_size=7))
    sut = SystemUnderTest(domains)
    strength = data.draw(st.integers(1, min(4, len(domains))))
    native, sets = (cls(sut, strength, 3, verbose=False) for cls in (PoolManager, SetPoolManager))
    native.fill_pool()
    sets.fill_pool()
    for _ in range(data.draw(st.integers(0, 4))):
        row = [data.draw(st.integers(0, d - 1)) for d in domains]
        for mngr, test in zip((native, sets), twin_tests(sut, row)):
            mngr.add_test_case(test)
    seed = sets.pict_heuristic()[1]
    if seed is None:
        return
    a, b = TestCase(sut), TestCase(sut)
    a.fix_tuple(seed)
    b.fix_tuple(seed)
    excluded = set()
    for _ in range(2 * len(domains)):
        best = getattr(native, "get_best_pv_" + heuristic)(a, excluded)
        assert best == getattr(sets, "get_best_pv_" + heuristic)(b, excluded)
        assert a.param_indx == b.param_indx and readable(a) == readable(b)
        if best[1] <= 0:
            break
        pv = data.draw(st.sampled_from(best[0]))
        action = data.draw(st.sampled_from(["fix", "fix", "exclude", "take back", "forbid"]))
        if action == "exclude":
            excluded.add(pv)
            continue
        a.fix_param(*pv)
        b.fix_param(*pv)
        if action == "take back":
            # As an amendment does: a core forbids some of the test's pairs,
            # then the newest of its parameters, or an older one, is taken
            # back; the counts stay.
            pairs = data.draw(st.lists(st.sampled_from(a.pv_list), min_size=1, unique=True))
            for mngr in (native, sets):
                mngr.add_forbidden_tuples_from_core(pairs)
            p = data.draw(st.sampled_from([p for p, _ in pairs]))
            a.remove(p)
            b.remove(p)
        elif action == "forbid":
            pairs = data.draw(st.lists(st.sampled_from(list(sut.iter_pvs())), min_size=1,
                                       max_size=strength, unique_by=lambda pv: pv[0]))
            for mngr in (native, sets):
                mngr.add_forbidden_tuples_from_core([ParamVal(*pv) for pv in pairs])


# Scripts of steps: fix a pair, forbid pairs, take a parameter back, or
# add another (whole) test; before each step and at the end the best pairs
# and the readable counts must agree.
SETTLE_SCRIPTS = {
    # The seed's fix, then a fix of parameter 2, owe counts to pairs of 0
    # and 1; the forbidden tuples of (2, 0) take some of those tuples away
    # before 0 is taken back, and later cores and take-backs do the same
    # for older parameters.
    "cores and take-backs": [("fix", (2, 0)), ("forbid", [(2, 0)]), ("back", 0),
                             ("fix", (0, 1)), ("fix", (3, 1)), ("forbid", [(0, 1), (3, 1)]),
                             ("back", 3), ("back", 1)],
    # The fix of (2, 0) owes (0, 1) the tuple {(0, 1), (2, 0)}; another test
    # takes that tuple out of the pool before the partial test is counted
    # again and 0 is taken back.
    "another test between two counts": [("fix", (2, 0)), ("add", [1, 1, 0, 1]), ("back", 0),
                                        ("fix", (0, 1)), ("add", [1, 0, 1, 1]), ("back", 2)],
}


@pytest.mark.parametrize("script", SETTLE_SCRIPTS)
def test_counts_of_set_pairs_settled_late_are_the_counts_made_at_once(script):
    sut = SystemUnderTest([2, 2, 2, 2])
    native, sets = (cls(sut, 2, 1, verbose=False) for cls in (PoolManager, SetPoolManager))
    assert native._deferred is not None
    tests = TestCase(sut), TestCase(sut)
    for mngr, test in zip((native, sets), tests):
        mngr.fill_pool()
        test.fix_tuple([ParamVal(0, 0), ParamVal(1, 0)])
    for kind, arg in SETTLE_SCRIPTS[script]:
        assert native.get_best_pv_exact(tests[0]) == sets.get_best_pv_exact(tests[1])
        assert readable(tests[0]) == readable(tests[1])
        if kind == "add":
            a, b = twin_tests(sut, arg)
            assert native.add_test_case(a) == sets.add_test_case(b)
            continue
        for mngr, test in zip((native, sets), tests):
            if kind == "fix":
                test.fix_param(*arg)
            elif kind == "forbid":
                mngr.add_forbidden_tuples_from_core([ParamVal(*pv) for pv in arg])
            else:
                test.remove(arg)
    assert native.get_best_pv_exact(tests[0]) == sets.get_best_pv_exact(tests[1])
    assert readable(tests[0]) == readable(tests[1])


def forced_pool(sut, strength, dense):
    with mock.patch.object(pool_manager, "_use_dense_pool", lambda *args: dense):
        mngr = PoolManager(sut, strength, 1, verbose=False)
    assert (mngr._deferred is not None) == dense
    mngr.fill_pool()
    return mngr


def native_answers(mngr, row, new_params, p, pairs):
    """Everything a pool answers about a row, a parameter it leaves unset and
    some pairs."""
    pool = mngr._pool
    vals = list(range(mngr.sut_model.params_domains[p]))
    return ([sorted(kpm.tuple_pool_exact_counts(pool, row, new_params, reach))
             for reach in (0, 1, 2)],
            kpm.tuple_pool_ipog_counts(pool, row, p, vals),
            sorted(kpm.tuple_pool_supersets(pool, pairs), key=sorted),
            kpm.tuple_pool_pair_counts(pool, pairs), kpm.tuple_pool_first(pool),
            kpm.tuple_pool_contains(pool, [(q, row[q]) for q in new_params]))


# Strengths up to 6 have counting code of their own in the dense pool.
@given(data=st.data())
def test_dense_and_sparse_pools_answer_alike_at_every_strength(data):
    domains = data.draw(st.lists(st.integers(2, 3), min_size=2, max_size=8))
    strength = data.draw(st.integers(1, min(7, len(domains))))
    sut = SystemUnderTest(domains)
    dense, sparse = forced_pool(sut, strength, True), forced_pool(sut, strength, False)
    for _ in range(data.draw(st.integers(1, 8))):
        row = [data.draw(st.sampled_from([-1, *range(d)])) for d in domains]
        set_params = [q for q, v in enumerate(row) if v >= 0]
        new = data.draw(st.lists(st.sampled_from(set_params), max_size=3, unique=True)) \
            if set_params else []
        pairs = [(q, max(row[q], 0)) for q in
                 data.draw(st.lists(st.sampled_from(range(len(domains))), min_size=1,
                                    max_size=strength, unique=True))]
        if len(set_params) < len(domains):
            p = data.draw(st.sampled_from([q for q, v in enumerate(row) if v < 0]))
            answers = [native_answers(m, row, new, p, pairs) for m in (dense, sparse)]
            assert answers[0] == answers[1]
        action = data.draw(st.sampled_from(["row", "forbid", "none"]))
        results = []
        for mngr in (dense, sparse):
            if action == "row":
                results.append(kpm.tuple_pool_remove_test(mngr._pool, row, True))
            elif action == "forbid":
                results.append(kpm.tuple_pool_forbid(mngr._pool, pairs))
        assert results[:1] == results[1:]
        assert dense.pool_size == sparse.pool_size and pool_view(dense) == pool_view(sparse)


def test_a_new_test_leaves_every_index_of_a_bounded_pool():
    sut = SystemUnderTest([3, 2, 3, 2, 2])
    mngr = PoolManager(sut, 3, 1, max_pool_size=20, verbose=False)
    mngr.fill_pool()
    assert mngr.pool_size == 20
    test = TestCase(sut)
    test.fix_tuple(mngr.pict_heuristic()[1])
    for p in test.get_unfixed_params():
        test.fix_param(p, 0)
    covered = mngr._lazy_new_test_tupls_removal(test)
    assert covered and mngr.pool_size == 20 - len(covered)
    gone = {tupl for _, tupl in covered}
    pooled = set().union(*mngr.param_tupls_dict.values())
    assert len(pooled) == mngr.pool_size and not gone & pooled
    assert not gone & set().union(*mngr.pv_tupls_dict.values())
    pairs = sorted({pv for tupl in gone for pv in tupl})
    weights = kpm.tuple_pool_pair_counts(mngr._pool, pairs)
    assert weights == [len(mngr.pv_tupls_dict.get(pv, ())) for pv in pairs]
    for tupl in gone:
        assert not mngr._is_pooled(tupl)
        assert tupl not in set(mngr.get_superset_tuples(list(tupl)[:1]))
        assert mngr._remove_tuple(tupl) == 0
    # The refill tops the pool up again, never with a covered tuple.
    mngr._test_suite.add_test(test.test_case)
    mngr.fill_pool()
    assert mngr.pool_size == 20 and not gone & set().union(*mngr.param_tupls_dict.values())


def test_a_byte_bound_stops_the_fill_but_never_leaves_it_empty():
    sut = SystemUnderTest([2] * 12)
    unbounded = PoolManager(sut, 3, 1, verbose=False)
    unbounded.fill_pool()
    full_bytes = kpm.tuple_pool_stats(unbounded._pool)[4]
    mngr = PoolManager(sut, 3, 1, max_pool_bytes=full_bytes // 4, verbose=False)
    mngr.fill_pool()
    assert 0 < mngr.pool_size < unbounded.pool_size and mngr.unseen_tuples
    tiny = PoolManager(sut, 3, 1, max_pool_bytes=1, verbose=False)
    tiny.fill_pool()
    assert tiny.pool_size >= 1
    with pytest.raises(ValueError, match="max_pool_bytes"):
        PoolManager(sut, 3, 1, max_pool_bytes=0)
    for strength in (-1, 13):  # refused before any native pool is made
        with pytest.raises(ValueError):
            PoolManager(sut, strength, 1)


# A step of the dense fill ends after a whole parameter tuple (4 tuples
# here), the sparse one after a tuple.
@pytest.mark.parametrize("dense, steps", [(False, 60 // 7), (True, 15 // 2)])
def test_a_long_fill_reports_its_progress(monkeypatch, capsys, dense, steps):
    monkeypatch.setattr(pool_manager, "_FILL_STEP", 7)
    monkeypatch.setattr(pool_manager, "_PROGRESS_EVERY", 0.0)
    monkeypatch.setattr(pool_manager, "_use_dense_pool", lambda *args: dense)
    mngr = PoolManager(SystemUnderTest([2] * 6), 2, 1)
    mngr.fill_pool()
    lines = capsys.readouterr().out.splitlines()
    progress = [line for line in lines if line.startswith("c [PoolManager] Filling the pool: ")]
    assert len(progress) == steps and "of 15 parameter tuples walked" in progress[-1]
    assert lines[-1] == "c [PoolManager] No more unseen tuples" and mngr.pool_size == 60


@pytest.mark.parametrize("call, args", [
    (kpm.tuple_pool_remove_test, ([0, 0],)),
    (kpm.tuple_pool_remove_test, ([0, 0, 5],)),
    (kpm.tuple_pool_remove, ([(0, 0), (9, 0)],)),
    (kpm.tuple_pool_forbid, ([],)),
    (kpm.tuple_pool_exact_counts, ([0, -1, -1], [1])),
    (kpm.tuple_pool_ipog_counts, ([0, -1, -1], 0, [0])),
    (kpm.tuple_pool_ipog_counts, ([0, -1, -1], 1, [2])),
])
def test_native_pool_refuses_bad_arguments(call, args):
    mngr = PoolManager(SystemUnderTest([2, 2, 2]), 2, 1, verbose=False)
    mngr.fill_pool()
    with pytest.raises(kpm.KernError):
        call(mngr._pool, *args)
    assert mngr.pool_size == 12
    with pytest.raises(kpm.KernError):  # a handle of another kind
        kpm.tuple_pool_size(mngr._test_suite._kern_ts)


@pytest.mark.parametrize("pool_impl, space_bytes", [
    ("py", pool_manager.whole_space_bytes), ("kern", pool_manager.kern_whole_space_bytes)])
def test_a_space_that_does_not_fit_gets_a_pool_bound_from_the_memory_available(
        monkeypatch, pool_impl, space_bytes):
    sut = SystemUnderTest([2] * 150)
    args = cli_vudev_its.argparse.Namespace(strength=4, max_pool_size=None, max_mem_GB=None,
                                            maxsat_timeout=None, pool_impl=pool_impl)
    n_tupls, need = space_bytes(sut, 4)
    monkeypatch.setattr(cli_vudev_its.utils, "memory_left", lambda: (need * 10, False))
    assert cli_vudev_its._pool_bytes(args, sut) == (None, None, None)
    monkeypatch.setattr(cli_vudev_its.utils, "memory_left", lambda: (need // 2, False))
    bound, window, line = cli_vudev_its._pool_bytes(args, sut)
    assert 0 < bound < need // 2 and window is None
    assert line.startswith(f"c The {n_tupls} tuples of strength 4 need about ")
    assert line.endswith(" is available: the pool holds at most "
                         f"{cli_vudev_its.utils.format_bytes(bound)} at a time")


def test_a_memory_bound_with_refinement_gives_the_pool_half_and_the_window_the_rest(
        monkeypatch):
    sut = SystemUnderTest([3] * 12)
    args = cli_vudev_its.argparse.Namespace(strength=3, max_pool_size=None, max_mem_GB=1.0,
                                            maxsat_timeout=None, pool_impl="py")
    budget = 10 ** 8
    monkeypatch.setattr(cli_vudev_its, "_pool_budget", lambda args: budget)
    assert cli_vudev_its._pool_bytes(args, sut) == (
        budget, None, f"c Memory bound 1.0GB: the pool takes at most "
                      f"{cli_vudev_its.utils.format_bytes(budget)}")
    args.maxsat_timeout = 5
    pool, window, line = cli_vudev_its._pool_bytes(args, sut)
    # The pool needs less than half: the dense form of the whole space takes
    # 2656 bytes, a word for each of the 220 parameter tuples (27 value
    # tuples each) and 4 words of their live bits, 16 bytes for each of the
    # 36 pairs, and 8 for each of the 12 parameters times the strength.
    assert pool == budget // 2 and window == budget - 2656
    assert line.endswith(f"the refinement's window at most {cli_vudev_its.utils.format_bytes(window)}")
    # Without --max-mem-GB the memory available is shared the same way; the
    # pool stays unbounded while the whole space fits in its half.
    args.max_mem_GB = None
    monkeypatch.setattr(cli_vudev_its.utils, "available_memory", lambda: 10 ** 10)
    pool, window, line = cli_vudev_its._pool_bytes(args, sut)
    assert pool is None and line is None and window > 10 ** 9


@given(case=constrained_suts(), seed=st.integers(0, 3),
       heuristic=st.sampled_from(["exact", "approx", "ipog"]), bound=st.sampled_from([None, 3]))
def test_the_driver_builds_the_same_suite_over_both_pools(case, seed, heuristic, bound):
    from orvane.alg.ca.vudev import PRBOTits
    sut, strength = case
    suites = []
    for cls in (PoolManager, SetPoolManager):
        alg = PRBOTits(sut, strength, pv_heuristic=heuristic, seed=seed)
        alg.PoolClss = cls
        suites.append((quiet(alg.run, max_pool_size=bound, verbose=False),
                       alg.pool_mngr.num_forbidden))
    assert suites[0] == suites[1]
