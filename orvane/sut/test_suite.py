"""Test-suite containers that track which value tuples their tests cover.

`TestSuite` is pure Python; `KernTestSuite` keeps its whole state in a native
`kern_ts` suite and adds a window of tests that may still be replaced.
"""

import collections

from orvane.sut.sut import SystemUnderTest
from orvane.sut import kern_ts


class TestSuite:
    """A test suite over plain lists, sets and an inverted index, without a window."""

    __test__ = False  # not a pytest class, whatever its name says

    def __init__(self, sut_model: SystemUnderTest, activate_window=False):
        # `activate_window` only mirrors KernTestSuite's signature.
        self.sut_model = sut_model
        self._test_suite = []
        self._test_suite_set = []
        self._test_suite_indxs = collections.defaultdict(set)
        self._num_covered = 0

    def __iter__(self):
        for test in self._test_suite:
            yield test

    def __len__(self):
        return len(self._test_suite)

    def test_suite(self, start=0):
        return [tuple(test) for test in self._test_suite[start:]]

    @property
    def num_covered(self):
        return self._num_covered

    def size(self):
        return len(self._test_suite)

    def add_test(self, test):
        # The pair set is built first, so a value that cannot be hashed fails
        # before anything is stored.
        test_case_set = {(p, v) for p, v in enumerate(test)}
        indx = len(self._test_suite)
        self._test_suite.append(test)
        for pv in test_case_set:
            self._test_suite_indxs[pv].add(indx)
        self._test_suite_set.append(test_case_set)

    def iter_uncov_tupls(self, strength, start_tupl=None, end_tupl=None):
        """Yields (param_tupl, val_tupl) for every value tuple no test covers.

        Covered tuples are counted in `num_covered`. Constraints are not
        consulted.
        """
        if start_tupl is None and end_tupl is None:
            source = self.sut_model.iter_all_val_tuples(strength, argsort=True)
        else:
            source = self.sut_model.iter_all_val_tuples_lazy(
                strength, argsort=True, start_tupl=start_tupl, end_tupl=end_tupl)
        for param_tupl, val_tupl in source:
            if self.is_covered(val_tupl):
                self._num_covered += 1
            else:
                yield param_tupl, val_tupl

    def is_covered(self, tupl):
        """Whether some test holds every pair of `tupl` (a set of pairs)."""
        for indx in self._get_best_indxs(tupl):
            if tupl <= self._test_suite_set[indx]:
                return True
        return False

    def n_covered_param_tupl(self, param_tupl):
        """Number of distinct value combinations the tests show on `param_tupl`."""
        params = list(param_tupl)
        diff_tupls = {tuple(test[p] for p in params) for test in self._test_suite}
        return len(diff_tupls)

    def _get_best_indxs(self, tupl):
        """Index set of the tuple's rarest pair that occurs at all, else []."""
        best_cost = float("inf")
        best_pv = None
        for pv in tupl:
            indxs_size = len(self._test_suite_indxs[pv])
            if 0 < indxs_size < best_cost:
                best_cost = indxs_size
                best_pv = pv
        if best_pv is None:
            return []
        return self._test_suite_indxs[best_pv]


def _bound_to_native(bound):
    """A tuple bound as the native (parameters, values) pair; None is open."""
    if bound is None:
        return [-1], [-1]
    pairs = [(p, v) for p, v in bound]
    params, values = zip(*pairs)
    return params, values


class KernTestSuite:
    """A test suite kept in a native `kern_ts` suite, with a test window.

    While the window is active, tests before the window start are fixed and
    tests from it on may still be replaced. An uncovered-tuple walk decides
    each tuple by the covering test the native index reports: a fixed one
    makes it count as covered, a window one makes it yielded with that
    test's index.
    """

    def __init__(self, sut_model: SystemUnderTest, activate_window=False):
        self.sut_model = sut_model
        self._kern_ts = kern_ts.newTestSuite(sut_model.params_domains, activate_window)

    def __iter__(self):
        for row in kern_ts.getTestSuite(self._kern_ts, start=0):
            yield tuple(row)

    def __len__(self):
        return kern_ts.testSuiteSize(self._kern_ts)

    def test_suite(self, start=0):
        return [tuple(row) for row in kern_ts.getTestSuite(self._kern_ts, start=start)]

    @property
    def num_covered(self):
        """Covered tuples counted since the previous read; reading resets it."""
        return kern_ts.getNumCovered(self._kern_ts)

    def size(self):
        return kern_ts.testSuiteSize(self._kern_ts)

    def deactivate_window(self):
        kern_ts.deactivateWindow(self._kern_ts)

    def add_test(self, test, warmstart=False):
        row = [-1 if v is None else v for v in test]
        kern_ts.addTestCase(self._kern_ts, row)
        if warmstart:
            self.shrink_window()

    def replace_tests(self, tests, start_index):
        kern_ts.replaceTests(self._kern_ts, tests, start_index)

    def iter_uncov_tupls(self, strength, start_tupl=None, end_tupl=None):
        """Yields (param set, pair set, window test index or -1) per uncovered tuple.

        Without bounds the parameters go by descending domain size (ties:
        higher index first) and parameter tuples in lexicographic order; with a
        bound the native side orders them (ties: lower index first) and walks
        the range from `start_tupl` (included) to `end_tupl` (excluded).
        """
        if start_tupl is None and end_tupl is None:
            params = self.sut_model.get_sorted_params(ascending=False)
            yield from kern_ts.iterUncovTuples(self._kern_ts, params, strength)
        else:
            start = _bound_to_native(start_tupl)
            end = _bound_to_native(end_tupl)
            yield from kern_ts.iterUncovTuplesLazy(self._kern_ts, strength, True, start, end)

    def is_covered(self, tupl):
        """(covered, index of the covering test the native index reports, or -1)."""
        return kern_ts.isCovered(self._kern_ts, list(tupl))

    def shrink_window(self):
        kern_ts.shrinkWindow(self._kern_ts)

    def set_window_start(self, window_start):
        kern_ts.setWindowStart(self._kern_ts, window_start)

    def iter_candidate_tests(self, tupl):
        """Yields (test index, the test's set (p, v) pairs, already covers tupl)."""
        for indx, raw_test, is_covered in kern_ts.iterCandidateTests(self._kern_ts, list(tupl)):
            pairs = [(p, v) for p, v in enumerate(raw_test) if v != -1]
            yield indx, pairs, is_covered

    def fix_param(self, p, v, indx):
        kern_ts.fixParam(self._kern_ts, p, v, indx)

    def get(self, indx):
        """Row `indx` of the suite, -1 for unset values."""
        return kern_ts.get(self._kern_ts, indx)
