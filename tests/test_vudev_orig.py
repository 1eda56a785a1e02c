"""The earlier VUDEV-its variant: partial test, pool manager, window, driver."""
import collections
import contextlib
import hashlib
import io
import os
import pathlib
import subprocess
import sys
import tempfile
import textwrap
import threading
import unittest
import unittest.mock

from hypothesis import assume, given, strategies as st

from utils import rand_CNF
from zelkor.formulas import CNF
from orvane.alg.ca.vudev_orig import ZEZODuvaDore, PoolManager, TestCase
from orvane.alg.ca.vudev.utils import TimeLimit
from orvane.sut import SystemUnderTest, ActsParser, ParamVal as PV
from orvane.val import validate_test_suite

INCOMPLETE = TimeLimit.INCOMPLETE

ROOT = pathlib.Path(__file__).resolve().parent.parent


def _constrained_sut(domains, forbidden):
    """A SUT whose constraints forbid each of the given value tuples."""
    sut_model = SystemUnderTest(domains)
    clauses = [tuple((p, v, False) for p, v in tupl) for tupl in forbidden]
    sut_model.set_constraints(ActsParser.sut_constraints2cnf(sut_model, clauses))
    return sut_model


def _quiet(call, *args, **kwargs):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = call(*args, **kwargs)
    return result, out.getvalue().splitlines()


def _vt(*pairs):
    return frozenset(PV(p, v) for p, v in pairs)


def _complete_test(values):
    test = TestCase(len(values))
    for p, v in enumerate(values):
        test.fix_param(p, v)
    return test


class TestSuites(unittest.TestCase):
    """Whole runs on random SUTs give suites that validate."""

    @given(st.data())
    def test_random_suts(self, data):
        domains = data.draw(st.lists(st.integers(2, 4), min_size=3, max_size=7))
        strength = data.draw(st.integers(2, 3))
        assume(len(domains) >= strength)
        sut_model = SystemUnderTest(domains)
        if data.draw(st.booleans()):
            sut_model.set_constraints(data.draw(rand_CNF(sut_model, n_auxs=data.draw(st.integers(0, 3)))))
        run_kwargs = {"max_pool_size": data.draw(st.one_of(st.none(), st.integers(1, 20))),
                      "verbose": False}
        if data.draw(st.booleans()):
            # A small window, so that refinements happen during the run.
            run_kwargs.update(maxsat_timeout=5, intermediate_maxsat_timeout=2,
                              maxsat_lits_threshold=data.draw(st.integers(1, 300)))
        seed = data.draw(st.integers(0, 5))
        driver = ZEZODuvaDore(sut_model, strength, seed=seed)
        suite, _ = _quiet(driver.run, **run_kwargs)
        self.assertTrue(all(None not in test for test in suite))
        validate_test_suite(sut_model, [list(test) for test in suite], strength)
        self.assertEqual(suite, driver.pool_mngr.test_suite)
        if "maxsat_timeout" not in run_kwargs:
            again, _ = _quiet(ZEZODuvaDore(sut_model, strength, seed=seed).run, **run_kwargs)
            self.assertEqual(suite, again)


class TestSettledSuite(unittest.TestCase):

    # (model, strength, pool size, tests, SHA-256 of the suite file). At
    # strength 2 on spinv a pool of 10 stops the walk inside parameter tuples
    # whose pooled tuples the next tests then cover, so the map keeps an
    # emptied entry for the one the walk stands in (its place in the map
    # decides ties between parameter tuples).
    SETTLED = [
        ("spins", 3, 100, 142, "a2f8928ca0caaf91081b5132cb1ee9ce05ff3d928c620e957a99fc94ac88eddd"),
        ("spinv", 2, 10, 203, "0c223f4dff5c49271b7e6960afb5f28ddec53294ec45149c33eda8eeaea8ddc8"),
    ]

    def test_small_pool_gives_the_suite_it_always_gave(self):
        """The earlier variant stays as it was settled: with a small pool, on
        shipped models, the command writes the very suite it wrote then (any
        change to how it builds tests shows here, also one that still gives a
        valid suite)."""
        for model, strength, pool, n_tests, digest in self.SETTLED:
            with self.subTest(model=model, strength=strength, pool=pool):
                self.assertEqual(self._suite(model, strength, pool), (n_tests, digest))

    def _suite(self, model, strength, pool):
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp) / "suite.csv"
            res = subprocess.run(
                [sys.executable, "-m", "orvane.cli", "VUDEV-its",
                 str(ROOT / "benchmarks" / "models" / f"{model}.acts"), "-t", str(strength),
                 "--impl", "orig", "--max-pool-size", str(pool), "--seed", "1",
                 "--out-file", str(out), "--skip-validation"],
                cwd=ROOT, capture_output=True, text=True, timeout=300)
            self.assertEqual(res.returncode, 0, res.stderr)
            suite = out.read_bytes()
        return suite.count(b"\n") - 1, hashlib.sha256(suite).hexdigest()


class TestPartialTest(unittest.TestCase):

    def test_fix_remove_and_enumerate(self):
        self.assertTrue(TestCase(0).is_complete())
        tc = TestCase(3)
        self.assertEqual((tc.test_case, len(tc), tc.get_unfixed_params()),
                         ([None] * 3, 0, [0, 1, 2]))
        self.assertFalse(tc.is_complete() or tc.has_changed())
        tc.fix_tuple([(2, 1), (0, 0)])
        self.assertEqual(tc.param_fix_order, [0, 2])
        self.assertEqual(tc.pv_list, [(0, 0), (2, 1)])
        self.assertEqual(tc.get_unfixed_params(), [1])
        self.assertEqual(list(tc.iter_param_fix_order()), [2, 0])
        self.assertEqual(list(tc.iter_tuples(2)), [(frozenset({0, 2}), _vt((0, 0), (2, 1)))])
        self.assertEqual(list(tc.iter_tuples(0)), [(frozenset(), frozenset())])
        self.assertEqual(list(tc.iter_tuples(3)), [])
        pvs = tc.to_pv_list()
        pvs.append(PV(1, 1))
        self.assertEqual(len(tc), 2)
        tc.freeze()
        tc.fix_param(1, 2)
        self.assertTrue(tc.has_changed())
        tc.remove(1)
        tc.remove(1)  # no value any more: nothing happens
        self.assertFalse(tc.has_changed())
        tc.remove(2)
        self.assertEqual((tc.test_case, tc.param_fix_order, tc.pv_set), ([0, None, None], [0], {(0, 0)}))
        tc.fix_tuple([(1, 0), (2, 1)])
        tc.remove_tupl([(0, 5), (2, 7)])  # values are ignored
        self.assertEqual(tc.test_case, [None, 0, None])
        self.assertEqual(tc.pv_list, [PV(1, 0)])


class TestPool(unittest.TestCase):

    def _pool(self, domains=(2, 2, 3), strength=2, **kwargs):
        return PoolManager(SystemUnderTest(list(domains)), strength, 1, **kwargs)

    def test_fill_bound_and_exhaustion(self):
        pm = self._pool(max_pool_size=4)
        self.assertTrue(pm.more_tuples_to_cover())
        self.assertEqual(pm.test_suite, [])
        _, lines = _quiet(pm.fill_pool)
        self.assertEqual((pm.pool_size, lines), (4, []))
        _, lines = _quiet(pm.fill_pool)  # full: the enumeration is not read
        self.assertEqual(pm.pool_size, 4)
        # A test covering pooled and not yet drawn tuples.
        n, _ = _quiet(pm.add_test_case, _complete_test([0, 0, 0]))
        self.assertEqual((n, pm.pool_size), (1, 3))
        _, lines = _quiet(pm.fill_pool)
        self.assertEqual(pm.pool_size, 4)
        # The tuples (0,0)-(2,0) and (1,0)-(2,0) were met covered.
        pm.max_pool_size = None
        _, lines = _quiet(pm.fill_pool)
        self.assertEqual(lines, ["c [PoolManager] No more unseen tuples"])
        self.assertEqual((pm.pool_size, pm.n_covered_acc), (16 - 3, 2))
        self.assertFalse(pm.unseen_tuples)
        self.assertTrue(pm.more_tuples_to_cover())
        pm.refine_n_new_tupls = 1
        n, _ = _quiet(pm.add_test_case, _complete_test([1, 1, 1]))
        self.assertEqual((n, pm.n_covered_acc, pm.refine_n_new_tupls), (3 + 2 + 1, 0, 0))
        self.assertEqual(pm.test_suite, [(0, 0, 0), (1, 1, 1)])
        self.assertEqual(pm.test_suite_pv_dict[PV(2, 1)], {1})

    def test_pool_memory_follows_the_pooled_tuples(self):
        """Wholly covered parameter tuples leave the pool's map: it never holds
        more of them than pooled tuples and the one the walk stands in."""
        driver = ZEZODuvaDore(SystemUnderTest([2] * 12), 2)
        seen = []
        add_test_case = PoolManager.add_test_case

        def watched(pm, test_case):
            n = add_test_case(pm, test_case)
            seen.append((len(pm.param_tupls_dict), pm.pool_size))
            return n

        with unittest.mock.patch.object(PoolManager, "add_test_case", watched):
            _quiet(driver.run, max_pool_size=5, verbose=False)
        self.assertGreater(len(seen), 3)
        self.assertTrue(all(held <= pooled + 1 for held, pooled in seen), seen)
        self.assertEqual(dict(driver.pool_mngr.param_tupls_dict), {})

    def test_is_covered_and_remove(self):
        pm = self._pool(domains=(2, 2, 2))
        for values in ([0, 0, 1], [1, 0, 0], [0, 1, 0], [0, 0, 0]):
            pm._test_suite_data.append(None)
            for p, v in enumerate(values):
                pm.test_suite_pv_dict[PV(p, v)].add(len(pm._test_suite_data) - 1)
        self.assertEqual(pm.is_covered(_vt((0, 0), (1, 0))), (True, 0))
        self.assertEqual(pm.is_covered(_vt((1, 1), (2, 1))), (False, None))
        self.assertEqual(pm.is_covered(_vt((0, 1), (2, 0))), (True, 1))
        _quiet(pm.fill_pool)
        tupl = _vt((1, 1), (2, 1))
        self.assertEqual(pm.pool_size, 3)  # the (1, 1) tuple of each parameter pair
        self.assertEqual((pm._remove_tuple(tupl), pm._remove_tuple(tupl)), (1, 0))
        self.assertEqual(pm.pool_size, 2)
        self.assertEqual(pm.n_covered_acc, 9)

    def test_removal_strategies_agree(self):
        for partial in ([0, 1, None, 2], [1, 1, 1, 1]):
            removed = []
            for strategy in ("_lazy_new_test_tupls_removal", "_default_new_test_tupls_removal"):
                pm = self._pool(domains=(2, 2, 2, 3), strength=2)
                _quiet(pm.fill_pool)
                test = TestCase(4)
                test.fix_tuple([(p, v) for p, v in enumerate(partial) if v is not None])
                removed.append(sorted(getattr(pm, strategy)(test), key=sorted))
                self.assertEqual(pm.pool_size, 30 - len(removed[-1]))
            self.assertEqual(removed[0], removed[1])
            self.assertEqual(len(removed[0]), 3 if None in partial else 6)

    def test_forbidden_tuples_from_cores(self):
        pm = self._pool(domains=(2, 2, 3))
        _quiet(pm.fill_pool)
        pm.add_forbidden_tuples_from_core(frozenset({(0, 1), (2, 2)}))
        self.assertEqual((pm.num_forbidden, pm.pool_size), (1, 15))
        pm.add_forbidden_tuples_from_core(frozenset({(2, 0)}))
        self.assertEqual((pm.num_forbidden, pm.pool_size), (5, 11))
        pm.add_forbidden_tuples_from_core(frozenset({(0, 1), (1, 0), (2, 1)}))  # no pooled superset
        pm.add_forbidden_tuples([_vt((0, 0), (1, 0))] * 2)
        self.assertEqual((pm.num_forbidden, pm.pool_size), (6, 10))
        with self.assertRaisesRegex(ValueError, "the constraints allow no test"):
            pm.add_forbidden_tuples_from_core(frozenset())

    def test_seed_tuple_choice(self):
        pm = self._pool(domains=(2, 2, 3, 3))
        _quiet(pm.fill_pool)
        self.assertEqual(pm.greatest_domain_param_tupl(), frozenset({2, 3}))
        self.assertEqual(pm.greatest_domain_param_tupl(allowed_params={0, 1, 2}), frozenset({0, 2}))
        self.assertIsNone(pm.greatest_domain_param_tupl(allowed_params={0}))
        pooled = pm.param_tupls_dict[frozenset({0, 1})]
        self.assertIn(pm.first_valid_tuple({0, 1}), pooled)
        self.assertEqual(pm.first_valid_tuple({0, 1}, {_vt((0, 0)), _vt((1, 0))}), _vt((0, 1), (1, 1)))
        self.assertIsNone(pm.first_valid_tuple({0, 1}, {_vt((0, 0)), _vt((0, 1))}))
        for tupl in list(pooled):
            pm._remove_tuple(tupl)
        self.assertIsNone(pm.greatest_domain_param_tupl(allowed_params={0, 1}))

    def test_best_pairs(self):
        pm = self._pool(domains=(2, 2, 3))
        _quiet(pm.fill_pool)
        test = TestCase(3)
        test.fix_param(0, 0)
        counts = collections.defaultdict(int)
        best, count, counts = pm.get_best_pv(test, [PV(0, 0)], counts)
        self.assertEqual((best, count), ([(1, 0), (1, 1), (2, 0), (2, 1), (2, 2)], 1))
        best, count, _ = pm.get_best_pv(test, [PV(0, 0)], collections.defaultdict(int),
                                        {_vt((2, 0)), _vt((0, 0), (1, 1))})
        self.assertEqual(best, [(1, 0), (2, 1), (2, 2)])
        test.fix_param(1, 1)
        for p in (1,):
            for v in (0, 1):
                counts.pop(PV(p, v))
        best, count, _ = pm.get_best_pv(test, [PV(1, 1)], counts)
        self.assertEqual((best, count), ([(2, 0), (2, 1), (2, 2)], 2))
        # Nothing left to complete: at strength 1 the fixed pairs are whole tuples.
        pm1 = self._pool(domains=(2, 2), strength=1)
        _quiet(pm1.fill_pool)
        self.assertEqual(pm1.get_best_pv(test, [PV(0, 0)], collections.defaultdict(int))[:2],
                         (None, 0))

    def test_bad_settings_are_refused(self):
        for kwargs, message in (({"strength": 0}, "Strength"), ({"strength": 4}, "Strength"),
                                ({"max_pool_size": 0}, "pool size"),
                                ({"maxsat_lits_threshold": 0}, "window size"),
                                ({"maxsat_lits_threshold": -3, "maxsat_timeout": 5}, "window size")):
            with self.subTest(**kwargs), self.assertRaisesRegex(ValueError, message):
                self._pool(**{"strength": 2, **kwargs})

    def test_suite_copy_waits_for_a_change_in_progress(self):
        pm = self._pool()
        pm._test_suite_data.append(_complete_test([0, 0, 0]))
        copies = []
        with pm._suite_lock:
            reader = threading.Thread(target=lambda: copies.append(pm.test_suite))
            reader.start()
            reader.join(0.2)
            self.assertTrue(reader.is_alive())
            pm._test_suite_data.append(_complete_test([1, 1, 1]))
        reader.join(5)
        self.assertEqual(copies, [[(0, 0, 0), (1, 1, 1)]])


class TestWindow(unittest.TestCase):

    def _pool(self, domains=(2, 2, 2), **kwargs):
        return PoolManager(SystemUnderTest(list(domains)), 2, 1, maxsat_timeout=5, **kwargs)

    def test_window_follows_tests(self):
        pm = self._pool(maxsat_lits_threshold=10 ** 9)
        _quiet(pm.fill_pool)
        _, lines = _quiet(pm.add_test_case, _complete_test([0, 0, 0]))
        self.assertEqual(lines, ["c [REFINE] Expanded sliding window. Size: 1"])
        _quiet(pm.add_test_case, _complete_test([0, 0, 0]))  # covers nothing new
        self.assertEqual([len(entry) for entry in pm.window_pool], [3, 0])
        _quiet(pm.add_test_case, _complete_test([1, 1, 0]))
        self.assertEqual(pm.window_n_tupls, 6)
        groups = dict(pm._iter_window_tupls_dict())
        self.assertEqual(groups[frozenset({0, 1})], [_vt((0, 0), (1, 0)), _vt((0, 1), (1, 1))])
        self.assertEqual(sorted(pm._iter_window_tupls(), key=sorted),
                         sorted((t for ts in groups.values() for t in ts), key=sorted))
        pm._shrink_window()
        self.assertEqual((pm.window_index, pm.window_n_tupls, len(pm.window_pool)), (1, 3, 2))
        # 2 * 2 tests * 3 tuples = 12: full at 12, not at 13.
        pm.maxsat_lits_threshold = 13
        self.assertFalse(pm.is_window_full())
        pm.maxsat_lits_threshold = 12
        self.assertTrue(pm.is_window_full())

    def test_fill_records_tuples_of_window_tests(self):
        pm = self._pool(domains=(2, 2, 2, 2), max_pool_size=1, maxsat_lits_threshold=10 ** 9)
        _quiet(pm.fill_pool)
        for values in ([0, 0, 0, 0], [1, 1, 1, 1]):
            _quiet(pm.add_test_case, _complete_test(values))
        pm._shrink_window()
        pm.max_pool_size = None
        _quiet(pm.fill_pool)
        # Tuples first covered by test 1 go to its entry; those of test 0 are final.
        self.assertEqual(len(pm.window_pool), 1)
        self.assertEqual(len(pm.window_pool[0]), 6)
        self.assertEqual(pm.n_covered_acc, 5 + 6)

    def _refine_lines(self, pm, **kwargs):
        return _quiet(pm.refine, **kwargs)[1]

    def test_refine_without_maxsat(self):
        pm = self._pool()
        lines = self._refine_lines(pm)
        self.assertEqual(lines[0], "c [REFINE] Starting refine process with 0 tuples and 0 tests")
        self.assertEqual(lines[2:], ["c [REFINE] Empty window. Skipping..."])
        # One test: the lower bound equals the window; it shrinks without a solver.
        _quiet(pm.fill_pool)
        _quiet(pm.add_test_case, _complete_test([0, 0, 0]))
        lines = self._refine_lines(pm)
        self.assertIn("c [REFINE] LB 1", lines)
        self.assertIn("c [REFINE] Shrink sliding window. Size: 0", lines)
        self.assertEqual((pm.window_index, pm.window_n_tupls), (1, 0))
        # Tests that record no window tuple at all: no group to fix, it shrinks.
        pm.window_pool = [{}, {}]
        lines = self._refine_lines(pm)
        self.assertIn("c [REFINE] LB 0", lines)
        self.assertIn("c [REFINE] Shrink sliding window. Size: 1", lines)
        self.assertEqual(lines[-2], "c [REFINE] Refinement END")

    def _all_tests_window(self):
        """A window of all 16 tests of four two-valued parameters."""
        pm = self._pool(domains=(2, 2, 2, 2), maxsat_lits_threshold=10 ** 9)
        _quiet(pm.fill_pool)
        for n in range(16):
            _quiet(pm.add_test_case, _complete_test([(n >> k) & 1 for k in range(4)]))
        return pm

    def test_refine_with_maxsat(self):
        pm = self._all_tests_window()
        self.assertEqual((len(pm.window_pool), pm.window_n_tupls), (16, 24))
        lines = self._refine_lines(pm)
        self.assertIn("c [REFINE] LB 4", lines)
        improved = [line for line in lines if line.startswith("c [REFINE] Improved UB")]
        self.assertEqual(len(improved), 1)
        new_size = len(pm.test_suite)
        self.assertRegex(improved[0], rf"^c \[REFINE\] Improved UB \(before: 16; now: {new_size}; "
                                      r"start index: 0\)$")
        self.assertLess(new_size, 16)
        self.assertIn("c [REFINE] Update sliding window. Current size: 16", lines)
        validate_test_suite(pm.sut_model, [list(t) for t in pm.test_suite], 2)
        self.assertEqual((pm.window_index, len(pm.window_pool), pm.window_n_tupls), (0, new_size, 24))
        self.assertEqual(sorted((t for entry in pm.window_pool for t in entry.values()), key=sorted),
                         sorted((t for _, t in pm.sut_model.iter_all_val_tuples(2)), key=sorted))
        for pv, indexes in pm.test_suite_pv_dict.items():
            self.assertEqual(indexes, {i for i, test in enumerate(pm.test_suite) if test[pv.p] == pv.v})

    def test_refine_discards_tests_that_miss_window_tuples(self):
        pm = self._all_tests_window()
        pm.sut_model.sat_model_to_ca = lambda model, num_t: [[0] * 4] * num_t
        suite = pm.test_suite
        lines = self._refine_lines(pm)
        self.assertTrue(any(line.startswith("c [REFINE] Discarded new tests: Tuple ")
                            for line in lines))
        self.assertIn("c [REFINE] Shrink sliding window. Size: 15", lines)
        self.assertEqual(pm.test_suite, suite)
        self.assertEqual((pm.window_index, pm.window_n_tupls, pm.refine_n_new_tupls), (1, 24 - 6, 0))

    def test_replace_tests(self):
        pm = self._pool(domains=(2, 2, 2))
        _quiet(pm.fill_pool)
        for values in ([0, 0, 0], [1, 1, 1], [0, 1, 1], [1, 0, 0]):
            _quiet(pm.add_test_case, _complete_test(values))
        old_window = pm.window_pool[2:]
        pm.window_pool, pm.window_index = pm.window_pool[:2], 2
        # Rows that miss a window tuple are refused before anything changes.
        with self.assertRaisesRegex(AssertionError, r"Tuple .* not covered in new tests"):
            pm.replace_tests([[0, 1, 1]], start_index=2, tupls_to_cover=old_window)
        self.assertEqual(len(pm.test_suite), 4)
        self.assertEqual(pm.test_suite_pv_dict[PV(0, 1)], {1, 3})
        pool_size = pm.pool_size
        rows = [[0, 1, 1], [1, 0, 1], [1, 1, 0], [0, 0, 0]]
        new_window, lines = _quiet(pm.replace_tests, rows, start_index=2, tupls_to_cover=old_window)
        self.assertEqual(pm.test_suite, [(0, 0, 0), (1, 1, 1)] + [tuple(row) for row in rows])
        self.assertEqual(pm.test_suite_pv_dict[PV(0, 1)], {1, 3, 4})
        self.assertEqual(pm.test_suite_pv_dict[PV(2, 1)], {1, 2, 3})
        # The pool held (p1=0, p2=1) and (p1=1, p2=0): new tests 1 and 2 took them.
        self.assertEqual(pm.refine_n_new_tupls, 2)
        self.assertEqual(pm.pool_size, pool_size - 2)
        self.assertEqual(lines, ["c Updated test suite. New size: 6 Num new covered: 2"])
        self.assertEqual([len(entry) for entry in new_window], [2, 2, 2, 0])
        recorded = [t for entry in new_window for t in entry.values()]
        self.assertEqual(len(recorded), len(set(recorded)))
        for t in (t for entry in old_window for t in entry.values()):
            first = pm.is_covered(t)[1]
            self.assertEqual(new_window[first - 2][frozenset(p for p, _ in t)], t)


class TestDriver(unittest.TestCase):

    def test_literal_maps_and_ignored_arguments(self):
        sut_model = SystemUnderTest([2, 3])
        driver = ZEZODuvaDore(sut_model, 2, 7, "extra", pool_impl="kern", start_tupl=None,
                              end_tupl=None, pv_heuristic="ipog", ws_test_suite=[[0, 0]])
        self.assertEqual(driver._pv2x, {0: [1, -1], 1: [2, 3, 4]})
        self.assertEqual(driver.pv2x(PV(1, 2)), 4)
        self.assertIsNone(driver.pool_mngr)
        suite, _ = _quiet(driver.run, refine_min_free_tests=3, complete_tests=False, verbose=False)
        self.assertEqual(sorted(suite), [(a, b) for a in range(2) for b in range(3)])

    def test_progress_lines(self):
        sut_model = _constrained_sut([2, 2, 2], [[(0, 0), (1, 1)]])
        suite, lines = _quiet(ZEZODuvaDore(sut_model, 2).run)
        self.assertEqual(lines[0], "c Finish TuplsMngr initialization")
        progress = [line for line in lines if line.startswith("o T:")]
        self.assertEqual(len(progress), len(suite))
        self.assertRegex(progress[-1], rf"^o T:{len(suite)};TCov:\d+;AccCov:11$")
        self.assertIn("c Num forbidden: 1", lines)
        _, quiet_lines = _quiet(ZEZODuvaDore(sut_model, 2).run, verbose=False)
        self.assertEqual(quiet_lines, ["c [PoolManager] No more unseen tuples"])

    def test_forbidden_seed_and_greedy_pairs(self):
        # Every value of p0 but 0 is forbidden with p1 = 0, and p2 = 1 with p0 = 0.
        sut_model = _constrained_sut([3, 2, 2], [[(0, 1), (1, 0)], [(0, 2), (1, 0)],
                                                 [(0, 0), (2, 1)]])
        driver = ZEZODuvaDore(sut_model, 2, seed=2)
        suite, _ = _quiet(driver.run, verbose=False)
        validate_test_suite(sut_model, [list(t) for t in suite], 2)
        # p1 = 0 forces p0 = 0 and so p2 = 0: (p1 = 0, p2 = 1) is learnt as well.
        self.assertEqual(driver.pool_mngr.num_forbidden, 4)

    def test_constraints_that_allow_no_test(self):
        sut_model = SystemUnderTest([2, 2, 2])
        cnf = CNF()
        cnf.add_clauses([[1, 2], [1, -2], [-1, 2], [-1, -2]])
        sut_model.set_constraints(cnf)
        driver = ZEZODuvaDore(sut_model, 2)
        self.assertEqual(_quiet(driver.run, verbose=False)[0], [])
        # Called directly, a check that fails with an empty core says why.
        driver.pool_mngr = PoolManager(sut_model, 2, 1)
        with self.assertRaisesRegex(ValueError, "the constraints allow no test"):
            driver.consistent([PV(0, 0)])


def _run_script(code, timeout=60):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=ROOT,
                          capture_output=True, text=True, timeout=timeout,
                          env=dict(os.environ, PYTHONPATH=str(ROOT)))


class TestTimeLimit(unittest.TestCase):

    def _cut_short(self, args):
        res = _run_script("""
            from orvane.alg.ca.vudev_orig import ZEZODuvaDore
            from orvane.sut import SystemUnderTest
            driver = ZEZODuvaDore(SystemUnderTest([4] * 40), 3)
            handed = lambda suite: print("handed", len(suite), "tests")
            driver.run(time_limit=0, verbose=False, **{ARGS})
            print("run returned")
        """.replace("{ARGS}", args))
        self.assertEqual(res.returncode, 0, res.stderr)
        lines = res.stdout.splitlines()
        start = lines.index("c Time limit reached. Print current test suite and exit.")
        self.assertEqual(lines[start + 1], "c T: " + ",".join(f"p{i}" for i in range(40)))
        tests = [line for line in lines[start + 2:] if line.startswith("c T: ")]
        self.assertNotIn("run returned", lines)
        return len(tests), lines[-2:]

    def test_time_limit_prints_the_suite_cut_short(self):
        _, last = self._cut_short("{}")
        self.assertEqual(last[-1], INCOMPLETE)
        n_tests, last = self._cut_short("{'on_time_limit': handed}")
        self.assertEqual(last[-2:], [f"handed {n_tests} tests", INCOMPLETE])

    def test_failed_run_disarms_the_timer(self):
        res = _run_script("""
            import time
            from orvane.alg.ca.vudev_orig import ZEZODuvaDore
            from orvane.sut import SystemUnderTest
            driver = ZEZODuvaDore(SystemUnderTest([2, 2, 2]), 2)
            def fail():
                raise RuntimeError("broken")
            driver.bot_algorithm = fail
            try:
                driver.run(time_limit=0.2, verbose=False)
            except RuntimeError:
                time.sleep(0.6)
                raise SystemExit(3)
        """)
        self.assertEqual(res.returncode, 3, res.stderr)
        self.assertNotIn("Time limit", res.stdout)
