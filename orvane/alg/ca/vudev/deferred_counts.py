"""The counts of the "exact" heuristic for one growing test over a dense
pool, with the counts of pairs of set parameters deferred.

After each fix the heuristic counts, for every pooled tuple holding the new
pair that differs from the test in one pair, that pair. When that pair's
parameter is unset the count is read at once; when it is set the count is
read only if an amendment takes the parameter back later, which a test
seldom does. Those counts are therefore settled late, with the same result:

- a parameter taken back gets, before anything else, what the fixes since
  it was fixed owe its pairs (the tuples are looked up in the pool, which
  has not changed meanwhile but for the tuples below);
- tuples about to be forbidden settle what they owe first;
- any other change of the pool, or a call this bookkeeping cannot follow,
  settles everything owed.

Each fix is identified by its time; a parameter tuple whose parameters are
all set was completed by the fix of its parameter fixed last, and owes its
counts only when that fix made a new pair among them (the heuristic counts
at the calls that follow a fix).
"""
from orvane.sut import ParamVal
from orvane.alg.ca.vudev import kern_pool_mngr as kpm

_EVERY_TUPLE, _UNSET_PAIRS = 0, 1


class DeferredCounts:
    """The bookkeeping of the test last counted, for one dense pool."""

    def __init__(self, pool, n_params):
        self._pool = pool
        self._n = n_params
        self._test = None
        self._reset()

    def _reset(self):
        self._row = [-1] * self._n
        self._fix_time = [-1] * self._n
        self._is_new = [0] * self._n
        self._time = 0
        self._owed = False

    def count(self, partial_test, row):
        """Adds to the test's counts what the heuristic counts at this call;
        `row` is the test's values with -1 for unset."""
        if partial_test is not self._test:
            self._test = partial_test
            self._reset()
        taken_back = [p for p, v in enumerate(self._row) if v >= 0 and row[p] != v]
        for p in taken_back:
            self._settle([p], [])
            self._row[p] = -1
            self._fix_time[p] = -1
            self._is_new[p] = 0
        new_params = [p for p, _ in partial_test.new_pvs]
        fixed = [p for p, v in enumerate(row) if v >= 0 and self._row[p] < 0]
        # A call right after one fix (or a seed tuple) defers; any other
        # call counts everything at once, as it comes.
        defer = bool(new_params) and sorted(new_params) == fixed
        self._time += 1
        for p in fixed:
            self._row[p] = row[p]
            self._fix_time[p] = self._time
            self._is_new[p] = int(defer)
        self._owed = self._owed or defer
        if new_params:
            self._credit(kpm.tuple_pool_exact_counts(self._pool, row, new_params,
                                                     _UNSET_PAIRS if defer else _EVERY_TUPLE))

    def before_forbidding(self, pairs):
        """Settles what the pooled tuples holding `pairs` owe."""
        if self._owed:
            self._settle([], pairs)

    def settle_all(self):
        """Settles everything owed; later fixes owe afresh."""
        if self._owed:
            self._settle([], [])
            self._is_new = [0] * self._n
            self._owed = False

    def forget(self, test_case):
        """The test is finished: nothing it is owed will be read."""
        if test_case is self._test:
            self._test = None
            self._reset()
        else:
            self.settle_all()

    def _settle(self, must_hold, pairs):
        self._credit(kpm.tuple_pool_owed_counts(self._pool, self._row, self._fix_time,
                                                self._is_new, must_hold, list(pairs)))

    def _credit(self, counts):
        coverage_dict = self._test.coverage_dict
        for p, v, count in counts:
            coverage_dict[ParamVal(p, v)] += count
