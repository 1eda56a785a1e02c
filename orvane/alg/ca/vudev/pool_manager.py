"""Pools of uncovered tuples for VUDEV-its.

`PoolManager` keeps the pool in Python sets over its own `KernTestSuite`
(warm-start tests, a window of recent tests that MaxSAT may refine);
`KernPoolManager` and `KernPoolManagerNaive` wrap the native pool managers.
"""
import collections
import itertools
import math
import random
import time

from zelkor.free_memory import available_memory
from zelkor.maxsat_output import STATUS_OPTIMUM, STATUS_UNSATISFIABLE
from zelkor.solvers.sat import Glucose41

from orvane.enc.ca.maxsat import encode_maxsat_limited_tupls_ccx
from orvane.enc.linear import LinearMaxSat
from orvane.sut.test_suite import KernTestSuite, _bound_to_native
from orvane.sut import ParamVal, SystemUnderTest
from orvane.alg.ca.vudev.utils import print_mem, sink, nCr
from orvane.alg.ca.vudev.test_case import TestCase
from orvane.alg.ca.vudev.refine_attempts import RefineAttempts
from orvane.alg.ca.vudev.window_bound import largest_window_bound, window_bound_line
from orvane.alg.ca.vudev.window_repair import shrink_by_repair
from orvane.alg.ca.vudev.deferred_counts import DeferredCounts
from orvane.alg.ca.vudev import kern_pool_mngr as kpm
from orvane.alg.ca.vudev import kern_pool_mngr_naive as kpmn

_NO_PAIRS = frozenset()


class WindowNotCoveredError(AssertionError):
    """Replacement tests that leave a tuple of the window uncovered."""


def _check_pool_args(max_pool_size, maxsat_lits_threshold, refine_min_free_tests,
                     max_pool_bytes=None):
    """Settings under which a pool could never fill or a window never drain."""
    if max_pool_size is not None and max_pool_size < 1:
        raise ValueError(f"max_pool_size must be at least 1 (or None for no bound), "
                         f"got {max_pool_size!r}")
    if max_pool_bytes is not None and max_pool_bytes < 1:
        raise ValueError(f"max_pool_bytes must be positive (or None for no bound), "
                         f"got {max_pool_bytes!r}")
    if maxsat_lits_threshold is not None and maxsat_lits_threshold <= 0:
        raise ValueError(f"maxsat_lits_threshold must be positive, got {maxsat_lits_threshold!r}")
    if refine_min_free_tests < 1:
        raise ValueError(f"refine_min_free_tests must be at least 1, got {refine_min_free_tests!r}")


# Statuses of one native fill step, and the walk's tuples per step: a long
# fill comes back often enough to report and to let a time limit strike.
_FILL_BOUND, _FILL_DONE, _FILL_WINDOW, _FILL_PAUSED = range(4)
_FILL_STEP = 1 << 20
_PROGRESS_EVERY = 10.0


class _FillProgress:
    """Progress lines of one long fill: the first after _PROGRESS_EVERY
    seconds, then one each _PROGRESS_EVERY seconds."""

    def __init__(self, mngr):
        self.mngr = mngr
        self.start = time.monotonic()
        self.next = self.start + _PROGRESS_EVERY

    def step(self):
        now = time.monotonic()
        if now < self.next:
            return
        self.next = now + _PROGRESS_EVERY
        mngr = self.mngr
        pooled, _, walked, _, pool_bytes, _ = kpm.tuple_pool_stats(mngr._pool)
        of_all = "" if mngr._n_param_tupls is None else f" of {mngr._n_param_tupls}"
        mngr.print(f"c [PoolManager] Filling the pool: {pooled} tuples pooled, {walked}{of_all} "
                   f"parameter tuples walked, {pool_bytes / 2 ** 20:.0f} MiB, "
                   f"{now - self.start:.0f} s", flush=True)


# Bytes of one pooled parameter tuple besides its bits: its entry (16),
# its key (2 per parameter), its place in the list of each of its
# parameters (4 each) and its share of the hash (4 per slot, 1.4 to 2.9
# slots).
def _param_tupl_bytes(strength):
    return 16 + 6 * strength + 12


def pool_bytes_estimate(sut_model, strength):
    """(value tuples, bytes) of a `PoolManager` pool holding every value
    tuple of `strength` of the SUT at once."""
    n_tupls = sut_model.total_num_tupls(strength)
    n_param_tupls = math.comb(sut_model.n_params, strength)
    return n_tupls, n_param_tupls * _param_tupl_bytes(strength) + n_tupls // 8


def dense_pool_bytes(sut_model, strength):
    """Bytes of a `PoolManager` pool holding the whole tuple space of
    `strength` in its dense form (one word per parameter tuple), or None
    when the space is beyond that form."""
    need = kpm.dense_pool_bytes(sut_model.params_domains, strength)
    return None if need < 0 else need


def whole_space_bytes(sut_model, strength):
    """(value tuples, bytes) of a `PoolManager` pool that holds every value
    tuple of `strength` at once, in the smaller of its two forms."""
    n_tupls, need = pool_bytes_estimate(sut_model, strength)
    dense = dense_pool_bytes(sut_model, strength)
    return n_tupls, need if dense is None else min(need, dense)


def kern_whole_space_bytes(sut_model, strength):
    """(value tuples, bytes) of a `KernPoolManager` pool that holds every
    value tuple of `strength` at once: a byte per tuple, and per parameter
    tuple its entry, its share of the slots (at most four of 4 B) and at
    most 32 B of heap block around its map."""
    n_tupls = sut_model.total_num_tupls(strength)
    n_param_tupls = math.comb(sut_model.n_params, strength)
    return n_tupls, n_param_tupls * (kpm.pool_entry_bytes(strength) + 48) + n_tupls


def _use_dense_pool(sut_model, strength, ranged, max_pool_size, max_pool_bytes):
    """Whether the pool holds the whole space at once in its dense form: a
    run over the whole space without a bound in tuples, whose space fits
    the byte bound (or, without one, the memory available: the memory free,
    or what a control group's memory limit leaves when that is less)."""
    if ranged or max_pool_size is not None or strength < 1:
        return False
    need = dense_pool_bytes(sut_model, strength)
    if need is None:
        return False
    room = available_memory() if max_pool_bytes is None else max_pool_bytes
    return need <= room


def _reserve_whole_space(pool, sut_model, strength):
    """Room for every parameter tuple at once, when it fits easily: an
    unbounded first fill then copies no array to grow it."""
    _, need = pool_bytes_estimate(sut_model, strength)
    if need < available_memory() // 2:
        kpm.tuple_pool_reserve(pool, math.comb(sut_model.n_params, strength))


def _row(test_case):
    """A partial test's values as a native row: -1 for unset."""
    return [-1 if v is None else v for v in test_case.test_case]


def _split_core(core_vals):
    """A core's pairs sorted by parameter, as (parameters, values)."""
    params, vals = zip(*sorted(core_vals))
    return params, vals


class PoolManager:
    """The pool of uncovered tuples of one VUDEV-its run, kept in Python sets.

    Tuples are drawn lazily from the suite's uncovered-tuple walk, at most
    `max_pool_size` at a time, and indexed by parameter tuple and by pair.
    With `maxsat_timeout` given the newest tests form a window that
    `refine` may replace by fewer tests found with MaxSAT.
    """

    DEFAULT_MSAT_LITS_THRESHOLD = 7500000

    def __init__(self, sut_model: SystemUnderTest, strength, seed, start_tupl=None,
                 end_tupl=None, pv_heuristic="exact", max_pool_size=None, ws_test_suite=[],
                 maxsat_timeout=None, intermediate_maxsat_timeout=None,
                 maxsat_lits_threshold=None, refine_min_free_tests=10, verbose=True,
                 max_pool_bytes=None, max_window_bytes=None):
        _check_pool_args(max_pool_size, maxsat_lits_threshold, refine_min_free_tests,
                         max_pool_bytes)
        self.sut_model = sut_model
        self.strength = strength
        self.seed = seed
        self.pv_heuristic = pv_heuristic.lower()
        self.max_pool_size = max_pool_size
        self.max_pool_bytes = max_pool_bytes
        self.ws_test_suite = ws_test_suite
        self.maxsat_timeout = maxsat_timeout
        self.intermediate_maxsat_timeout = intermediate_maxsat_timeout
        self.refine_min_free_tests = refine_min_free_tests
        self.verbose = verbose
        self.print = print if verbose else sink
        self.print_mem = print_mem if verbose else sink
        self.refine_activated = maxsat_timeout is not None
        self.window_pool = []
        self.window_index = 0
        self.window_n_tupls = 0
        self.refine_n_new_tupls = 0
        self.maxsat_lits_threshold = (self.DEFAULT_MSAT_LITS_THRESHOLD
                                      if maxsat_lits_threshold is None else maxsat_lits_threshold)
        self._refine_attempts = RefineAttempts()
        if max_window_bytes is not None:
            self._bound_window(max_window_bytes)
        self._test_suite = KernTestSuite(sut_model, activate_window=self.refine_activated)
        for test in ws_test_suite:
            self._test_suite.add_test(test, warmstart=True)
        self._test_suite_start_indx = self._test_suite.size()
        self.window_index = self._test_suite_start_indx
        self._test_suite.set_window_start(self.window_index)
        # A strength outside 0..n fails here, with nCr's ValueError.
        n_tupls_in_test = nCr(sut_model.n_params, strength)
        # The pool and the one walk that fills it live in a native object
        # over the suite: the walk reads the suite as it stands.
        ranged = start_tupl is not None or end_tupl is not None
        self._dense = _use_dense_pool(sut_model, strength, ranged, max_pool_size, max_pool_bytes)
        self._pool = kpm.newTuplePool(
            self._test_suite._kern_ts, strength, sut_model.get_sorted_params(ascending=False),
            _bound_to_native(start_tupl), _bound_to_native(end_tupl), self._dense)
        # Over a dense pool the "exact" counts of set pairs are settled late.
        self._deferred = DeferredCounts(self._pool, sut_model.n_params) if self._dense else None
        self.n_covered_acc = 0
        self.num_forbidden = 0
        self.best_domain = 0
        self.unseen_tuples = True
        self.n_tupls_in_test = n_tupls_in_test
        # Parameter tuples of the whole walk, for the progress lines.
        self._n_param_tupls = self.n_tupls_in_test if start_tupl is None and end_tupl is None \
            else None
        if max_pool_size is None and max_pool_bytes is None and not ranged and not self._dense:
            _reserve_whole_space(self._pool, sut_model, strength)
        self._new_test_tupls_removal_func = self._lazy_new_test_tupls_removal
        heuristics = {"exact": self.get_best_pv_exact, "approx": self.get_best_pv_approx,
                      "ipog": self.get_best_pv_ipog}
        self.get_best_pv = heuristics[self.pv_heuristic]
        self.params = sut_model.get_sorted_params(ascending=False)
        self.rng = random.Random(seed)

    def _bound_window(self, max_window_bytes):
        """Lowers the window bound, when it must, so that the window and its
        MaxSAT formula fit in `max_window_bytes` (no formula passes twice
        the bound, nor the size of a window of the whole space)."""
        if max_window_bytes < 1:
            raise ValueError(f"max_window_bytes must be positive (or None for no bound), "
                             f"got {max_window_bytes!r}")
        n_space = self.sut_model.total_num_tupls(self.strength)
        bound = largest_window_bound(self.strength, n_space, self.maxsat_lits_threshold,
                                     max_window_bytes, RefineAttempts.MAX_SOLVE_ESTIMATE)
        if bound == self.maxsat_lits_threshold:
            return
        self.maxsat_lits_threshold = bound
        self._refine_attempts = RefineAttempts(
            min(RefineAttempts.MAX_SOLVE_ESTIMATE, 2 * self.maxsat_lits_threshold))
        self.print(window_bound_line(bound, max_window_bytes), flush=True)

    @property
    def test_suite(self):
        return [list(row) for row in self._test_suite.test_suite(start=self._test_suite_start_indx)]

    @property
    def test_suite_size(self):
        return self._test_suite.size() - self._test_suite_start_indx

    def _check_tupls_removal_func_switch(self):
        if self.n_tupls_in_test > self._num_param_tupls():
            self.print("c Using lazy tuples removal method")
            self._new_test_tupls_removal_func = self._lazy_new_test_tupls_removal
        else:
            self.print("c Using default tuples removal method")
            self._new_test_tupls_removal_func = self._default_new_test_tupls_removal

    def more_tuples_to_cover(self):
        """True exactly while some tuple is neither covered nor known forbidden.

        An empty pool is refilled first: the rest of the walk may hold only
        tuples that tests have covered meanwhile.
        """
        if self.pool_size == 0 and self.unseen_tuples:
            self.fill_pool()
        return self.pool_size != 0 or self.unseen_tuples

    def fill_pool(self):
        if not self.unseen_tuples:
            return
        self._pool_changes()
        bound = -1 if self.max_pool_size is None else self.max_pool_size
        max_bytes = -1 if self.max_pool_bytes is None else self.max_pool_bytes
        progress = _FillProgress(self)
        while True:
            status, item = kpm.tuple_pool_fill(self._pool, bound, max_bytes, _FILL_STEP)
            if status == _FILL_BOUND:
                return
            if status == _FILL_WINDOW:
                param_tupl, val_tupl, w_indx = item
                self._add_tupl_to_window(param_tupl, val_tupl, w_indx - self.window_index)
                self.refine_while_window_full()
            elif status == _FILL_PAUSED:
                progress.step()
            else:
                break
        self.print("c [PoolManager] No more unseen tuples", flush=True)
        self.unseen_tuples = False

    def add_test_case(self, test_case):
        """Takes a finished test; returns the tuples newly counted as covered.

        A test without any fixed value is not stored (it would only become
        an arbitrary extra test); the counts gathered since the previous
        test are returned all the same.
        """
        n = 0
        if len(test_case) > 0:
            covered = self._take_test(test_case, want_covered=self.refine_activated)
            in_window = self.refine_activated and not isinstance(covered, int)
            if in_window:
                n = len(covered)
                self._add_test_to_window(covered)
            else:
                n = covered
            test_case.freeze()
            self._test_suite.add_test(test_case.test_case)
            if self.refine_activated and not in_window:
                self._fix_window_and_test(n)
        n += self.n_covered_acc + self._test_suite.num_covered
        self.n_covered_acc = 0
        n += self.refine_n_new_tupls
        self.refine_n_new_tupls = 0
        return n

    # -- window of recent tests -------------------------------------------

    def _add_test_to_window(self, covered_tuples):
        self.window_pool.append({})
        test_index = len(self.window_pool) - 1
        for param_tupl, tupl in covered_tuples:
            self._add_tupl_to_window(param_tupl, tupl, test_index=test_index)
        self.print("c [REFINE] Expanded sliding window. Size:", len(self.window_pool), flush=True)

    def _window_room(self):
        """The most tuples a new test may bring into the window: a test
        with more would fill it on its own, and the refinements would then
        only fix the window's tests one by one up to it, as a window cannot
        hold fewer tests than one."""
        return -(-self.maxsat_lits_threshold // max(self.strength, 1)) - 1

    def _fix_window_and_test(self, n_tupls):
        """A new test whose tuples alone fill the window: the window's
        tests and the new one become fixed, without its tuples ever being
        listed."""
        self.print(f"c [REFINE] The new test's {n_tupls} tuples alone fill the window: "
                   f"its tests are fixed", flush=True)
        self.window_pool.append({})
        while self.window_pool:
            self._shrink_window()
        self.print("c [REFINE] Shrink sliding window. Size:", len(self.window_pool), flush=True)

    def _add_tupl_to_window(self, param_tupl, tupl, test_index):
        self.window_pool[test_index][param_tupl] = tupl
        self.window_n_tupls += 1

    def is_window_full(self):
        return self.strength * len(self.window_pool) * self.window_n_tupls >= \
            self.maxsat_lits_threshold

    def refine_while_window_full(self):
        # Each refinement of a non-empty window shortens it, and an empty one
        # is never full: the threshold is positive.
        while self.is_window_full():
            self.refine()

    def refine(self, ignore_intermediate_timeout=False):
        """One MaxSAT attempt to replace the window by fewer tests.

        On failure (nothing to gain, no model in time) the oldest window
        test becomes fixed instead; every call on a non-empty window leaves
        it shorter.
        """
        ub = len(self.window_pool)
        self.print(f"c [REFINE] Starting refine process with {self.window_n_tupls} tuples "
                   f"and {ub} tests", flush=True)
        self.print_mem()
        if ub == 0:
            self.print("c [REFINE] Empty window. Skipping...", flush=True)
            return
        if ub <= self.refine_min_free_tests and not ignore_intermediate_timeout:
            self._shrink_and_report()
            return
        best_tupls = max((tupls for _, tupls in self._iter_window_tupls_dict()),
                         key=len, default=[])
        lower_bound = len(best_tupls)
        self.print("c [REFINE] LB", lower_bound, flush=True)
        if ub - lower_bound >= self.refine_min_free_tests or \
                (ignore_intermediate_timeout and lower_bound < ub):
            self._refine_with_maxsat(ub, best_tupls, ignore_intermediate_timeout)
        else:
            self._shrink_and_report()
        self.print("c [REFINE] Refinement END", flush=True)
        self.print_mem()

    def _refine_with_maxsat(self, ub, best_tupls, ignore_intermediate_timeout):
        final = ignore_intermediate_timeout
        if not final and self._refine_attempts.skip():
            self.print("c [REFINE] Skipping: the last attempts found no smaller window",
                       flush=True)
            self._shrink_and_report()
            return
        rows = [list(r) for r in self._test_suite.test_suite(start=self.window_index)]
        candidates = self._smaller_windows(ub, best_tupls, rows, final)
        for new_tests in candidates:
            if self._apply_refinement(ub, new_tests):
                self._refine_attempts.gained()
                return
        self._refine_attempts.gained_nothing()
        self._shrink_and_report()

    def _smaller_windows(self, ub, best_tupls, rows, final):
        """Replacements for the window's tests with fewer tests, best first:
        the MaxSAT solution over the whole window made smaller still by the
        local repair, that solution alone, the repair of the window's own
        tests.

        The repair of a MaxSAT solution has what is left of the MaxSAT time
        of the attempt; without a solution it has half that time, in the
        last refinement of the run all of it.
        """
        attempt_start = time.monotonic()
        solved, optimal = self._solve_window(ub, best_tupls, final)
        base = rows if solved is None else [[-1 if v is None else v for v in t] for t in solved]
        if optimal or len(base) <= len(best_tupls):
            # No window of the same tuples has fewer tests.
            return [] if solved is None else [solved]
        start = time.monotonic()
        if not self.maxsat_timeout:
            deadline = math.inf
        elif solved is not None:
            deadline = attempt_start + self.maxsat_timeout
        else:
            deadline = start + (1 if final else 0.5) * self.maxsat_timeout
        # An ordinary attempt ends at the first group absorbed: the window
        # is shorter then, and every new test brings another attempt.
        repaired = shrink_by_repair(self.sut_model, list(self._iter_window_tupls()), base,
                                    self.seed, deadline, max_absorbed=None if final else 1)
        if len(repaired) < len(base):
            self.print(f"c [REFINE] Local repair: {len(base)} -> {len(repaired)} tests "
                       f"({time.monotonic() - start:.1f} s)", flush=True)
        else:
            repaired = None
        return [tests for tests in (repaired, solved) if tests is not None]

    def _solve_window(self, n_tests, best_tupls, final):
        """(tests, optimal): tests from a MaxSAT solution over the whole
        window with fewer than `n_tests` tests, or None; and whether the
        solve proved that no window of its tuples has fewer tests."""
        lower_bound = len(best_tupls)
        if lower_bound >= n_tests:
            return None, False
        estimate = self.strength * n_tests * self.window_n_tupls
        if not self._refine_attempts.worth_solving(estimate, final):
            self.print("c [REFINE] Skipping MaxSAT over the whole window: one about as "
                       "large found no model in time", flush=True)
            return None, False
        solver = Glucose41(seed=self.seed)
        solver.set_incremental()
        wcnf = encode_maxsat_limited_tupls_ccx(self.sut_model, n_tests - 1,
                                               self._iter_window_tupls(),
                                               sym_enc_tupls=best_tupls, solver=solver)
        self.print("c [REFINE] Finished maxsat encoding", flush=True)
        self.print_mem()
        maxsat = LinearMaxSat(wcnf, solver=solver)
        intermediate = None if final else self.intermediate_maxsat_timeout
        opt = maxsat.solve(timeout=self.maxsat_timeout, intermediate_timeout=intermediate)
        self._refine_attempts.solved(estimate, opt is not None)
        if opt is None or opt >= n_tests - lower_bound:
            # Unsatisfiable: the window's tuples need all of its tests.
            return None, maxsat.status == STATUS_UNSATISFIABLE
        tests = self.sut_model.sat_model_to_ca(maxsat.get_model(), num_t=lower_bound + opt)
        return tests, maxsat.status == STATUS_OPTIMUM

    def _apply_refinement(self, ub, new_tests):
        """Puts `new_tests` in place of the window's tests; False (and the
        suite as it was) when they leave a window tuple uncovered."""
        new_ub = len(new_tests)
        self.print(f"c [REFINE] Improved UB (before: {ub}; now: {new_ub}; start index: "
                   f"{self.window_index})", flush=True)
        try:
            self.window_pool = self.replace_tests(new_tests, start_index=self.window_index,
                                                  tupls_to_cover=self.window_pool)
        except WindowNotCoveredError as e:
            # The suite was put back as it was: keep the window's tests.
            self.print("c [REFINE] Discarded new tests:", e, flush=True)
            return False
        self.print("c [REFINE] Update sliding window. Current size:", ub, flush=True)
        self.window_n_tupls = sum(len(record) for record in self.window_pool)
        return True

    def _shrink_and_report(self):
        self._shrink_window()
        self.print("c [REFINE] Shrink sliding window. Size:", len(self.window_pool), flush=True)

    def _iter_window_tupls_dict(self):
        # Parameter tuples in the order they were first recorded.
        param_tupls = dict.fromkeys(pt for record in self.window_pool for pt in record)
        for param_tupl in param_tupls:
            yield param_tupl, [record[param_tupl] for record in self.window_pool
                               if param_tupl in record]

    def _iter_window_tupls(self):
        for _, tupls in self._iter_window_tupls_dict():
            yield from tupls

    def _shrink_window(self):
        self.window_index += 1
        record = self.window_pool.pop(0)
        self.window_n_tupls -= len(record)
        self._test_suite.shrink_window()

    def replace_tests(self, tests, start_index, tupls_to_cover=None):
        """Puts `tests` in place of the suite's tests from `start_index` on.

        Returns one record per new test: the tuples it took out of the pool,
        and the tuples of `tupls_to_cover` it now answers for. When a tuple of
        `tupls_to_cover` is left uncovered the old tests are put back and
        AssertionError is raised; nothing else has changed then.
        """
        rows = [[-1 if v is None else v for v in test] for test in tests]
        old_rows = self._test_suite.test_suite(start=start_index)
        self._test_suite.replace_tests(rows, start_index)
        if tupls_to_cover is not None:
            for tupls_dict in tupls_to_cover:
                for val_tupl in tupls_dict.values():
                    if not self._test_suite.is_covered(val_tupl)[0]:
                        self._test_suite.replace_tests([list(r) for r in old_rows], start_index)
                        raise WindowNotCoveredError(f"Tuple {val_tupl} not covered in new tests")
        new_tupls_to_cover = [{} for _ in rows]
        for record, new_test in zip(new_tupls_to_cover, rows):
            new_test_case = TestCase(self.sut_model)
            for p, v in enumerate(new_test):
                if v != -1:
                    new_test_case.fix_param(p, v)
            covered_tupls = self._new_test_tupls_removal_func(new_test_case)
            self.refine_n_new_tupls += len(covered_tupls)
            for param_tupl, tupl in covered_tupls:
                record[param_tupl] = tupl
        self.print("c Updated test suite. New size:", self._test_suite.size(),
                   "Num new covered:", self.refine_n_new_tupls, flush=True)
        if tupls_to_cover is not None:
            for tupls_dict in tupls_to_cover:
                for param_tupl, val_tupl in tupls_dict.items():
                    _, test_indx = self._test_suite.is_covered(val_tupl)
                    if test_indx >= start_index:
                        new_tupls_to_cover[test_indx - start_index][param_tupl] = val_tupl
        return new_tupls_to_cover

    # -- removal of covered tuples ----------------------------------------
    def _default_new_test_tupls_removal(self, test_case):
        return self._lazy_new_test_tupls_removal(test_case)

    def _lazy_new_test_tupls_removal(self, test_case, most_listed=-1):
        """Takes out the pooled tuples the test covers; returns them as
        (param_tupl, val_tupl) pairs in the pool's order, or only their
        number when there are more than `most_listed` (not negative)."""
        self._pool_changes()
        return kpm.tuple_pool_remove_test(self._pool, _row(test_case), True, most_listed)

    def _take_test(self, test_case, want_covered):
        """The tuple removal of a new test: the covered-tuple list for the
        window, or only its length when nobody reads the list or the window
        has no room for it."""
        if self._deferred is not None:
            self._deferred.forget(test_case)
        if want_covered:
            return self._lazy_new_test_tupls_removal(test_case, self._window_room())
        return kpm.tuple_pool_remove_test(self._pool, _row(test_case), False)

    def _remove_tuple(self, tupl):
        self._pool_changes()
        return kpm.tuple_pool_remove(self._pool, list(tupl))

    def _pool_changes(self):
        """Before any change of the pool but a forbidden core: the deferred
        counts of the test being grown are settled."""
        if self._deferred is not None:
            self._deferred.settle_all()

    def _num_param_tupls(self):
        return kpm.tuple_pool_stats(self._pool)[1]

    # -- queries over the pool and forbidden tuples -------------------------

    @property
    def pool_size(self):
        return kpm.tuple_pool_size(self._pool)

    @property
    def param_tupls_dict(self):
        """A snapshot of the pool: param_tupl -> set of its pooled val_tupls,
        in the pool's order."""
        return {param_tupl: set(kpm.tuple_pool_tuples(self._pool, list(param_tupl)))
                for param_tupl, _ in kpm.tuple_pool_param_tupls(self._pool)}

    @property
    def pv_tupls_dict(self):
        """A snapshot of the pool: (p, v) -> set of the pooled val_tupls holding it."""
        pv_tupls = collections.defaultdict(set)
        for tupls in self.param_tupls_dict.values():
            for tupl in tupls:
                for pv in tupl:
                    pv_tupls[pv].add(tupl)
        return pv_tupls

    def _param_tupl_counts(self):
        """(param_tupl, number of its pooled tuples) in the pool's order."""
        return kpm.tuple_pool_param_tupls(self._pool)

    def greatest_domain_param_tupl(self):
        max_domain = 0
        best_param_tupl = None
        for param_tupl, param_tupl_domain in self._param_tupl_counts():
            if param_tupl_domain > max_domain:
                max_domain = param_tupl_domain
                best_param_tupl = param_tupl
            if (self.best_domain > 0 and max_domain >= self.best_domain) or \
                    max_domain == self.best_domain - 1:
                break
        self.best_domain = max_domain
        return None if max_domain == 0 else best_param_tupl

    def next_param_tupl(self):
        first = kpm.tuple_pool_first(self._pool)
        return None if first is None else first[0]

    def first_valid_tuple(self, param_tupl):
        tupls = kpm.tuple_pool_tuples(self._pool, list(param_tupl))
        return tupls[0] if tupls else None

    def pict_heuristic(self):
        """The first pooled tuple, (None, None) only when no tuple is left:
        of the oldest pooled parameter tuple, the value tuple that sorts
        first."""
        if self.pool_size == 0 and self.unseen_tuples:
            self.fill_pool()
        first = kpm.tuple_pool_first(self._pool)
        return (None, None) if first is None else first

    def get_superset_tuples(self, subset_tupl):
        pairs = list(subset_tupl)
        if not pairs:
            raise ValueError("A core needs at least one pair")
        yield from kpm.tuple_pool_supersets(self._pool, pairs)

    def add_forbidden_tuples(self, forbidden_tupls_iterator):
        num_discarded = 0
        for tupl in forbidden_tupls_iterator:
            num_discarded += self._remove_tuple(tupl)
        self.num_forbidden += num_discarded

    def add_forbidden_tuples_from_core(self, core_vals):
        pairs = list(core_vals)
        if not pairs:
            raise ValueError("A core needs at least one pair")
        if self._deferred is not None:
            self._deferred.before_forbidding(pairs)
        self.num_forbidden += kpm.tuple_pool_forbid(self._pool, pairs)

    # -- placement into existing tests ------------------------------------

    def iter_candidate_tests(self, tupl):
        # Only the tests of this run take tuples: a warm-start test with
        # open values belongs to a suite written before, which a tuple
        # placed there would never reach.
        first = self._test_suite_start_indx
        for item in self._test_suite.iter_candidate_tests(tupl):
            if item[0] >= first:
                yield item

    def fix_tupl(self, tupl, indx):
        """Writes `tupl` into test `indx` and takes it out of the pool.

        Returns False, changing nothing, when that test no longer exists or
        holds another value on a parameter of the tuple (a refinement may
        have replaced it since it was offered); True otherwise.
        """
        if not 0 <= indx < self._test_suite.size():
            return False
        row = self._test_suite.get(indx)
        if any(row[p] not in (-1, v) for p, v in tupl):
            return False
        for p, v in tupl:
            self._test_suite.fix_param(p, v, indx)
        if self._remove_tuple(tupl) == 1:
            self.n_covered_acc += 1
        if self.refine_activated and self.window_index <= indx:
            self._add_tupl_to_window(frozenset(p for p, _ in tupl), tupl, indx - self.window_index)
        return True

    # -- best parameter-value heuristics ----------------------------------

    def get_best_pv_exact(self, partial_test, not_possible_vals=set()):
        unfixed = set(partial_test.get_unfixed_params())
        if self._deferred is not None:
            self._deferred.count(partial_test, _row(partial_test))
        elif partial_test.new_pvs:
            coverage_dict = partial_test.coverage_dict
            new_params = [p for p, _ in partial_test.new_pvs]
            for p, v, count in kpm.tuple_pool_exact_counts(self._pool, _row(partial_test),
                                                           new_params):
                coverage_dict[ParamVal(p, v)] += count
        return self._best_of_counts(partial_test.coverage_dict.items(), unfixed,
                                    not_possible_vals)

    @staticmethod
    def _best_of_counts(counts, unfixed, not_possible_vals):
        """Pairs of unfixed parameters tied at the best positive count."""
        best_pvs = []
        best_count = 0
        for pv, count in counts:
            if pv in not_possible_vals or pv[0] not in unfixed:
                continue
            if count > best_count:
                best_pvs = [pv]
                best_count = count
            elif count == best_count:
                best_pvs.append(pv)
        if best_count > 0:
            return sorted(best_pvs), best_count
        return None, 0

    def _candidate_pvs(self, partial_test, not_possible_vals):
        """Every pair of an unfixed parameter that is not excluded."""
        return [pv for p in partial_test.get_unfixed_params()
                for pv in (ParamVal(p, v) for v in self.sut_model.iter_values(p))
                if pv not in not_possible_vals]

    def _is_pooled(self, tupl):
        return kpm.tuple_pool_contains(self._pool, list(tupl))

    def _pooled_supersets(self, pairs):
        return kpm.tuple_pool_supersets(self._pool, list(pairs))

    def get_best_pv_exact2(self, partial_test, not_possible_vals=set()):
        if self._deferred is not None:  # it reads the counts the exact heuristic keeps
            self._deferred.settle_all()
        pvs = self._candidate_pvs(partial_test, not_possible_vals)
        new_pvs = partial_test.new_pvs
        coverage_dict = partial_test.coverage_dict
        if len(new_pvs) == 1:
            new_pv = new_pvs[0]
            for pv in pvs if self.strength > 1 else ():  # a single pair completes no 1-tuple
                if self.strength == 2:
                    if self._is_pooled((new_pv, pv)):
                        coverage_dict[pv] += 1
                    continue
                for tupl in self._pooled_supersets((new_pv, pv)):
                    if all(q == pv or q in partial_test.pv_set for q in tupl):
                        coverage_dict[pv] += 1
        elif len(new_pvs) == self.strength:
            for partial_tupl in partial_test.iter_tuples(self.strength - 1):
                for pv in pvs:
                    if self._is_pooled(partial_tupl | {pv}):
                        coverage_dict[pv] += 1
        unfixed = {pv[0] for pv in pvs}
        return self._best_of_counts(((pv, coverage_dict[pv]) for pv in pvs), unfixed,
                                    not_possible_vals)

    def _pair_weights(self, pvs):
        return kpm.tuple_pool_pair_counts(self._pool, pvs)

    def get_best_pv_approx(self, partial_test, not_possible_vals=set()):
        pvs = self._candidate_pvs(partial_test, not_possible_vals)
        weights = self._pair_weights(pvs)
        if not pvs or sum(weights) == 0:
            return None, 0
        chosen = self.rng.choices(population=range(len(pvs)), weights=weights, k=1)[0]
        return [pvs[chosen]], weights[chosen]

    def _ipog_counts(self, partial_test, p, vals):
        """Per value of p: the pooled tuples it forms with strength - 1 set pairs."""
        return kpm.tuple_pool_ipog_counts(self._pool, _row(partial_test), p, vals)

    def get_best_pv_ipog(self, partial_test, not_possible_vals=set()):
        unfixed_params = set(partial_test.get_unfixed_params())
        for pos in range(partial_test.param_indx, len(self.params)):
            p = self.params[pos]
            if p not in unfixed_params:
                continue
            vals = [v for v in self.sut_model.iter_values(p)
                    if ParamVal(p, v) not in not_possible_vals]
            counts = self._ipog_counts(partial_test, p, vals) if vals else []
            best_cov = max(counts, default=0)
            if best_cov > 0:
                partial_test.param_indx = pos + 1
                return [ParamVal(p, v) for v, c in zip(vals, counts) if c == best_cov], best_cov
        return None, 0


def _check_kern_args(start_tupl, end_tupl, maxsat_timeout, intermediate_maxsat_timeout):
    if start_tupl is not None or end_tupl is not None:
        raise NotImplementedError("Start tupl and end tupl not implemented yet for Kern pool")
    if maxsat_timeout is not None or intermediate_maxsat_timeout is not None:
        raise NotImplementedError("Refinement not implemented yet in Kern pool")


def _unsupported(manager, operation):
    return NotImplementedError(f"{type(manager).__name__} does not support {operation}")


def _init_native_manager(manager, sut_model, pv_heuristic, new_state):
    """The fields both native-backed managers share, in their order."""
    manager.sut_model = sut_model
    manager.params = sut_model.get_sorted_params(ascending=False)
    manager._state = new_state()
    manager.get_best_pv = (manager._get_best_pv_amend if pv_heuristic.lower() == "exact"
                           else manager._get_best_pv_ipog)
    manager.prev_test_case = set()
    manager.coverage = [[]]
    manager.possible_params = []
    manager.possible_vals = []
    # Every value of every parameter, shared by the candidate lists (never changed).
    manager._domain_vals = [list(sut_model.iter_values(p)) for p in sut_model.iter_params()]


def _select_best(possible_params, possible_vals, coverage, not_possible_vals):
    """Candidate pairs tied at the best positive count, in matrix order."""
    best_pvs = None
    best_cov = 0
    for p, vals, counts in zip(possible_params, possible_vals, coverage):
        for v, cov in zip(vals, counts):
            if (p, v) in not_possible_vals:
                continue
            if cov > best_cov:
                best_pvs = [(p, v)]
                best_cov = cov
            elif cov > 0 and cov == best_cov:
                best_pvs.append((p, v))
    return best_pvs, best_cov


def _candidate_vals(manager, p, not_possible_vals):
    """Values of `p` whose pair is not excluded (a shared list when none is)."""
    vals = manager._domain_vals[p]
    if not not_possible_vals:
        return vals
    return [v for v in vals if (p, v) not in not_possible_vals]


def _native_ipog(manager, partial_test, not_possible_vals, count_row):
    """The first unfixed parameter, in `params` order from the test's resume
    position, some of whose values complete an open tuple: its best values.

    `count_row(partial_test, p, vals)` gives the counts of the values of p.
    """
    unfixed_params = set(partial_test.get_unfixed_params())
    for pos in range(partial_test.param_indx, len(manager.params)):
        p = manager.params[pos]
        if p not in unfixed_params:
            continue
        vals = _candidate_vals(manager, p, not_possible_vals)
        if not vals:
            continue
        manager.possible_params = [p]
        manager.possible_vals = [vals]
        manager.coverage = [count_row(partial_test, p, vals)]
        best_pvs, best_cov = manager._get_best_pv(not_possible_vals)
        if best_pvs is not None:
            partial_test.param_indx = pos + 1
            return best_pvs, best_cov
    return None, 0


def _no_is_window_full(self):
    raise _unsupported(self, "is_window_full (no refinement window)")


def _no_refine_while_window_full(self):
    raise _unsupported(self, "refine_while_window_full (no refinement window)")


def _no_refine(self, ignore_intermediate_timeout=False):
    raise _unsupported(self, "refine (no refinement window)")


def _no_replace_tests(self, tests, start_index, tupls_to_cover=None):
    raise _unsupported(self, "replace_tests (no refinement window)")


class KernPoolManager:
    """A pool manager whose pool and suite live in one native `kern_pool_mngr`
    object. No start or end tuple, no warm-start tests, no refinement."""

    def __init__(self, sut_model: SystemUnderTest, strength, seed, start_tupl=None,
                 end_tupl=None, pv_heuristic="exact", max_pool_size=None, ws_test_suite=[],
                 maxsat_timeout=None, intermediate_maxsat_timeout=None,
                 maxsat_lits_threshold=None, refine_min_free_tests=10, verbose=True,
                 max_pool_bytes=None):
        _check_kern_args(start_tupl, end_tupl, maxsat_timeout, intermediate_maxsat_timeout)
        _check_pool_args(max_pool_size, maxsat_lits_threshold, refine_min_free_tests,
                         max_pool_bytes)
        _init_native_manager(self, sut_model, pv_heuristic, lambda: kpm.newKernPoolManager(
            sut_model.params_domains, strength,
            maxPoolSize=-1 if max_pool_size is None else max_pool_size,
            maxPoolBytes=-1 if max_pool_bytes is None else max_pool_bytes))

    @property
    def test_suite(self):
        return kpm.testSuite(self._state)

    @property
    def test_suite_size(self):
        return kpm.testSuiteSize(self._state)

    @property
    def num_forbidden(self):
        return kpm.numForbidden(self._state)

    def more_tuples_to_cover(self):
        """True exactly while some tuple of the space is neither covered nor
        forbidden; may fill the pool to find out."""
        return bool(self._seed())

    def _seed(self):
        """The native seed, refilling the pool as needed; [] only when no
        tuple of the space is open any more.

        Placements can use up every pooled parameter tuple while their maps
        still hold a bounded pool at its bound, so a fill adds nothing: the
        exhausted ones are dropped first.
        """
        while kpm.more_tuples_to_cover(self._state):
            pairs = self._open_seed()
            if pairs:
                return pairs
            self._drop_exhausted_param_tupls()
            if kpm.pool_stats(self._state)[2]:  # every parameter tuple was pooled
                return []
            kpm.fill_pool(self._state)
        return []

    def _open_seed(self):
        """The native seed; [] only when no pooled tuple is open any more.

        One native walk gives up when the first open tuple of every pooled
        parameter tuple turns out covered by the suite (it marks them), so
        it is asked again while an open tuple is left.
        """
        while True:
            pairs = kpm.pict_heuristic(self._state)
            if pairs or not kpm.greatest_domain_param_tupl(self._state):
                return pairs

    def _drop_exhausted_param_tupls(self):
        """Deletes pooled parameter tuples without an open tuple.

        Placements mark tuples covered without deleting their parameter
        tuple; left in the pool they would keep `more_tuples_to_cover` true
        and hold a bounded pool full. A forbidden core on a tuple that is not
        open counts nothing but deletes an exhausted parameter tuple.
        """
        while True:
            param_tupl = kpm.next_param_tupl(self._state)
            if not param_tupl:
                return
            kpm.add_forbidden_tuples_from_core(self._state, param_tupl, [0] * len(param_tupl))

    def fill_pool(self):
        kpm.fill_pool(self._state)

    def add_test_case(self, test_case: TestCase):
        if len(test_case) == 0:  # an empty row would only become an arbitrary test
            return 0
        return kpm.add_test_case(self._state, _row(test_case))

    is_window_full = _no_is_window_full
    refine_while_window_full = _no_refine_while_window_full
    refine = _no_refine
    replace_tests = _no_replace_tests

    def greatest_domain_param_tupl(self):
        return kpm.greatest_domain_param_tupl(self._state) or None

    def next_param_tupl(self):
        return kpm.next_param_tupl(self._state) or None

    def pict_heuristic(self):
        pairs = self._seed()
        if not pairs:
            return None, None
        return frozenset(p for p, _ in pairs), frozenset(ParamVal(p, v) for p, v in pairs)

    def first_valid_tuple(self, param_tupl):
        vals = kpm.first_valid_tuple(self._state, param_tupl)
        if not vals:
            return None
        return frozenset(ParamVal(p, v) for p, v in zip(param_tupl, vals))

    def iter_candidate_tests(self, tupl):
        for indx, row, is_covered in kpm.iter_candidate_tests(self._state, list(tupl)):
            yield indx, [(p, v) for p, v in enumerate(row) if v != -1], is_covered

    def fix_tupl(self, tupl, indx):
        kpm.fix_tupl(self._state, sorted(tupl), indx)
        return True

    def add_forbidden_tuples_from_core(self, core_vals):
        params, vals = _split_core(core_vals)
        kpm.add_forbidden_tuples_from_core(self._state, params, vals)

    def _get_best_pv_amend(self, partial_test: TestCase, not_possible_vals=set()):
        if partial_test.pv_set == self.prev_test_case:
            return self._get_best_pv(not_possible_vals)
        possible_params = partial_test.get_unfixed_params()
        if not_possible_vals:
            possible_vals = [_candidate_vals(self, p, not_possible_vals) for p in possible_params]
            possible_params = [p for p, vals in zip(possible_params, possible_vals) if vals]
            possible_vals = [vals for vals in possible_vals if vals]
        else:
            possible_vals = list(map(self._domain_vals.__getitem__, possible_params))
        self.possible_params = possible_params
        self.possible_vals = possible_vals
        self.prev_test_case = set(partial_test.pv_set)
        # The candidates leave `not_possible_vals` out, so the native choice
        # over the new matrix is the selection itself.
        self.coverage, best_pvs, best_cov = kpm.get_best_pv_ties(
            self._state, _row(partial_test), possible_params, possible_vals)
        return best_pvs or None, best_cov

    def _get_best_pv_ipog(self, partial_test: TestCase, not_possible_vals=set()):
        row = _row(partial_test)
        return _native_ipog(self, partial_test, not_possible_vals,
                            lambda _, p, vals: kpm.get_best_pv(self._state, row, [p], [vals])[0])

    def _get_best_pv(self, not_possible_vals):
        return _select_best(self.possible_params, self.possible_vals, self.coverage,
                            not_possible_vals)


class KernPoolManagerNaive:
    """A pool manager over the hash-set native `kern_pool_mngr_naive` object.

    Offers no seed choice and no placement into existing tests, and, like
    `KernPoolManager`, no start or end tuple, warm-start tests or refinement.
    """

    def __init__(self, sut_model: SystemUnderTest, strength, seed, start_tupl=None,
                 end_tupl=None, pv_heuristic="exact", max_pool_size=None, ws_test_suite=[],
                 maxsat_timeout=None, intermediate_maxsat_timeout=None,
                 maxsat_lits_threshold=None, refine_min_free_tests=10, verbose=True):
        _check_kern_args(start_tupl, end_tupl, maxsat_timeout, intermediate_maxsat_timeout)
        _check_pool_args(max_pool_size, maxsat_lits_threshold, refine_min_free_tests)
        _init_native_manager(self, sut_model, pv_heuristic, lambda: kpmn.newKernPoolManagerNaive(
            sut_model.params_domains, strength,
            maxPoolSize=-1 if max_pool_size is None else max_pool_size))

    @property
    def test_suite(self):
        return self._state.testSuite()

    @property
    def test_suite_size(self):
        return self._state.testSuiteSize()

    @property
    def num_forbidden(self):
        return self._state.numForbidden()

    def more_tuples_to_cover(self):
        return self._state.more_tuples_to_cover()

    def fill_pool(self):
        self._state.fill_pool()

    def add_test_case(self, test_case: TestCase):
        if len(test_case) == 0:  # an empty row would only become an arbitrary test
            return 0
        return self._state.add_test_case(_row(test_case))

    is_window_full = _no_is_window_full
    refine_while_window_full = _no_refine_while_window_full
    refine = _no_refine
    replace_tests = _no_replace_tests

    def next_param_tupl(self):
        raise _unsupported(self, "next_param_tupl")

    def pict_heuristic(self):
        raise _unsupported(self, "pict_heuristic (no seed choice)")

    def iter_candidate_tests(self, tupl):
        raise _unsupported(self, "iter_candidate_tests (no placement into existing tests)")

    def fix_tupl(self, tupl, indx):
        raise _unsupported(self, "fix_tupl (no placement into existing tests)")

    def greatest_domain_param_tupl(self, allowed_params=None):
        allowed = [] if allowed_params is None else list(allowed_params)
        return self._state.greatest_domain_param_tupl(allowed) or None

    def first_valid_tuple(self, param_tupl, not_possible_vals=set()):
        pairs = self._state.first_valid_tuple(param_tupl, [tuple(pv) for pv in not_possible_vals])
        return frozenset(pairs) if pairs else None

    def add_forbidden_tuples_from_core(self, core_vals):
        params, vals = _split_core(core_vals)
        self._state.add_forbidden_tuples_from_core(params, vals)

    def _get_best_pv_amend(self, partial_test: TestCase, not_possible_vals=set()):
        unfixed = set(partial_test.get_unfixed_params())
        coverage_dict = partial_test.coverage_dict
        for pv, count in self._state.get_best_pv(partial_test.pv_list, partial_test.new_pvs):
            coverage_dict[pv] += count
        return PoolManager._best_of_counts(coverage_dict.items(), unfixed, not_possible_vals)

    def _get_best_pv_ipog(self, partial_test: TestCase, not_possible_vals=set()):
        return _native_ipog(self, partial_test, not_possible_vals, self._completed_counts)

    def _completed_counts(self, partial_test, p, vals):
        """Open tuples each value of `p` would complete with the fixed pairs.

        A pooled tuple holding (p, v) lacks only that pair exactly when v
        completes it, and no tuple holds two values of `p`.
        """
        counts = dict(self._state.get_best_pv(partial_test.pv_list, [(p, v) for v in vals]))
        return [counts.get((p, v), 0) for v in vals]

    def _get_best_pv(self, not_possible_vals):
        return _select_best(self.possible_params, self.possible_vals, self.coverage,
                            not_possible_vals)
