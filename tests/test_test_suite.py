import itertools
import unittest

from orvane.sut import SystemUnderTest, ParamVal
from orvane.sut.test_suite import KernTestSuite, TestSuite


def param_sets_in_order(items):
    """The parameter sets of a walk's items, each listed once, in walk order."""
    seen = []
    for item in items:
        if item[0] not in seen:
            seen.append(item[0])
    return seen


class TestKernTestSuite(unittest.TestCase):

    def test_new_suite_is_empty(self):
        ts = KernTestSuite(SystemUnderTest([2, 3]))
        self.assertEqual((len(ts), ts.size(), ts.test_suite(), list(ts), ts.num_covered),
                         (0, 0, [], [], 0))
        self.assertEqual(ts.is_covered([(0, 1), (1, 2)]), (False, -1))

    def test_rows_round_trip_with_unset_values(self):
        ts = KernTestSuite(SystemUnderTest([2, 3, 2]))
        ts.add_test([1, None, 0])
        ts.add_test((0, 2, 1))
        self.assertEqual(ts.test_suite(), [(1, -1, 0), (0, 2, 1)])
        self.assertEqual(ts.test_suite(start=1), [(0, 2, 1)])
        self.assertEqual(ts.test_suite(start=2), [])
        self.assertEqual(list(ts), [(1, -1, 0), (0, 2, 1)])
        # Iteration works on the rows present when it started.
        it = iter(ts)
        self.assertEqual(next(it), (1, -1, 0))
        ts.add_test([1, 1, 1])
        self.assertEqual(list(it), [(0, 2, 1)])

    def test_is_covered_and_fix_param(self):
        ts = KernTestSuite(SystemUnderTest([2, 3, 2]))
        ts.add_test([0, None, 1])
        self.assertEqual(ts.is_covered({ParamVal(0, 0), ParamVal(1, 2)}), (False, -1))
        ts.fix_param(1, 2, 0)
        self.assertEqual(ts.is_covered(frozenset({ParamVal(0, 0), ParamVal(1, 2)})), (True, 0))
        ts.fix_param(1, 0, 0)  # already set: no change
        self.assertEqual(ts.test_suite(), [(0, 2, 1)])
        self.assertEqual(ts.is_covered([(1, 0)]), (False, -1))

    def test_replace_tests(self):
        ts = KernTestSuite(SystemUnderTest([2, 3]))
        for test in ([0, 0], [1, 1], [0, 2]):
            ts.add_test(test)
        ts.replace_tests([[1, 2]], 1)
        self.assertEqual(ts.test_suite(), [(0, 0), (1, 2)])
        self.assertEqual(ts.is_covered([(0, 1), (1, 1)]), (False, -1))
        self.assertEqual(ts.is_covered([(0, 1), (1, 2)]), (True, 1))
        with self.assertRaises(TypeError):
            ts.replace_tests([[1, None]], 2)

    def test_unbounded_walk_order_and_count(self):
        # Parameters by descending domain size, ties higher index first: 2, 1, 3, 0.
        sut_model = SystemUnderTest([2, 3, 3, 2])
        ts = KernTestSuite(sut_model)
        items = list(ts.iter_uncov_tupls(2))
        self.assertEqual(param_sets_in_order(items),
                         [frozenset(s) for s in ((2, 1), (2, 3), (2, 0), (1, 3), (1, 0), (3, 0))])
        self.assertEqual(len(items), sut_model.total_num_tupls(2))
        # Within a parameter tuple the first listed parameter changes fastest.
        self.assertEqual([sorted(item[1]) for item in items[:4]],
                         [[(1, 0), (2, 0)], [(1, 0), (2, 1)], [(1, 0), (2, 2)], [(1, 1), (2, 0)]])
        self.assertTrue(all(item[2] == -1 for item in items))

    def test_bounded_walk_order(self):
        # Bounded walks order the parameters 1, 2, 0, 3 (ties lower index
        # first) and take parameter tuples in bitmask order; the end value
        # tuple is excluded.
        ts = KernTestSuite(SystemUnderTest([2, 3, 3, 2]))
        items = list(ts.iter_uncov_tupls(2, end_tupl=[(0, 1), (3, 1)]))
        self.assertEqual(param_sets_in_order(items),
                         [frozenset(s) for s in ((1, 2), (1, 0), (2, 0), (1, 3), (2, 3), (0, 3))])
        self.assertEqual([sorted(item[1]) for item in items if item[0] == {0, 3}],
                         [[(0, 0), (3, 0)], [(0, 1), (3, 0)], [(0, 0), (3, 1)]])
        # Two ranges sharing a bound tile the whole walk.
        bound = [(2, 1), (0, 1)]
        whole = list(ts.iter_uncov_tupls(2, start_tupl=[(1, 0), (2, 0)]))
        self.assertEqual(len(whole), 37)
        self.assertEqual(list(ts.iter_uncov_tupls(2, end_tupl=bound))
                         + list(ts.iter_uncov_tupls(2, start_tupl=bound)), whole)

    def test_bad_bound_fails_at_first_item(self):
        ts = KernTestSuite(SystemUnderTest([2, 2, 2]))
        for bound in ([], [(0, 0, 0), (1, 0, 0)], [(0, 0), (1, 0, 1)]):
            with self.subTest(bound=bound):
                walk = ts.iter_uncov_tupls(2, start_tupl=bound)
                with self.assertRaises(ValueError):
                    next(walk)

    def test_window_decides_what_is_yielded(self):
        sut_model = SystemUnderTest([2, 2, 2])
        ts = KernTestSuite(sut_model, activate_window=True)
        ts.add_test([0, 0, 0])
        items = list(ts.iter_uncov_tupls(2))
        self.assertEqual(len(items), 12)
        self.assertEqual(sorted(i[2] for i in items), [-1] * 9 + [0] * 3)
        self.assertEqual(ts.num_covered, 3)
        self.assertEqual(ts.num_covered, 0)
        ts.deactivate_window()
        items = list(ts.iter_uncov_tupls(2))
        self.assertEqual((len(items), {i[2] for i in items}, ts.num_covered), (9, {-1}, 3))

    def test_warm_start_tests_stay_before_the_window(self):
        ts = KernTestSuite(SystemUnderTest([2, 2, 2]), activate_window=True)
        for test in ([0, 0, 0], [1, 1, 1], [0, 1, 0]):
            ts.add_test(test, warmstart=True)
        ts.add_test([1, 0, 0])
        items = list(ts.iter_uncov_tupls(2))
        # Only the window test's tuples that no warm-start test covers are
        # yielded with its index.
        self.assertEqual(sorted(sorted(i[1]) for i in items if i[2] != -1),
                         [[(0, 1), (1, 0)], [(0, 1), (2, 0)]])
        self.assertEqual({i[2] for i in items}, {-1, 3})
        ts.set_window_start(4)
        self.assertEqual({i[2] for i in ts.iter_uncov_tupls(2)}, {-1})

    def test_walk_sees_tests_added_while_suspended(self):
        ts = KernTestSuite(SystemUnderTest([2, 2, 2]))
        walk = ts.iter_uncov_tupls(2)
        first = next(walk)
        ts.add_test([1, 1, 1])
        rest = list(walk)
        self.assertEqual(first[1], frozenset({(1, 0), (2, 0)}))
        self.assertEqual(len(rest), 12 - 1 - 3)
        self.assertNotIn(frozenset({(1, 1), (2, 1)}), [i[1] for i in rest])

    def test_iter_candidate_tests(self):
        ts = KernTestSuite(SystemUnderTest([2, 3, 3]))
        ts.add_test([1, None, 2])
        ts.add_test([0, None, 2])
        ts.add_test([1, 0, 0])
        items = list(ts.iter_candidate_tests({(0, 1), (1, 0)}))
        self.assertEqual(items, [(0, [(0, 1), (2, 2)], False), (2, [(0, 1), (1, 0), (2, 0)], True)])


class TestPureTestSuite(unittest.TestCase):

    def test_empty_suite(self):
        sut_model = SystemUnderTest([2, 3, 2])
        ts = TestSuite(sut_model, activate_window=True)
        self.assertFalse(ts.is_covered(frozenset({(0, 0), (1, 0)})))
        self.assertEqual(len(list(ts.iter_uncov_tupls(2))), sut_model.total_num_tupls(2))
        self.assertEqual((len(ts), ts.size(), ts.num_covered, ts.n_covered_param_tupl((0, 1))),
                         (0, 0, 0, 0))

    def test_is_covered(self):
        ts = TestSuite(SystemUnderTest([2, 3, 2]))
        ts.add_test([0, 1, 1])
        ts.add_test([1, None, 0])
        cases = [
            ({ParamVal(0, 0), ParamVal(2, 1)}, True),
            ({(0, 0), (2, 1)}, True),
            ({(0, 0), (2, 0)}, False),
            ({(0, 1), (1, 2)}, False),   # (1, 2) occurs in no test
            ({(0, 1), (1, 0)}, False),   # None at parameter 1 covers nothing
            ({(0, 1), (2, 0)}, True),
        ]
        for tupl, expected in cases:
            with self.subTest(tupl=tupl):
                self.assertIs(ts.is_covered(frozenset(tupl)), expected)
        with self.assertRaises(TypeError):
            ts.is_covered([(0, 0), (2, 1)])

    def test_walk_counts_covered_tuples_over_its_life(self):
        sut_model = SystemUnderTest([2, 2, 2])
        ts = TestSuite(sut_model)
        for test in itertools.product(range(2), repeat=3):
            ts.add_test(list(test))
        self.assertEqual(list(ts.iter_uncov_tupls(2)), [])
        self.assertEqual(ts.num_covered, 12)
        self.assertEqual(list(ts.iter_uncov_tupls(2)), [])
        self.assertEqual(ts.num_covered, 24)

    def test_walk_yields_uncovered_pairs(self):
        ts = TestSuite(SystemUnderTest([2, 2, 2]))
        ts.add_test([0, 0, 0])
        items = list(ts.iter_uncov_tupls(2))
        self.assertEqual(len(items), 9)
        self.assertTrue(all(not ts.is_covered(val_tupl) for _, val_tupl in items))
        self.assertEqual({frozenset(p for p, _ in val_tupl) == param_tupl
                          for param_tupl, val_tupl in items}, {True})
        self.assertEqual(ts.num_covered, 3)

    def test_stored_tests_and_slices(self):
        ts = TestSuite(SystemUnderTest([2, 3, 3]))
        for test in ([0, 1, 2], [0, 1, 0], [1, None, 0]):
            ts.add_test(test)
        self.assertEqual(ts.test_suite(), [(0, 1, 2), (0, 1, 0), (1, None, 0)])
        self.assertEqual(ts.test_suite(5), [])
        self.assertEqual(ts.test_suite(-1), [(1, None, 0)])
        self.assertEqual(ts.n_covered_param_tupl((0, 1)), 2)
        self.assertEqual(ts.n_covered_param_tupl((0, 2)), 3)
        self.assertEqual(ts.n_covered_param_tupl((1,)), 2)

    def test_unhashable_value_stores_nothing(self):
        ts = TestSuite(SystemUnderTest([2, 3]))
        with self.assertRaises(TypeError):
            ts.add_test([0, [1]])
        self.assertEqual((len(ts), ts.test_suite()), (0, []))


if __name__ == "__main__":
    unittest.main()
