"""The native enumerators (kern_tupls) and the native test suite (kern_ts)
held against the pure SUT model and the pure TestSuite, plus the behaviour
of the native frame, the IPOG coverage map (kern_pool) and the suite's
window, index and output."""
import itertools
import os
import random
import subprocess
import sys
import unittest

import numpy as np
from hypothesis import given, example, assume, strategies as st, settings

from orvane.sut import SystemUnderTest
from orvane.sut.test_suite import TestSuite
from orvane.sut import kern_tupls as kt
from orvane.sut import kern_ts as kts
from orvane.alg.ca.ipog import kern_pool as kp

HYP_DOMAINS = st.lists(st.integers(min_value=2, max_value=10), min_size=3, max_size=20)
HYP_STRENGTH = st.integers(min_value=2, max_value=5)
HYP_DOMAINS_SIMPL = st.lists(st.integers(min_value=2, max_value=6), min_size=3, max_size=10)
HYP_STRENGTH_SIMPL = st.integers(min_value=2, max_value=5)

# No drawn example walks more value tuples than this (keeps each example
# well under a second).
MAX_VAL_TUPLES = 100_000

SUT4 = [2, 3, 2, 2]
SUT7 = [2, 3, 2, 2, 4, 5, 2]


def num_val_tuples(domains, strength):
    """Number of value tuples of the given strength (elementary symmetric sum)."""
    e = [1] + [0] * strength
    for d in domains:
        for k in range(strength, 0, -1):
            e[k] += e[k - 1] * d
    return e[strength]


def record_tuples(records):
    """uncov_tupl_items cut to the (param set, value set) pair."""
    return [info[:-1] for info in records]


def native_param_tupls(domains, strength, **kw):
    """iterParamTuples items as frozensets, in yield order."""
    return [frozenset(tupl) for tupl in kt.iterParamTuples(domains, strength, **kw)]


def sorted_desc(domains):
    """Parameters by descending domain size, ties in ascending index order."""
    return sorted(range(len(domains)), key=lambda p: -domains[p])


class TestKernIterTupls(unittest.TestCase):

    @given(HYP_DOMAINS, HYP_STRENGTH)
    @example([2, 3, 2, 2], 2)
    @example([2, 3, 2, 2], 3)
    def test_iter_param_tupls(self, params_domains, strength):
        assume(len(params_domains) >= strength)
        sut_model = SystemUnderTest(params_domains)
        param_tupls_expect = list(sut_model.iter_param_tuples(strength))
        param_tupls_real = native_param_tupls(sut_model.params_domains, strength)
        self.assertEqual(len(param_tupls_expect), len(param_tupls_real))
        self.assertEqual(set(param_tupls_expect), set(param_tupls_real))

    @given(HYP_DOMAINS, HYP_STRENGTH)
    @example([2, 3, 2, 2], 2)
    @example([2, 3, 2, 2], 3)
    @example([2, 3, 2, 2, 4, 5, 2], 4)
    def test_iter_param_tupl_argsort(self, params_domains, strength):
        assume(len(params_domains) >= strength)
        # Sorting only renames the positions the mask runs over: the sorted
        # walk is the index-order walk with position i read as the i-th
        # parameter by descending domain size, in that order.
        order = sorted_desc(params_domains)
        param_tupls_expect = [[order[i] for i in tupl] for tupl in
                              kt.iterParamTuples(params_domains, strength)]
        param_tupls_real = list(kt.iterParamTuples(params_domains, strength, argsort=True))
        self.assertEqual(param_tupls_expect, param_tupls_real)

    @given(HYP_DOMAINS, HYP_STRENGTH)
    @settings(deadline=None)
    @example([2, 3, 2, 2], 2)
    @example([2, 3, 2, 2], 3)
    @example([2, 3, 2, 2, 4, 5, 2], 4)
    def test_iter_param_tupls_lazy(self, params_domains, strength):
        assume(len(params_domains) >= strength)
        sut_model = SystemUnderTest(params_domains)
        param_tupls_expect = list(sut_model.iter_param_tuples_lazy(strength))
        param_tupls_real = native_param_tupls(sut_model.params_domains, strength)
        self.assertEqual(param_tupls_expect, param_tupls_real)

    def _check_bound(self, data, pure_kw, native_kw):
        strength = data.draw(HYP_STRENGTH)
        params_domains = data.draw(HYP_DOMAINS)
        assume(len(params_domains) >= strength)
        bound = tuple(data.draw(st.lists(
            st.integers(min_value=0, max_value=len(params_domains) - 1),
            min_size=strength, max_size=strength, unique=True)))
        argsort = False
        sut_model = SystemUnderTest(params_domains)
        param_tupls_expect = list(sut_model.iter_param_tuples_lazy(
            strength, argsort=argsort, **{pure_kw: bound}))
        param_tupls_real = native_param_tupls(sut_model.params_domains, strength,
                                              argsort=argsort, **{native_kw: bound})
        # Same range in the same order; the bound itself is included.
        self.assertEqual(param_tupls_expect, param_tupls_real)
        self.assertIn(frozenset(bound), param_tupls_real)

    @given(st.data())
    @settings(deadline=None)
    def test_iter_param_tupls_start(self, data):
        self._check_bound(data, "start", "startTupl")

    @given(st.data())
    @settings(deadline=None)
    def test_iter_param_tupls_end(self, data):
        self._check_bound(data, "end", "endTupl")

    def test_iter_param_tupls_strength_4_start_end(self):
        strength = 4
        start_tupl = (0, 2, 4, 3)
        end_tupl = (3, 2, 5, 1)
        sut_model = SystemUnderTest(list(SUT7))
        param_tupls_expect = list(sut_model.iter_param_tuples_lazy(
            strength, start=start_tupl, end=end_tupl))
        param_tupls_real = list(kt.iterParamTuples(
            sut_model.params_domains, strength, startTupl=start_tupl, endTupl=end_tupl))
        self.assertEqual(len(param_tupls_expect), len(param_tupls_real))
        self.assertEqual(param_tupls_expect, [frozenset(t) for t in param_tupls_real])
        self.assertEqual([[0, 2, 3, 4], [1, 2, 3, 4], [0, 1, 2, 5], [0, 1, 3, 5],
                          [0, 2, 3, 5], [1, 2, 3, 5]], param_tupls_real)

    # Value tuples: (domains, param_tupl, start, end, count).
    VAL_CASES = {
        2: (SUT4, (0, 1), None, None, 6),
        3: (SUT4, (0, 1, 3), None, None, 12),
        4: (SUT7, (0, 1, 3, 4), None, None, 48),
        5: (SUT7, (1, 2, 3, 4, 5), None, None, 240),
        "5_start": (SUT7, (1, 2, 3, 4, 5), (1, 0, 0, 2, 2), None, 119),
        "5_end": (SUT7, (1, 2, 3, 4, 5), None, (1, 0, 0, 2, 2), 121),
        "5_start_end": (SUT7, (1, 2, 3, 4, 5), (0, 0, 0, 2, 2), (0, 1, 1, 3, 4), 117),
    }

    def _check_val_tupls(self, case):
        domains, param_tupl, start_tupl, end_tupl, count = self.VAL_CASES[case]
        sut_model = SystemUnderTest(list(domains))
        pure_kw, native_kw = {}, {}
        if start_tupl is not None:
            pure_kw["start_tupl"] = iter(zip(param_tupl, start_tupl))
            native_kw["startTupl"] = start_tupl
        if end_tupl is not None:
            pure_kw["end_tupl"] = iter(zip(param_tupl, end_tupl))
            native_kw["endTupl"] = end_tupl
        if pure_kw:
            val_tupls_expect = list(sut_model.iter_val_tuples_lazy(param_tupl, **pure_kw))
        else:
            val_tupls_expect = list(sut_model.iter_val_tuples(param_tupl))
        val_tupls_real = list(kt.iterValTuples(param_tupl, sut_model.params_domains, **native_kw))
        self.assertEqual(count, len(val_tupls_real))
        self.assertEqual(len(val_tupls_expect), len(val_tupls_real))
        self.assertEqual(set(val_tupls_expect), {frozenset(v) for v in val_tupls_real})
        # The native walk runs the first parameter fastest, from the start on.
        first = val_tupls_real[0]
        want_first = list(zip(param_tupl, start_tupl or [0] * len(param_tupl)))
        self.assertEqual(want_first, first)
        if len(val_tupls_real) > 1:
            self.assertEqual(want_first[0][1] + 1, val_tupls_real[1][0][1])

    def test_iter_val_tupls(self):
        for case in self.VAL_CASES:
            with self.subTest(case=case):
                self._check_val_tupls(case)

    def test_val_tupls_edges(self):
        # Start equal to an explicit end: nothing; start at the natural end: one item;
        # an empty parameter tuple: one empty item.
        self.assertEqual([], list(kt.iterValTuples((1, 0), (2, 3, 2), (1, 1), (1, 1))))
        self.assertEqual([[(1, 2), (0, 1)]], list(kt.iterValTuples((1, 0), (2, 3, 2), (2, 1))))
        self.assertEqual([[]], list(kt.iterValTuples((), (2, 3, 2))))


class TestKernTestSuite(unittest.TestCase):

    # Empty-suite family: strength -> domains (parameters in index order).
    EMPTY_CASES = {2: (SUT4, 30), 3: (SUT4, 44), 4: (SUT7, 2008), 5: (SUT7, 3136)}

    def _check_without_tests(self, strength):
        domains, count = self.EMPTY_CASES[strength]
        sut_model = SystemUnderTest(list(domains))
        test_suite = kts.newTestSuite(sut_model.params_domains)
        val_tupls_expect = list(sut_model.iter_all_val_tuples(strength))
        records = list(kts.iterUncovTuples(test_suite, list(range(len(domains))), strength))
        val_tupls_real = record_tuples(records)
        self.assertEqual(count, len(val_tupls_real))
        self.assertEqual(len(val_tupls_expect), len(val_tupls_real))
        self.assertEqual(set(val_tupls_expect), set(val_tupls_real))
        self.assertEqual({-1}, {info[-1] for info in records})
        self.assertEqual(0, kts.getNumCovered(test_suite))

    def test_iter_all_tupls_without_tests(self):
        for strength in self.EMPTY_CASES:
            with self.subTest(strength=strength):
                self._check_without_tests(strength)

    def test_iter_all_tupls_without_tests_strenth_4_argsort(self):
        strength = 4
        sut_model = SystemUnderTest(list(SUT7))
        ts = TestSuite(sut_model)
        test_suite = kts.newTestSuite(sut_model.params_domains)
        tupls_expect = list(ts.iter_uncov_tupls(strength))
        tupls_real = record_tuples(kts.iterUncovTuples(test_suite, list(range(7)), strength))
        self.assertEqual(len(tupls_expect), len(tupls_real))
        self.assertEqual(set(tupls_expect), set(tupls_real))

    # With-tests family: strength -> (domains, two rows, covered count).
    WITH_TESTS_CASES = {
        2: (SUT4, [(0, 0, 1, 0), (1, 2, 0, 1)], 12),
        3: (SUT4, [(0, 0, 1, 0), (1, 2, 0, 1)], 8),
        4: (SUT7, [(0, 0, 1, 0, 3, 2, 1), (0, 2, 0, 1, 0, 0, 1)], 70),
        5: (SUT7, [(0, 0, 1, 0, 3, 2, 1), (0, 2, 0, 1, 0, 0, 1)], 42),
    }

    def _check_with_tests(self, strength):
        domains, test_cases, n_cov = self.WITH_TESTS_CASES[strength]
        sut_model = SystemUnderTest(list(domains))
        test_suite = kts.newTestSuite(sut_model.params_domains)
        cov_tupls = set()
        for test in test_cases:
            cov_tupls.update(frozenset(tupl) for tupl in
                             itertools.combinations(enumerate(test), strength))
            kts.addTestCase(test_suite, test)
        self.assertEqual(n_cov, len(cov_tupls))
        val_tupls_expect = [v for _, v in sut_model.iter_all_val_tuples(strength)]
        val_tupls_real = [v for _, v, _ in
                          kts.iterUncovTuples(test_suite, list(range(len(domains))), strength)]
        self.assertEqual(len(val_tupls_expect) - len(cov_tupls), len(val_tupls_real))
        self.assertEqual(set(val_tupls_expect) - cov_tupls, set(val_tupls_real))
        # Every covered tuple the walk passed was counted.
        self.assertEqual(len(cov_tupls), kts.getNumCovered(test_suite))

    def test_iter_all_tupls_with_tests(self):
        for strength in self.WITH_TESTS_CASES:
            with self.subTest(strength=strength):
                self._check_with_tests(strength)

    @given(HYP_DOMAINS_SIMPL, HYP_STRENGTH_SIMPL)
    @settings(deadline=10000)
    @example([2, 3, 2, 2], 2)
    @example([3, 2, 3, 2, 2], 3)
    def test_iter_all_tupls_lazy_without_tests_argsort(self, params_domains, strength):
        assume(len(params_domains) >= strength)
        assume(num_val_tuples(params_domains, strength) <= MAX_VAL_TUPLES)
        sut_model = SystemUnderTest(params_domains)
        params = list(reversed(np.argsort(sut_model.params_domains)))
        test_suite = kts.newTestSuite(sut_model.params_domains)
        val_tupls_expect = [info[:-1] for info in kts.iterUncovTuples(test_suite, params, strength)]
        val_tupls_real = [info[:-1] for info in kts.iterUncovTuplesLazy(test_suite, strength, True)]
        self.assertEqual(len(val_tupls_expect), len(val_tupls_real))
        self.assertEqual(set(val_tupls_expect), set(val_tupls_real))
        # The lazy walk visits the parameter tuples in the sorted bitmask
        # order, each one as one contiguous run.
        runs = [p for p, _ in itertools.groupby(t for t, _ in val_tupls_real)]
        order = native_param_tupls(params_domains, strength, argsort=True)
        self.assertEqual(order, runs)

    @given(HYP_DOMAINS_SIMPL, HYP_STRENGTH_SIMPL, st.integers(1, 10))
    @settings(deadline=10000)
    @example([2, 3, 2, 2], 2, 3)
    @example([2, 2, 2], 3, 1)
    @example([2, 2, 2], 2, 4)
    def test_iter_all_tupls_lazy_without_tests_argsort_chunks(self, params_domains, strength,
                                                              chunk_size):
        assume(len(params_domains) >= strength)
        assume(num_val_tuples(params_domains, strength) <= MAX_VAL_TUPLES)
        sut_model = SystemUnderTest(params_domains)
        params = list(reversed(np.argsort(sut_model.params_domains)))
        test_suite = kts.newTestSuite(sut_model.params_domains)
        val_tupls_expect = [info[:-1] for info in kts.iterUncovTuples(test_suite, params, strength)]
        start_tupl = [[-1], [-1]]
        val_tupls_real = []
        # Chunk sizes depend on the order the frozenset lists a boundary's
        # pairs in, so only the union is held here (see TestKernChunks).
        n_bounds = 0
        for end_tupl in kt.iterChunkTuples(params_domains, strength, chunk_size):
            end_tupl_list = list(zip(*end_tupl))
            chunk = [info[:-1] for info in
                     kts.iterUncovTuplesLazy(test_suite, strength, True, start_tupl, end_tupl_list)]
            val_tupls_real.extend(chunk)
            start_tupl = end_tupl_list
            n_bounds += 1
        val_tupls_real.extend(info[:-1] for info in
                              kts.iterUncovTuplesLazy(test_suite, strength, True, start_tupl,
                                                      [[-1], [-1]]))
        self.assertEqual(len(val_tupls_expect), len(val_tupls_real))
        self.assertEqual(set(val_tupls_expect), set(val_tupls_real))
        # A boundary comes exactly when the space holds more than chunk_size tuples.
        self.assertEqual(len(val_tupls_expect) > chunk_size, n_bounds > 0)

    # Bounded family: name -> (start bound, end bound, count); SUT7, strength 5.
    BOUNDED_CASES = {
        "start": (((1, 2, 4, 5, 6), (1, 1, 2, 2, 0)), None, 736),
        "end": (None, ((1, 2, 4, 5, 6), (1, 1, 2, 2, 0)), 2400),
        "start_end": (((0, 2, 4, 5, 6), (1, 1, 2, 2, 0)), ((2, 3, 4, 5, 6), (1, 1, 2, 3, 1)), 896),
    }

    def _check_bounded(self, case):
        start, end, count = self.BOUNDED_CASES[case]
        sut_model = SystemUnderTest(list(SUT7))
        test_suite = kts.newTestSuite(sut_model.params_domains)
        pure_kw, native_kw = {}, {}
        if start is not None:
            pure_kw["start_tupl"] = frozenset(zip(*start))
            native_kw["startTupl"] = tuple(start)
        if end is not None:
            pure_kw["end_tupl"] = frozenset(zip(*end))
            native_kw["endTupl"] = tuple(end)
        val_tupls_expect = list(sut_model.iter_all_val_tuples_lazy(5, **pure_kw))
        val_tupls_real = [info[:-1] for info in kts.iterUncovTuplesLazy(test_suite, 5, **native_kw)]
        self.assertEqual(count, len(val_tupls_real))
        self.assertEqual(len(val_tupls_expect), len(val_tupls_real))
        self.assertEqual(set(val_tupls_expect), set(val_tupls_real))
        vals = {v for _, v in val_tupls_real}
        if start is not None:
            self.assertIn(frozenset(zip(*start)), vals)
        if end is not None:
            self.assertNotIn(frozenset(zip(*end)), vals)

    def test_iter_all_tupls_without_tests_strength_5_bounded(self):
        for case in self.BOUNDED_CASES:
            with self.subTest(case=case):
                self._check_bounded(case)


def enumeration_bound(boundary, domains):
    """A chunk boundary as a bound listing its parameters in enumeration order."""
    order = sorted_desc(domains)
    pairs = sorted(boundary, key=lambda pv: order.index(pv[0]))
    return [[p for p, _ in pairs], [v for _, v in pairs]]


class TestKernChunks(unittest.TestCase):
    """Chunk boundaries against the order of the sorted lazy walk."""

    def _chunks(self, domains, strength, chunk_size, to_bound):
        suite = kts.newTestSuite(domains)
        bounds = [to_bound(b) for b in kt.iterChunkTuples(domains, strength, chunk_size)]
        starts = [[[-1], [-1]]] + bounds
        ends = bounds + [[[-1], [-1]]]
        return [[info[:-1] for info in kts.iterUncovTuplesLazy(suite, strength, True, s, e)]
                for s, e in zip(starts, ends)]

    def test_worked_examples(self):
        cases = [
            # domains, strength, chunk size, boundaries, chunk lengths
            ([2, 3, 2], 2, 4, [{(0, 1), (1, 1)}, {(1, 1), (2, 1)}], [4, 6, 6]),
            ([2, 2, 2], 2, 3, [{(0, 1), (1, 1)}, {(0, 1), (2, 1)}, {(1, 1), (2, 1)}], [3, 4, 4, 1]),
            ([2, 3, 2, 2], 2, 3, [{(1, 0), (0, 1)}, {(1, 0), (2, 1)}, {(0, 1), (2, 1)},
                                  {(1, 0), (3, 1)}, {(0, 1), (3, 1)}, {(2, 1), (3, 1)}],
             [3, 6, 6, 4, 6, 4, 1]),
            ([2, 2, 2], 3, 1, [{(0, 1), (1, 0), (2, 0)}], [1, 7]),
            ([2, 2, 2], 2, 4, [{(0, 0), (2, 0)}], [4, 8]),
            ([2, 2, 2], 3, 8, [], [8]),
            ([2, 2], 1, 0, [{(0, 0)}, {(1, 0)}], [0, 2, 2]),
        ]
        for domains, strength, chunk_size, bounds, lengths in cases:
            with self.subTest(domains=domains, strength=strength, chunk_size=chunk_size):
                self.assertEqual(bounds, [set(b) for b in
                                          kt.iterChunkTuples(domains, strength, chunk_size)])
                chunks = self._chunks(domains, strength, chunk_size,
                                      lambda b: enumeration_bound(b, domains))
                self.assertEqual(lengths, [len(c) for c in chunks])

    @given(HYP_DOMAINS_SIMPL, HYP_STRENGTH_SIMPL, st.integers(0, 40))
    @settings(deadline=None)
    def test_chunks_tile_the_sorted_walk_in_order(self, domains, strength, chunk_size):
        assume(len(domains) >= strength)
        assume(num_val_tuples(domains, strength) <= MAX_VAL_TUPLES // 4)
        suite = kts.newTestSuite(domains)
        whole = [info[:-1] for info in kts.iterUncovTuplesLazy(suite, strength, True)]
        chunks = self._chunks(domains, strength, chunk_size, lambda b: enumeration_bound(b, domains))
        self.assertEqual(whole, [t for c in chunks for t in c])
        if len(chunks) > 1:
            self.assertEqual(chunk_size, len(chunks[0]))
            for c in chunks[1:-1]:
                self.assertGreaterEqual(len(c), chunk_size)
        params_of = [{p for p, _ in b} for b in kt.iterChunkTuples(domains, strength, chunk_size)]
        self.assertEqual(len(params_of), len({frozenset(p) for p in params_of}))

    def test_open_bound_takes_the_explicit_bounds_order(self):
        # One parameter tuple holds both ends of each chunk; whatever order
        # the boundary lists its parameters in, the two chunks are complementary.
        domains = [2, 3, 2]
        everything = {frozenset(v) for v in kt.iterValTuples((0, 1, 2), domains)}
        boundary = [(0, 1), (1, 2), (2, 0)]
        for perm in itertools.permutations(boundary):
            with self.subTest(order=perm):
                bound = [[p for p, _ in perm], [v for _, v in perm]]
                suite = kts.newTestSuite(domains)
                first, second = ([v for _, v, _ in kts.iterUncovTuplesLazy(suite, 3, True, s, e)]
                                 for s, e in (([[-1], [-1]], bound), (bound, [[-1], [-1]])))
                self.assertEqual(len(everything), len(first) + len(second))
                self.assertEqual(everything, set(first) | set(second))
                self.assertEqual(frozenset(perm), second[0])

    def test_start_and_end_in_one_parameter_tuple_align_by_parameter(self):
        # The start's values are read by parameter, so a start listed in
        # another order than the end selects the same value tuple.
        suite = kts.newTestSuite([3, 3])
        end = [[1, 0], [2, 2]]
        for start in ([[0, 1], [1, 0]], [[1, 0], [0, 1]]):
            with self.subTest(start=start):
                got = [sorted(v) for _, v, _ in kts.iterUncovTuplesLazy(suite, 2, False, start, end)]
                self.assertEqual([(0, 1), (1, 0)], got[0])
                self.assertEqual([(0, 2), (1, 1)], got[-1])
                self.assertEqual(5, len(got))


class TestKernTsSuite(unittest.TestCase):
    """Coverage queries, the window, the index order and native output."""

    def test_is_covered_reports_the_rarest_pairs_first_covering_test(self):
        ts = kts.newTestSuite([2, 2, 2])
        kts.addTestCase(ts, [0, 1, -1])
        kts.addTestCase(ts, [0, 1, 1])
        cases = [([(0, 0), (1, 1)], (True, 0)), ([(1, 1), (2, 1)], (True, 1)),
                 ([(2, 0)], (False, -1))]
        for tupl, want in cases:
            self.assertEqual(want, kts.isCovered(ts, tupl))
        ts = kts.newTestSuite([2, 2])
        kts.addTestCase(ts, [0, -1])
        kts.addTestCase(ts, [0, 1])
        kts.fixParam(ts, 1, 1, 0)
        self.assertEqual((True, 1), kts.isCovered(ts, [(1, 1), (0, 0)]))
        self.assertEqual((True, 0), kts.isCovered(ts, [(0, 0), (1, 1)]))
        kts.fixParam(ts, 1, 0, 0)  # already set: no change
        self.assertEqual([[0, 1], [0, 1]], kts.getTestSuite(ts))

    def test_replace_tests_rebuilds_the_index(self):
        ts = kts.newTestSuite([2, 3])
        for row in ([0, 0], [1, 1], [0, 2]):
            kts.addTestCase(ts, row)
        kts.replaceTests(ts, [[1, 2]], 1)
        self.assertEqual([[0, 0], [1, 2]], kts.getTestSuite(ts))
        self.assertEqual((False, -1), kts.isCovered(ts, [(1, 1)]))
        self.assertEqual((True, 1), kts.isCovered(ts, [(0, 1), (1, 2)]))
        kts.replaceTests(ts, [], 0)
        self.assertEqual(0, kts.testSuiteSize(ts))
        self.assertEqual((False, -1), kts.isCovered(ts, [(0, 0)]))

    def test_window_decides_what_is_counted(self):
        # (window active, window start) -> items handed out, items with index 0, count
        for active, start, n_items, n_window in [(False, 0, 9, 0), (True, 0, 12, 3), (True, 1, 9, 0)]:
            with self.subTest(active=active, start=start):
                ts = kts.newTestSuite([2, 2, 2], active)
                kts.addTestCase(ts, [0, 0, 0])
                kts.setWindowStart(ts, start)
                items = list(kts.iterUncovTuples(ts, [0, 1, 2], 2))
                self.assertEqual(n_items, len(items))
                self.assertEqual(n_window, sum(1 for i in items if i[2] == 0))
                self.assertEqual(3, kts.getNumCovered(ts))
                self.assertEqual(0, kts.getNumCovered(ts))

    def test_window_item_counted_once_the_consumer_moves_on(self):
        ts = kts.newTestSuite([2, 2], True)
        kts.addTestCase(ts, [0, 0])
        it = kts.iterUncovTuples(ts, [0, 1], 2)
        self.assertEqual(0, next(it)[2])
        self.assertEqual(0, kts.getNumCovered(ts))
        next(it)
        self.assertEqual(1, kts.getNumCovered(ts))

    def test_walks_see_tests_added_between_steps(self):
        ts = kts.newTestSuite([2, 2, 2])
        it = kts.iterUncovTuplesLazy(ts, 2)
        first = next(it)
        self.assertEqual({(0, 0), (1, 0)}, first[1])
        kts.addTestCase(ts, [1, 0, 0])
        rest = [sorted(v) for _, v, _ in it]
        self.assertNotIn([(0, 1), (1, 0)], rest)
        self.assertNotIn([(0, 1), (2, 0)], rest)
        self.assertNotIn([(1, 0), (2, 0)], rest)
        self.assertEqual(8, len(rest))

    def test_lexicographic_and_bitmask_orders(self):
        ts = kts.newTestSuite([2, 2, 2, 2])
        lex = [p for p, _ in itertools.groupby(sorted(t) for t, _, _ in kts.iterUncovTuples(ts, [3, 1, 0, 2], 2))]
        self.assertEqual([[1, 3], [0, 3], [2, 3], [0, 1], [1, 2], [0, 2]], lex)
        first = [sorted(v) for _, v, _ in itertools.islice(kts.iterUncovTuples(ts, [3, 1, 0, 2], 2), 2)]
        self.assertEqual([[(1, 0), (3, 0)], [(1, 0), (3, 1)]], first)
        ts = kts.newTestSuite([2, 3, 2, 4])
        masks = [p for p, _ in itertools.groupby(frozenset(t) for t, _, _ in kts.iterUncovTuplesLazy(ts, 2, True))]
        self.assertEqual([{3, 1}, {3, 0}, {1, 0}, {3, 2}, {1, 2}, {0, 2}], masks)
        self.assertEqual([], list(kts.iterUncovTuples(ts, [0, 1], 0)))

    def test_candidate_tests(self):
        ts = kts.newTestSuite([2, 3, 2])
        kts.addTestCase(ts, [0, -1, 1])
        kts.addTestCase(ts, [1, 2, 1])
        self.assertEqual([(0, [0, -1, 1], False)], list(kts.iterCandidateTests(ts, [(0, 0), (1, 2)])))
        it = kts.iterCandidateTests(ts, [(0, 0), (2, 1)])
        self.assertEqual((0, [0, -1, 1], True), next(it))
        kts.addTestCase(ts, [0, 0, 1])
        self.assertEqual([], list(it))
        # Tests replaced away between steps are not visited.
        it = kts.iterCandidateTests(ts, [(2, 1)])
        next(it)
        kts.replaceTests(ts, [], 1)
        self.assertEqual([], list(it))

    def test_iterator_keeps_the_suite_alive_and_stays_ended(self):
        ts = kts.newTestSuite([2, 2])
        it = kts.iterUncovTuplesLazy(ts, 2)
        del ts
        self.assertEqual(4, len(list(it)))
        self.assertEqual([], list(it))

    def test_native_output_bypasses_sys_stdout(self):
        code = (
            "import io, sys\n"
            "from orvane.sut import kern_ts as kts\n"
            "from orvane.alg.ca.ipog import kern_pool as kp\n"
            "sys.stdout = io.StringIO()\n"
            "ts = kts.newTestSuite([2, 3])\n"
            "kts.addTestCase(ts, [0, -1]); kts.addTestCase(ts, [1, 2])\n"
            "kts.showTestSuite(ts)\n"
            "h = kp.newTuplesPool([2, 2], 2, [0], 1)\n"
            "kp.removeTuples(h, [0, -1], 1)\n"
            "kp.printCovMap(h)\n"
            "h = kp.newTuplesPool([2, 2, 2], 3, [0, 1], 2)\n"
            "kp.removeTuples(h, [0, 1, -1], 1)\n"
            "kp.printCovMap(h)\n"
        )
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        out = subprocess.run([sys.executable, "-c", code], cwd=root, capture_output=True,
                             text=True, check=True).stdout
        self.assertEqual("@[2, 3]\n@[@[0, -1], @[1, 2]]\n@[@[1, 0, 1, 1]]\n"
                         "@[@[1, 1, 1, 0, 1, 1, 1, 1]]\n", out)


class TestKernPool(unittest.TestCase):
    """The IPOG coverage map."""

    def test_worked_example(self):
        h = kp.newTuplesPool([2, 3, 2, 2], 3, [0, 1, 2], 3)
        self.assertEqual(32, kp.numTuples(h))
        row = [1, 2, -1, -1]
        self.assertEqual(1, kp.checkCoverage(h, row, 1))
        self.assertEqual(1, kp.removeTuples(h, row, 1))
        self.assertEqual(0, kp.removeTuples(h, row, 1))
        self.assertEqual(1, kp.numCovered(h))
        self.assertEqual([1, 0], kp.selectBestValue(h, row, [0, 1]))
        items = list(kp.iterTuples(h))
        self.assertEqual(31, len(items))
        self.assertNotIn(([0, 1, 3], [1, 2, 1]), items)
        self.assertEqual(([0, 1, 3], [0, 0, 0]), items[0])
        self.assertEqual([[0, 1, 3], [0, 2, 3], [1, 2, 3]],
                         [p for p, _ in itertools.groupby(p for p, _ in items)])

    def test_against_a_python_model(self):
        # Random rows (some values unset) until every tuple is covered; each
        # query is checked against sets, so sub-tuples emptied on the way
        # must drop out of every count.  The cases reach sub-tuples of one to
        # three parameters, and values of p from 2 to 9 (all read at once up
        # to 8, one by one above).
        cases = [
            ([3, 2, 4, 2, 3], 3, [4, 0, 2, 1], 3),
            ([2, 3, 2, 9, 2, 3], 4, [5, 1, 0, 4, 2], 3),
            ([3, 8, 2, 2], 2, [2, 0, 3], 1),
            ([2, 3, 2, 2, 2, 3], 5, [0, 1, 2, 3, 5], 4),
        ]
        for domains, strength, prev, p in cases:
            with self.subTest(strength=strength, p_domain=domains[p]):
                self._check_against_sets(domains, strength, prev, p)

    def _check_against_sets(self, domains, strength, prev, p):
        h = kp.newTuplesPool(domains, strength, prev, p)
        subs = [[prev[i] for i in sorted(pos)] for pos in
                (frozenset(t) for t in kt.iterParamTuples([1] * len(prev), strength - 1))]
        uncovered = {(tuple(s), vs) for s in subs
                     for vs in itertools.product(*[range(domains[q]) for q in s + [p]])}
        self.assertEqual(len(uncovered), kp.numTuples(h))
        rng = random.Random(0)
        candidates = list(range(domains[p]))[::-1]
        while uncovered:
            row = [rng.choice([-1] + list(range(d))) if rng.random() < 0.2 else rng.randrange(d)
                   for d in domains]
            val = rng.randrange(domains[p])
            hits = {(tuple(s), tuple(row[q] for q in s) + (val,)) for s in subs
                    if all(row[q] != -1 for q in s)}
            best = [len({(s, vs[:-1] + (v,)) for s, vs in hits} & uncovered) for v in candidates]
            self.assertEqual(best, kp.selectBestValue(h, row, candidates))
            self.assertEqual(len(hits & uncovered), kp.checkCoverage(h, row, val))
            self.assertEqual(len(hits & uncovered), kp.removeTuples(h, row, val))
            uncovered -= hits
            self.assertEqual(uncovered, {(tuple(ps[:-1]), tuple(vs)) for ps, vs in kp.iterTuples(h)})
            self.assertEqual(kp.numTuples(h) - len(uncovered), kp.numCovered(h))
            self.assertEqual(not uncovered, kp.isEmpty(h))

    def test_counts_past_255_sub_tuples(self):
        # 24 earlier parameters at strength 3: 276 sub-tuples, each of which
        # adds to the count of every value of p (of 2, and of 8, which fills
        # every byte of a read). Queries must agree with checkCoverage while
        # random rows remove tuples.
        for p_dom in (2, 8):
            with self.subTest(p_domain=p_dom):
                h = kp.newTuplesPool([2] * 24 + [p_dom], 3, list(range(24)), 24)
                values = list(range(p_dom))
                zeros = [0] * 24 + [-1]
                self.assertEqual([276] * p_dom, kp.selectBestValue(h, zeros, values))
                rng = random.Random(p_dom)
                for _ in range(30):
                    row = [rng.choice((-1, 0, 0, 1)) for _ in range(24)] + [-1]
                    kp.removeTuples(h, row, rng.randrange(p_dom))
                    for query in (zeros, row):
                        self.assertEqual([kp.checkCoverage(h, query, v) for v in values],
                                         kp.selectBestValue(h, query, values))

    def test_strength_one_and_caller_order(self):
        h = kp.newTuplesPool([3, 2], 1, [], 0)
        kp.removeTuples(h, [-1, -1], 2)
        self.assertEqual([1, 0, 1], kp.selectBestValue(h, [-1, 1], [0, 2, 1]))
        for v in (0, 1):
            kp.removeTuples(h, [-1, -1], v)
        self.assertTrue(kp.isEmpty(h))
        self.assertEqual([], list(kp.iterTuples(h)))
        h = kp.newTuplesPool([2, 2, 2], 3, [2, 0], 1)
        self.assertEqual({(2, 0, 1)}, {tuple(ps) for ps, _ in kp.iterTuples(h)})

    def test_iteration_follows_the_live_map(self):
        h = kp.newTuplesPool([2, 2], 2, [0], 1)
        it = kp.iterTuples(h)
        self.assertEqual(([0, 1], [0, 0]), next(it))
        kp.removeTuples(h, [0, -1], 1)
        kp.removeTuples(h, [1, -1], 0)
        self.assertEqual([([0, 1], [1, 1])], list(it))


class TestKernFrame(unittest.TestCase):
    """The argument protocol and the error classes shared by the modules."""

    def test_argument_protocol_messages(self):
        ts = kts.newTestSuite([2, 2])
        cases = [
            (lambda: kt.iterValTuples(), "iterValTuples() takes exactly 4 arguments (0 given)"),
            (lambda: kts.fixParam(ts, 0, 0, 0, indx=0), "fixParam() takes exactly 4 arguments (5 given)"),
            (lambda: kts.getTestSuite(start=0), "getTestSuite() missing 1 required positional argument: this"),
            (lambda: kts.getTestSuite(ts, this=ts), "getTestSuite() got multiple values for argument this"),
            (lambda: kts.getTestSuite(ts, begin=0), "getTestSuite() got an unexpected keyword argument begin"),
            (lambda: kt.iterValTuples(frozenset([0]), [2]), "Cannot convert python object to seq[int]"),
            (lambda: kt.iterValTuples(["0"], [2]), "Cannot convert python object to int"),
            (lambda: kts.isCovered(ts, [(0, 0, 0)]), "Cannot convert python object to (int, int)"),
            (lambda: kts.isCovered(ts, {(0, 0)}), "Cannot convert python object to seq[(int, int)]"),
            (lambda: kts.replaceTests(ts, [0], 0), "Cannot convert python object to seq[seq[int]]"),
            (lambda: kts.iterUncovTuplesLazy(ts, 2, False, [[-1]]), "Cannot convert python object to (seq[int], seq[int])"),
            (lambda: kts.addTestCase(object(), [0, 0]), "Cannot convert python object to TestSuite"),
            (lambda: kp.numTuples(1), "Cannot convert python object to TuplesPool"),
        ]
        for call, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertEqual(message, str(cm.exception))

    def test_keywords_and_any_truth_value_are_accepted(self):
        self.assertEqual([[0], [1]], list(kt.iterParamTuples(strength=1, paramsDomains=(2, 2))))
        self.assertEqual(2, len(list(kt.iterParamTuples([2, 2], 1, argsort="yes"))))
        self.assertEqual([[1], [0]], list(kt.iterParamTuples([2, 3], 1, [1])))
        self.assertEqual([[0, 1]], list(kt.iterParamTuples([2, 2], np.int64(2))))

    def test_module_members(self):
        # Functions in table order, then the iterator types, then the errors.
        errors = ["KernError", "KernRangeError", "KernKeyError", "KernHandleError",
                  "KernOverflowError", "KernMemoryError", "KernRuntimeError"]
        members = {
            kt: ["iterParamTuples", "iterValTuples", "iterChunkTuples"],
            kts: ["newTestSuite", "addTestCase", "fixParam", "replaceTests", "isCovered",
                  "shrinkWindow", "setWindowStart", "deactivateWindow", "getTestSuite",
                  "getNumCovered", "testSuiteSize", "showTestSuite", "get",
                  "iterUncovTuples", "iterUncovTuplesLazy", "iterCandidateTests"],
            kp: ["newTuplesPool", "selectBestValue", "numCovered", "numTuples", "isEmpty",
                 "removeTuples", "checkCoverage", "printCovMap", "iterTuples"],
        }
        for module, names in members.items():
            with self.subTest(module=module.__name__):
                self.assertEqual(names + errors, [n for n in vars(module) if not n.startswith("__")])
                self.assertEqual("", module.__doc__)
                for name in names:
                    member = getattr(module, name)
                    if name.startswith("iter"):
                        self.assertIsInstance(member, type)
                        self.assertEqual(name, member.__name__)
                    else:
                        self.assertIsNone(member.__doc__)

    def test_conversion_copes_with_items_that_change_the_list(self):
        class Shrinking:
            def __init__(self, items):
                self.items = items

            def __index__(self):
                self.items.clear()
                return 1

        row = [0, 1]
        row.append(Shrinking(row))
        ts = kts.newTestSuite([2, 2, 2])
        kts.addTestCase(ts, row)
        self.assertEqual([[0, 1, 1]], kts.getTestSuite(ts))
        pairs = [(0, 0)]
        pairs.append([1, Shrinking(pairs)])
        self.assertEqual((True, 0), kts.isCovered(ts, pairs))

    def test_native_errors_are_module_subclasses(self):
        ts = kts.newTestSuite([2, 2])
        for module, call in [(kts, lambda: kts.get(ts, 0)),
                             (kt, lambda: kt.iterParamTuples([2, 2], 3)),
                             (kp, lambda: kp.newTuplesPool([2, 2], 2, [1], 1))]:
            with self.subTest(module=module.__name__):
                with self.assertRaises(module.KernError) as cm:
                    call()
                self.assertIsNot(type(cm.exception), module.KernError)
                self.assertTrue(issubclass(module.KernError, Exception))
                self.assertTrue(str(cm.exception).startswith("Unexpected error encountered: "))
        self.assertIsNot(kts.KernError, kt.KernError)


if __name__ == "__main__":
    unittest.main()
