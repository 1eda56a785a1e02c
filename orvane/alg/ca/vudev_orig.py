"""The earlier form of VUDEV-its: its driver `ZEZODuvaDore`, its own pool
manager `PoolManager` and its own partial test `TestCase`.

The driver builds one test at a time from a pool of uncovered value tuples,
checks every partial test with one incremental SAT solver under assumptions,
learns forbidden tuples from unsatisfiable cores and, when a MaxSAT time-out
is given, refines a window of recent tests with MaxSAT.
"""
import collections
import itertools
import random
import threading

from zelkor.solvers.sat import Glucose41, Cadical

from orvane.enc.ca.maxsat import encode_maxsat_limited_tupls_ccx
from orvane.enc.linear import LinearMaxSat
from orvane.sut import ParamVal, SystemUnderTest
from orvane.alg.ca.vudev.utils import TimeLimit, core_pairs, print_mem, sink

NO_TEST_ALLOWED = "the constraints allow no test"


class WindowNotCoveredError(AssertionError):
    """Tests offered in place of the window's leave a window tuple uncovered."""


class ZEZODuvaDore:
    """The earlier VUDEV-its driver.

    Arguments after ``seed`` (positional or keyword) are accepted and ignored,
    so the command line can build it with the same keywords as `PRBOTits`.
    """

    def __init__(self, sut_model: SystemUnderTest, strength, seed=1, *args, **kwargs):
        self.sut_model = sut_model
        self.strength = strength
        self.seed = seed
        self.rng = random.Random(seed)
        self.solver = Glucose41()
        self.solver.set_incremental()
        self.solver.set("seed", seed)
        formula = sut_model.constr2cnf()
        for _ in range(formula.max_var()):
            self.solver.new_var()
        self.solver.add_clauses(formula.clauses)
        self._pv2x = {}
        for p in sut_model.iter_params():
            lits = [None] * sut_model.params_domains[p]
            for v in sut_model.iter_values(p):
                lits[v] = sut_model.x(0, p, v)
            self._pv2x[p] = lits
        self.pool_mngr = None

    def pv2x(self, pv):
        return self._pv2x[pv.p][pv.v]

    def run(self, max_pool_size=None, maxsat_timeout=None, intermediate_maxsat_timeout=None,
            maxsat_lits_threshold=None, verbose=True, time_limit=None, *args,
            on_time_limit=None, **kwargs):
        """Builds a suite and returns it: one tuple of value indices per test
        (none when the constraints allow no test).

        When `time_limit` seconds pass first, the suite built so far is
        printed as "c T: " lines and handed to `on_time_limit` (when given),
        and the process ends with status 0.
        """
        self.pool_mngr = PoolManager(
            self.sut_model, strength=self.strength, seed=self.seed, max_pool_size=max_pool_size,
            maxsat_timeout=maxsat_timeout, intermediate_maxsat_timeout=intermediate_maxsat_timeout,
            maxsat_lits_threshold=maxsat_lits_threshold)
        # Constraints that no test satisfies give empty cores, from which
        # nothing can be learnt: the suite is empty, and nothing is built.
        if self.solver.solve([]) is False:
            return []
        say, mem = (print, print_mem) if verbose else (sink, sink)
        say("c Finish TuplsMngr initialization", flush=True)
        mem()
        with TimeLimit(time_limit, threading.Lock(), self.sut_model,
                       lambda: self.pool_mngr.test_suite, on_time_limit) as limit:
            self._build_suite(maxsat_timeout is not None, say, mem, limit.all_covered)
        return self.pool_mngr.test_suite

    def _build_suite(self, refine, say, mem, all_covered):
        """The build loop, then the last refinement; `all_covered` is called
        once no tuple is left to cover."""
        pool_mngr = self.pool_mngr
        n_covered = 0
        while pool_mngr.more_tuples_to_cover():
            pool_mngr.fill_pool()
            current_test = self.bot_algorithm()
            if len(current_test) == 0:
                break
            n_covered_tupls = pool_mngr.add_test_case(current_test)
            n_covered += n_covered_tupls
            self._print_progress(n_covered_tupls, n_covered, say, mem)
            if n_covered_tupls <= 0:
                raise AssertionError()
            if refine:
                pool_mngr.refine_while_window_full()
        all_covered()
        if refine:
            pool_mngr.refine(ignore_intermediate_timeout=True)
            n_covered_tupls = pool_mngr.n_covered_acc + pool_mngr.refine_n_new_tupls
            n_covered += n_covered_tupls
            self._print_progress(n_covered_tupls, n_covered, say, mem)

    def _print_progress(self, n_covered_tupls, n_covered, say, mem):
        say(f"o T:{len(self.pool_mngr._test_suite_data)};TCov:{n_covered_tupls};AccCov:{n_covered}",
            flush=True)
        mem()
        say("c Num forbidden:", self.pool_mngr.num_forbidden, flush=True)

    def bot_algorithm(self):
        """Builds one test; a test with no parameter fixed when the pool is empty."""
        pool_mngr = self.pool_mngr
        # Seed: a pool tuple, proved consistent with a full check, in a new test.
        is_consistent = False
        while not is_consistent:
            _, pict_tupl = self.pict_heuristic()
            current_test = TestCase(self.sut_model.n_params)
            if pict_tupl is None:
                return current_test
            current_test.fix_tuple(pict_tupl)
            is_consistent, _ = self.consistent(current_test.iterate())
        not_possible_vals = set()
        new_pvs = list(current_test.iterate())
        pv_counts = collections.defaultdict(int)
        while True:
            # Greedy growth, one pair at a time, each step repaired cheaply.
            while True:
                best_pvs, max_covers, pv_counts = pool_mngr.get_best_pv(
                    current_test, new_pvs, pv_counts, not_possible_vals)
                if max_covers <= 0:
                    break
                best_pv = self.rng.choice(best_pvs)
                current_test.fix_param(*best_pv)
                conflict_vals = self.amend_test_case(current_test, use_maybe=True)
                if conflict_vals:
                    not_possible_vals.add(frozenset(conflict_vals))
                    pv_counts = collections.defaultdict(int)
                    new_pvs = list(current_test.iterate())
                else:
                    self._drop_counts(pv_counts, best_pv[0])
                    new_pvs = [best_pv]
            if current_test.is_complete():
                break
            # Tuple phase: whole pool tuples over the still unfixed parameters.
            unfixed_params = set(current_test.get_unfixed_params())
            while True:
                _, tupl = self.pict_heuristic(allowed_params=unfixed_params,
                                              not_possible_sub_tupls=not_possible_vals)
                if tupl is None:
                    break
                current_test.fix_tuple(tupl)
                before_amend_test_len = len(current_test)
                conflict_vals = self.amend_test_case(current_test, use_maybe=True)
                if len(current_test) == before_amend_test_len:
                    for p, _ in tupl:
                        self._drop_counts(pv_counts, p)
                    new_pvs = list(tupl)
                    break
                current_test.remove_tupl(tupl)
                not_possible_vals.add(frozenset(conflict_vals))
            if tupl is None:
                break
        self.amend_test_case(current_test, use_maybe=False, complete_test=True)
        return current_test

    def _drop_counts(self, pv_counts, p):
        """Forgets the counts of every value of a parameter that has just been fixed."""
        for v in self.sut_model.iter_values(p):
            pv_counts.pop(ParamVal(p, v), None)

    def pict_heuristic(self, allowed_params=None, not_possible_sub_tupls=frozenset()):
        best_param_tupl = self.pool_mngr.greatest_domain_param_tupl(allowed_params=allowed_params)
        if best_param_tupl is None:
            return None, None
        return best_param_tupl, self.pool_mngr.first_valid_tuple(best_param_tupl,
                                                                 not_possible_sub_tupls)

    def consistent(self, partial_test, use_maybe=False):
        """(True, model pairs), (False, core pairs) or (None, []) when undecided."""
        pairs = list(partial_test)
        assumptions = [self.pv2x(pv) for pv in pairs]
        if use_maybe:
            self.solver.set_conf_budget(1)
            is_sat = self.solver.solve_hard_limited(assumptions)
        else:
            is_sat = self.solver.solve(assumptions)
        if is_sat is False:
            core = self.solver.core()
            if not core:
                raise ValueError(NO_TEST_ALLOWED)
            core_vals = frozenset(core_pairs(core, pairs, assumptions))
            self.pool_mngr.add_forbidden_tuples_from_core(core_vals)
            self.pool_mngr.fill_pool()
            return is_sat, core_vals
        if is_sat is None:
            return is_sat, []
        model_to_test = self.sut_model.sat_model_to_ca(self.solver.model(), num_t=1)[0]
        return is_sat, [ParamVal(p, v) for p, v in enumerate(model_to_test)]

    def amend_test_case(self, test_case, use_maybe=False, complete_test=True):
        """Takes out, newest first, the parameters that cores name until the
        test is consistent; with full checks it then completes the test from
        the model. Returns the pairs taken out."""
        conflicting_vals = []
        while True:
            is_consistent, result = self.consistent(test_case.iterate(), use_maybe=use_maybe)
            if is_consistent:
                break
            params_in_core = {p for p, _ in result}
            for p in test_case.iter_param_fix_order():
                if p in params_in_core:
                    conflicting_vals.append(ParamVal(p, test_case.test_case[p]))
                    test_case.remove(p)
                    break
        if not use_maybe and complete_test:
            for p in test_case.get_unfixed_params():
                test_case.fix_param(*result[p])
        return conflicting_vals


def _common_tests(pv_index, tupl):
    """The test indexes that `pv_index` lists under every pair of `tupl`."""
    sets = [pv_index[pv] for pv in tupl]
    return min(sets, key=len).intersection(*sets)


def _holds_one_of(sub_tupls):
    """A test of whether a value tuple holds every pair of one of `sub_tupls`.

    Most excluded sets are single pairs (a greedy pair that did not fit): those
    are looked up together instead of one subset test each.
    """
    single_pvs = set()
    others = []
    for sub_tupl in sub_tupls:
        if len(sub_tupl) == 1:
            single_pvs.update(sub_tupl)
        else:
            others.append(sub_tupl)

    def holds_one(tupl):
        return not single_pvs.isdisjoint(tupl) or any(sub_tupl <= tupl for sub_tupl in others)
    return holds_one


class PoolManager:
    """The pool of uncovered tuples, the tests built so far with their
    (parameter, value) index, and the window of tests that MaxSAT may refine.
    """

    DEFAULT_MSAT_LITS_THRESHOLD = 7500000

    def __init__(self, sut_model, strength, seed, max_pool_size=None, maxsat_timeout=None,
                 intermediate_maxsat_timeout=None, maxsat_lits_threshold=None):
        sut_model.check_strength(strength)
        # A bound of 0 pools nothing and the run would end with no test.
        if max_pool_size is not None and max_pool_size < 1:
            raise ValueError(f"The pool size must be at least 1, not {max_pool_size}")
        # Under a threshold of 0 even an empty window is full: refinement would never end.
        if maxsat_lits_threshold is not None and maxsat_lits_threshold <= 0:
            raise ValueError(f"The MaxSAT window size must be positive, not {maxsat_lits_threshold}")
        self.sut_model = sut_model
        self.strength = strength
        self.seed = seed
        self.max_pool_size = max_pool_size
        self.maxsat_timeout = maxsat_timeout
        self.intermediate_maxsat_timeout = intermediate_maxsat_timeout
        self.tupls_iterator = sut_model.iter_all_val_tuples(strength)
        self.n_covered_acc = 0
        self.pool_size = 0
        self.num_forbidden = 0
        self._test_suite_data = []
        self.test_suite_pv_dict = collections.defaultdict(set)
        self.refine_activated = maxsat_timeout is not None
        self.window_pool = []
        self.window_index = 0
        self.window_n_tupls = 0
        self.refine_n_new_tupls = 0
        self.maxsat_lits_threshold = (self.DEFAULT_MSAT_LITS_THRESHOLD
                                      if maxsat_lits_threshold is None else maxsat_lits_threshold)
        # Only the parameter tuples that hold pooled tuples, and the one the
        # walk stands in: a parameter tuple that is emptied leaves the map,
        # so the pool's memory follows the pooled tuples and not the
        # parameter tuples walked, and the walks over the pool skip the
        # (many) wholly covered ones. The walk meets each parameter tuple
        # once, so the map keeps the order of the walk; the one it stands in
        # may take more tuples into the set it had.
        self.param_tupls_dict = collections.defaultdict(set)
        self._walk_param_tupl = None
        self.pv_tupls_dict = collections.defaultdict(set)
        self.unseen_tuples = True
        self._new_test_tupls_removal_func = self._lazy_new_test_tupls_removal
        # Held while a test is added or the window's tests are replaced, and
        # while the time-limit callback copies the suite.
        self._suite_lock = threading.Lock()

    @property
    def test_suite(self):
        """A new list: one tuple of value indices per test (None where unset)."""
        with self._suite_lock:
            return [tuple(test.test_case) for test in self._test_suite_data]

    def more_tuples_to_cover(self):
        return self.pool_size != 0 or self.unseen_tuples

    def fill_pool(self):
        """Tops the pool up from the enumeration; covered tuples are only counted."""
        while self.unseen_tuples:
            if self.max_pool_size is not None and self.pool_size >= self.max_pool_size:
                return
            try:
                param_tupl, val_tupl = next(self.tupls_iterator)
            except StopIteration:
                print("c [PoolManager] No more unseen tuples", flush=True)
                self.unseen_tuples = False
                self._walk_to(None)
                return
            if param_tupl is not self._walk_param_tupl:
                self._walk_to(param_tupl)
            # Before the first test nothing is covered.
            covered, index = self.is_covered(val_tupl) if self._test_suite_data else (False, None)
            if not covered:
                for pv in val_tupl:
                    self.pv_tupls_dict[pv].add(val_tupl)
                self.param_tupls_dict[param_tupl].add(val_tupl)
                self.pool_size += 1
                if self.max_pool_size is not None and self.pool_size == self.max_pool_size:
                    return
            else:
                self.n_covered_acc += 1
                if self.refine_activated and index >= self.window_index:
                    self._add_tupl_to_window(param_tupl, val_tupl,
                                             test_index=index - self.window_index)
                    self.refine_while_window_full()

    def _walk_to(self, param_tupl):
        """The walk leaves its parameter tuple for `param_tupl` (None: the
        end); the one it leaves is dropped when it holds nothing."""
        left = self._walk_param_tupl
        if left is not None and not self.param_tupls_dict.get(left, True):
            del self.param_tupls_dict[left]
        self._walk_param_tupl = param_tupl

    def add_test_case(self, test_case):
        """Adds a finished test; returns the tuples newly counted as covered."""
        covered = self._new_test_tupls_removal_func(test_case)
        n_covered = len(covered)
        if self.refine_activated:
            self._add_test_to_window(covered)
        test_case.freeze()
        with self._suite_lock:
            index = len(self._test_suite_data)
            self._test_suite_data.append(test_case)
        for p, v in enumerate(test_case.test_case):
            if v is not None:
                self.test_suite_pv_dict[ParamVal(p, v)].add(index)
        n_covered += self.n_covered_acc
        self.n_covered_acc = 0
        n_covered += self.refine_n_new_tupls
        self.refine_n_new_tupls = 0
        return n_covered

    # -- the refinement window ----------------------------------------------

    def _add_test_to_window(self, covered_tuples):
        self.window_pool.append({})
        for param_tupl, tupl in covered_tuples:
            self._add_tupl_to_window(param_tupl, tupl, test_index=len(self.window_pool) - 1)
        print("c [REFINE] Expanded sliding window. Size:", len(self.window_pool), flush=True)

    def _add_tupl_to_window(self, param_tupl, tupl, test_index):
        self.window_pool[test_index][param_tupl] = tupl
        self.window_n_tupls += 1

    def is_window_full(self):
        """Whether the estimated literals of a window refinement reach the threshold."""
        return (self.strength * len(self.window_pool) * self.window_n_tupls
                >= self.maxsat_lits_threshold)

    def refine_while_window_full(self):
        # Every refinement takes at least one test out of the window, and an
        # empty window is never full under a positive threshold.
        while self.is_window_full():
            self.refine()

    def refine(self, ignore_intermediate_timeout=False):
        """Re-covers the window's tuples with fewer tests, or fixes its oldest test."""
        ub = len(self.window_pool)
        print(f"c [REFINE] Starting refine process with {self.window_n_tupls} tuples and "
              f"{ub} tests", flush=True)
        print_mem()
        if ub == 0:
            print("c [REFINE] Empty window. Skipping...", flush=True)
            return
        # The largest group of one parameter tuple needs one test per tuple.
        best_tupls = []
        for _, tupls in self._iter_window_tupls_dict():
            if len(tupls) > len(best_tupls):
                best_tupls = tupls
        print("c [REFINE] LB", len(best_tupls), flush=True)
        # A window that records no tuple at all has no group to fix: it shrinks.
        if not 0 < len(best_tupls) < ub or \
                not self._replace_window(ub, best_tupls, ignore_intermediate_timeout):
            self._shrink_window()
            print("c [REFINE] Shrink sliding window. Size:", len(self.window_pool), flush=True)
        print("c [REFINE] Refinement END", flush=True)
        print_mem()

    def _replace_window(self, ub, best_tupls, ignore_intermediate_timeout):
        """Solves the window's MaxSAT problem over ub - 1 tests; on a solution
        puts its tests in place of the window's. Returns whether it did."""
        lower_bound = len(best_tupls)
        msat_sat_solver = Cadical()
        msat_sat_solver.set("seed", self.seed)
        formula = encode_maxsat_limited_tupls_ccx(self.sut_model, ub - 1, self._iter_window_tupls(),
                                                  sym_enc_tupls=best_tupls, solver=msat_sat_solver)
        print("c [REFINE] Finished maxsat encoding", flush=True)
        print_mem()
        solver = LinearMaxSat(formula, solver=msat_sat_solver)
        intermediate_timeout = None if ignore_intermediate_timeout \
            else self.intermediate_maxsat_timeout
        opt = solver.solve(timeout=self.maxsat_timeout, intermediate_timeout=intermediate_timeout)
        if opt is None or opt >= ub - lower_bound:
            return False
        new_ub = lower_bound + opt
        print(f"c [REFINE] Improved UB (before: {ub}; now: {new_ub}; start index: "
              f"{self.window_index})", flush=True)
        new_tests = self.sut_model.sat_model_to_ca(solver.get_model(), num_t=new_ub)
        try:
            self.window_pool = self.replace_tests(new_tests, start_index=self.window_index,
                                                  tupls_to_cover=self.window_pool)
        except WindowNotCoveredError as err:
            # Refused before any change: the window's tests stay.
            print("c [REFINE] Discarded new tests:", err, flush=True)
            return False
        print("c [REFINE] Update sliding window. Current size:", ub, flush=True)
        self.window_n_tupls = sum(len(entry) for entry in self.window_pool)
        return True

    def _iter_window_tupls_dict(self):
        """(parameter tuple, its window tuples in window order), per parameter tuple."""
        for param_tupl in set().union(*self.window_pool):
            yield param_tupl, [entry[param_tupl] for entry in self.window_pool
                               if param_tupl in entry]

    def _iter_window_tupls(self):
        for _, tupls in self._iter_window_tupls_dict():
            yield from tupls

    def _shrink_window(self):
        """The oldest window test becomes final."""
        self.window_index += 1
        oldest = self.window_pool.pop(0)
        self.window_n_tupls -= len(oldest)

    def replace_tests(self, tests, start_index, tupls_to_cover=None):
        """Puts the rows of `tests` in place of the tests from `start_index` on.

        Every value tuple of the maps in `tupls_to_cover` must be covered by
        one of the new tests; that is checked before anything changes.
        Returns one map per new test: the pool tuples it took out and the old
        window tuples it is the first new test to cover.
        """
        n_params = self.sut_model.n_params
        new_tests = []
        for row in tests:
            test = TestCase(n_params)
            for p in range(n_params):
                test.fix_param(p, row[p])
            new_tests.append(test)
        first_covers = []
        if tupls_to_cover is not None:
            new_pv_index = collections.defaultdict(set)
            for i, test in enumerate(new_tests):
                for pv in test.iterate():
                    new_pv_index[pv].add(i)
            for entry in tupls_to_cover:
                for param_tupl, tupl in entry.items():
                    covering = _common_tests(new_pv_index, tupl)
                    if not covering:
                        raise WindowNotCoveredError(f"Tuple {set(tupl)} not covered in new tests")
                    first_covers.append((min(covering), param_tupl, tupl))
        new_window = [{} for _ in new_tests]
        with self._suite_lock:
            for indx in range(start_index, len(self._test_suite_data)):
                for pv in self._test_suite_data[indx].iterate():
                    self.test_suite_pv_dict[pv].discard(indx)
            del self._test_suite_data[start_index:]
            for i, test in enumerate(new_tests):
                index = start_index + i
                covered_tupls = self._new_test_tupls_removal_func(test)
                self.refine_n_new_tupls += len(covered_tupls)
                new_window[i].update(covered_tupls)
                for pv in test.iterate():
                    self.test_suite_pv_dict[pv].add(index)
                self._test_suite_data.append(test)
        print("c Updated test suite. New size:", len(self._test_suite_data), "Num new covered:",
              self.refine_n_new_tupls, flush=True)
        for i, param_tupl, tupl in first_covers:
            new_window[i][param_tupl] = tupl
        return new_window

    # -- taking a new test's tuples out of the pool ---------------------------

    def _default_new_test_tupls_removal(self, test_case):
        removed = []
        for param_tupl, val_tupl in test_case.iter_tuples(self.strength):
            if self.is_covered(val_tupl)[0]:
                continue
            if self._remove_tuple(val_tupl) == 1:
                removed.append((param_tupl, val_tupl))
        return removed

    def _lazy_new_test_tupls_removal(self, test_case):
        """Takes every pooled tuple that the test covers out of the pool.

        A test covers at most one value tuple of each parameter tuple, the one
        made of its own values, so that one is looked up instead of walking
        the pooled tuples. The list follows the order of the walk.
        """
        pvs = [None if v is None else ParamVal(p, v) for p, v in enumerate(test_case.test_case)]
        removed = []
        for param_tupl, tupls in self.param_tupls_dict.items():
            members = [pvs[p] for p in param_tupl]
            if None in members:
                continue
            tupl = frozenset(members)
            if tupl in tupls:
                removed.append((param_tupl, tupl))
        for _, tupl in removed:
            if self._remove_tuple(tupl) != 1:
                raise AssertionError()
        return removed

    def is_covered(self, tupl):
        """(True, index of the first test holding every pair of `tupl`) or (False, None)."""
        covering = _common_tests(self.test_suite_pv_dict, tupl)
        if covering:
            return True, min(covering)
        return False, None

    # -- forbidden tuples and value choice -----------------------------------

    def greatest_domain_param_tupl(self, allowed_params=None):
        """The parameter tuple with the most pooled tuples (the first on a tie),
        among those wholly inside `allowed_params`; None when none has any."""
        max_domain = 0
        best_param_tupl = None
        for param_tupl, tupls in self.param_tupls_dict.items():
            if allowed_params is not None and not param_tupl.issubset(allowed_params):
                continue
            if len(tupls) > max_domain:
                best_param_tupl = param_tupl
                max_domain = len(tupls)
        return best_param_tupl

    def first_valid_tuple(self, param_tupl, not_possible_sub_tupls=frozenset()):
        """A pooled tuple of `param_tupl` that holds none of the given pair sets."""
        excluded = _holds_one_of(not_possible_sub_tupls)
        for tupl in self.param_tupls_dict.get(frozenset(param_tupl), ()):
            if not excluded(tupl):
                return tupl
        return None

    def get_superset_tuples(self, subset_tupl):
        """The pooled tuples that hold every pair of `subset_tupl` (a snapshot)."""
        yield from _common_tests(self.pv_tupls_dict, subset_tupl)

    def add_forbidden_tuples(self, forbidden_tupls_iterator):
        num_discarded = 0
        for forbidden_tupl in forbidden_tupls_iterator:
            num_discarded += self._remove_tuple(forbidden_tupl)
        self.num_forbidden += num_discarded

    def add_forbidden_tuples_from_core(self, core_vals):
        # An empty core blames no pair: the constraints hold in no test at all.
        if not core_vals:
            raise ValueError(NO_TEST_ALLOWED)
        self.add_forbidden_tuples(self.get_superset_tuples(core_vals))

    def get_best_pv(self, partial_test, new_pvs, pv_counts, not_possible_sub_tupls=frozenset()):
        """Counts, for each pair, the pooled tuples containing a new pair that
        it alone would complete; returns (best pairs sorted, their count,
        `pv_counts`) or (None, 0, `pv_counts`)."""
        unfixed_params = set(partial_test.get_unfixed_params())
        pv_set = partial_test.pv_set
        candidates = set().union(*(self.pv_tupls_dict[pv] for pv in new_pvs))
        excluded = _holds_one_of(not_possible_sub_tupls)
        for tupl in candidates:
            missing = tupl - pv_set
            if len(missing) != 1:
                continue
            (pv,) = missing
            if pv[0] not in unfixed_params:
                continue
            if excluded(tupl):
                continue
            pv_counts[pv] += 1
        best_pvs = []
        best_count = 0
        for pv, count in pv_counts.items():
            if count > best_count:
                best_pvs = [pv]
                best_count = count
            elif count == best_count:
                best_pvs.append(pv)
        if best_count > 0:
            return sorted(best_pvs), best_count, pv_counts
        return None, 0, pv_counts

    def _remove_tuple(self, tupl):
        """1 when `tupl` was pooled and is now out of the pool, else 0."""
        tupl = frozenset(tupl)
        params = frozenset(p for p, _ in tupl)
        pooled = self.param_tupls_dict.get(params)
        if pooled is None or tupl not in pooled:
            return 0
        pooled.remove(tupl)
        if not pooled and params != self._walk_param_tupl:
            del self.param_tupls_dict[params]
        for pv in tupl:
            self.pv_tupls_dict[pv].remove(tupl)
        self.pool_size -= 1
        return 1


class TestCase:
    """The test the earlier driver builds: a value (or None) per parameter and
    the order in which the parameters were fixed."""

    __test__ = False  # not a pytest class, whatever its name says

    def __init__(self, n_params):
        self.n_params = n_params
        self.test_case = [None] * n_params
        self.param_fix_order = []
        self.pv_list = []
        self.pv_set = set()
        self.frozen_index = 0

    def get_unfixed_params(self):
        return [p for p, v in enumerate(self.test_case) if v is None]

    def fix_param(self, p, v):
        self.test_case[p] = v
        self.param_fix_order.append(p)
        pv = ParamVal(p, v)
        self.pv_list.append(pv)
        self.pv_set.add(pv)

    def fix_tuple(self, tupl):
        for p, v in sorted(tupl):
            self.fix_param(p, v)

    def to_pv_list(self):
        return [ParamVal(p, self.test_case[p]) for p in self.param_fix_order]

    def iterate(self):
        yield from self.pv_list

    def iter_param_fix_order(self):
        """The fixed parameters, most recent fix first."""
        return reversed(self.param_fix_order)

    def remove(self, p):
        """Unsets `p`; nothing happens when it has no value."""
        try:
            self.param_fix_order.remove(p)
            pv = ParamVal(p, self.test_case[p])
            self.pv_list.remove(pv)
            self.pv_set.remove(pv)
            self.test_case[p] = None
        except ValueError:
            pass

    def remove_tupl(self, tupl):
        for p, _ in tupl:
            self.remove(p)

    def is_complete(self):
        return len(self.param_fix_order) == self.n_params

    def freeze(self):
        self.frozen_index = len(self.param_fix_order)

    def has_changed(self):
        return len(self.param_fix_order) != self.frozen_index

    def iter_tuples(self, strength):
        """(parameter tuple, value tuple) of every `strength` fixed parameters."""
        for params in itertools.combinations(list(self.param_fix_order), strength):
            yield frozenset(params), frozenset(ParamVal(p, self.test_case[p]) for p in params)

    def __len__(self):
        return len(self.param_fix_order)
