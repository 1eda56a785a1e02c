import random
import threading

from zelkor.solvers.sat import Glucose41

from orvane.sut import ParamVal, SystemUnderTest
from orvane.alg.ca.vudev.pool_manager import KernPoolManager, PoolManager
from orvane.alg.ca.vudev.utils import TimeLimit, core_pairs, print_mem, sink
from orvane.alg.ca.vudev.test_case import TestCase


class PRBOTits:
    """VUDEV-its: builds a test suite one test at a time from a pool of
    uncovered tuples, checking every partial test with one incremental SAT
    solver under assumptions."""

    def __init__(self, sut_model: SystemUnderTest, strength, pool_impl="py", start_tupl=None,
                 end_tupl=None, pv_heuristic="exact", ws_test_suite=[], seed=1):
        self.sut_model = sut_model
        self.strength = strength
        self.pool_impl = pool_impl.lower()
        if self.pool_impl not in ("py", "kern"):
            raise ValueError(f"Unknown pool implementation type: {pool_impl}. "
                             "Valid values are 'py' or 'kern'")
        self.seed = seed
        self.start_tupl = start_tupl
        self.end_tupl = end_tupl
        self.pv_heuristic = pv_heuristic.lower()
        self.ws_test_suite = ws_test_suite
        if self.pv_heuristic not in ("exact", "approx", "ipog"):
            raise ValueError(f"Unknown pv_heuristic '{self.pv_heuristic}'. "
                             "Valid heuristics are 'exact', 'approx' and 'ipog'")
        self.rng = random.Random(seed)
        self.solver = _constraint_solver(sut_model, seed)
        self.PoolClss = PoolManager if self.pool_impl == "py" else KernPoolManager
        self.pool_mngr = None

    # -- the run loop -------------------------------------------------------

    def run(self, max_pool_size=None, maxsat_timeout=None, intermediate_maxsat_timeout=None,
            maxsat_lits_threshold=None, refine_min_free_tests=10, verbose=True, time_limit=None,
            complete_tests=True, on_time_limit=None, max_pool_bytes=None,
            max_window_bytes=None):
        """Builds the suite and returns the tests of this run (warm-start tests
        excluded), unset values completed unless `complete_tests` is false.

        When `time_limit` seconds pass first, the tests built so far are
        printed as "c T: " lines, handed to `on_time_limit` (when given) and
        the process ends with status 0. `max_pool_bytes` bounds the memory of
        the default pool, `max_window_bytes` that of its refinement's window
        (None: no bound).
        """
        if self.PoolClss is KernPoolManager and len(self.ws_test_suite):
            # Its suite starts empty: the warm start would be lost unseen.
            raise NotImplementedError("Warm-start tests not implemented yet for Kern pool")
        byte_bound = {name: value for name, value in (("max_pool_bytes", max_pool_bytes),
                                                      ("max_window_bytes", max_window_bytes))
                      if value is not None}
        self.pool_mngr = self.PoolClss(
            self.sut_model, strength=self.strength, seed=self.seed, start_tupl=self.start_tupl,
            end_tupl=self.end_tupl, pv_heuristic=self.pv_heuristic, max_pool_size=max_pool_size,
            ws_test_suite=self.ws_test_suite, maxsat_timeout=maxsat_timeout,
            intermediate_maxsat_timeout=intermediate_maxsat_timeout,
            maxsat_lits_threshold=maxsat_lits_threshold,
            refine_min_free_tests=refine_min_free_tests, verbose=verbose, **byte_bound)
        # The callback and the end of the run exclude each other: once the
        # run has ended, on any road, the callback does nothing. The run's
        # own lines take the lock too, so none lands inside the suite that
        # the callback prints.
        run_lock = threading.Lock()
        say, mem = (_locked(run_lock, print), _locked(run_lock, print_mem)) if verbose \
            else (sink, sink)
        say("c Finish TuplsMngr initialization", flush=True)
        mem()
        with TimeLimit(time_limit, run_lock, self.sut_model,
                       lambda: self._suite_at_time_limit(complete_tests),
                       on_time_limit) as limit:
            # Constraints that admit no test forbid every tuple: nothing to cover.
            if self.solver.solve([]) is not False:
                self._build_suite(maxsat_timeout is not None, say, mem, limit.all_covered)
            else:
                limit.all_covered()
        test_suite = self.pool_mngr.test_suite
        if not complete_tests:
            return test_suite
        return _complete_tests(self, self.solver, test_suite)

    def _build_suite(self, refine, say, mem, all_covered):
        """The build loop, then the last refinement; `all_covered` is called
        once no tuple is left to cover."""
        pool_mngr = self.pool_mngr
        n_covered = 0
        while pool_mngr.more_tuples_to_cover():
            pool_mngr.fill_pool()
            mem()
            current_test = self.bot_algorithm()
            if len(current_test) == 0:
                break
            n_covered_tupls = pool_mngr.add_test_case(current_test)
            n_covered += n_covered_tupls
            self._print_progress(n_covered_tupls, n_covered, say)
            assert n_covered_tupls > 0
            if refine:
                pool_mngr.refine_while_window_full()
        all_covered()
        if refine:
            pool_mngr.refine(ignore_intermediate_timeout=True)
            n_covered_tupls = pool_mngr.n_covered_acc + pool_mngr.refine_n_new_tupls
            n_covered += n_covered_tupls
            say(f"o T:{pool_mngr.test_suite_size};TCov:{n_covered_tupls};AccCov:{n_covered}",
                flush=True)
            mem()
            say("c Num forbidden:", pool_mngr.num_forbidden, flush=True)

    def _print_progress(self, n_covered_tupls, n_covered, say):
        say(f"o T:{self.pool_mngr.test_suite_size};TCov:{n_covered_tupls};AccCov:{n_covered}",
            flush=True)
        say("c Num forbidden:", self.pool_mngr.num_forbidden, flush=True)

    def _suite_at_time_limit(self, complete_tests):
        # One native read: every row as it stood at one moment.
        test_suite = self.pool_mngr.test_suite
        if not complete_tests:
            return test_suite
        # The run's solver may be busy on the main thread.
        return _complete_tests(self, _constraint_solver(self.sut_model, self.seed), test_suite)

    # -- building one test --------------------------------------------------

    def bot_algorithm(self):
        pool_mngr = self.pool_mngr
        is_consistent = False
        current_test = TestCase(self.sut_model)
        while is_consistent is not True:
            _, pict_tupl = pool_mngr.pict_heuristic()
            if pict_tupl is None:
                return current_test
            is_consistent, _ = self.consistent(pict_tupl)
            if is_consistent is False or self.can_cover(pict_tupl):
                pool_mngr.fill_pool()
                is_consistent = False
                continue
            current_test = TestCase(self.sut_model)
            current_test.fix_tuple(pict_tupl)

        not_possible_vals = set()
        n_params = self.sut_model.n_params
        while len(current_test) < n_params:
            best_pvs, max_covers = pool_mngr.get_best_pv(current_test, not_possible_vals)
            if max_covers <= 0:
                break
            best_pv = self.rng.choice(best_pvs)
            current_test.fix_param(*best_pv)
            if self.amend_test_case(current_test, use_maybe=True):
                not_possible_vals.add(best_pv)

        self.amend_test_case(current_test, complete_test=False)
        return current_test

    def can_cover(self, tupl):
        x = self.sut_model.x
        tupl_pairs = list(tupl)
        tupl_xvars = [x(0, p, v) for p, v in tupl_pairs]
        for indx, test_case, is_covered in self.pool_mngr.iter_candidate_tests(tupl):
            if not is_covered:
                assumptions = tupl_xvars + [x(0, p, v) for p, v in test_case]
                if self.consistent_with_assumps(assumptions, tupl_pairs + test_case)[0] is False:
                    continue
            # A refinement may have replaced the test meanwhile: then the
            # pool manager refuses and the next candidate is tried.
            if self.pool_mngr.fix_tupl(tupl, indx) is not False:
                return True
        return False

    # -- consistency checks ---------------------------------------------------

    def consistent(self, partial_test, use_maybe=False):
        x = self.sut_model.x
        pairs = list(partial_test)
        assumps = [x(0, p, v) for p, v in pairs]
        return self.consistent_with_assumps(assumps, pairs, use_maybe=use_maybe)

    def consistent_with_assumps(self, assumptions, pairs, use_maybe=False):
        """(True, model pairs), (False, core pairs) or (None, []) when
        undecided; ``pairs`` are the (parameter, value) pairs of the
        ``assumptions``, in the same order."""
        if use_maybe:
            self.solver.set_conf_budget(1)
            is_sat = self.solver.solve_hard_limited(assumptions)
        else:
            is_sat = self.solver.solve(assumptions)
        if is_sat is False:
            core_vals = frozenset(core_pairs(self.solver.core(), pairs, assumptions))
            if core_vals:  # an empty core (no test at all) names no tuple
                self.pool_mngr.add_forbidden_tuples_from_core(core_vals)
            self.pool_mngr.fill_pool()
            return is_sat, core_vals
        if is_sat is None or use_maybe:
            return is_sat, []
        model_to_test = self.sut_model.sat_model_to_ca(self.solver.model(), num_t=1)[0]
        return is_sat, [ParamVal(p, v) for p, v in enumerate(model_to_test)]

    def amend_test_case(self, test_case, use_maybe=False, complete_test=True):
        conflicting_vals = []
        while True:
            is_consistent, result = self.consistent(test_case.iterate(), use_maybe=use_maybe)
            if is_consistent is None:
                break
            if is_consistent:
                if not use_maybe and complete_test:
                    for p in test_case.get_unfixed_params():
                        test_case.fix_param(p, result[p].v)
                break
            params_in_core = {p for p, _ in result}
            for p in test_case.iter_param_fix_order():
                if p in params_in_core:
                    conflicting_vals.append(ParamVal(p, test_case.test_case[p]))
                    test_case.remove(p)
                    break
            else:
                raise RuntimeError("Something's wrong... no parameter found in core")
        return conflicting_vals


def _locked(lock, fn):
    def call(*args, **kwargs):
        with lock:
            return fn(*args, **kwargs)
    return call


def _constraint_solver(sut_model, seed):
    """An incremental solver holding the constraints of one test."""
    solver = Glucose41(seed=seed)
    solver.set_incremental()
    formula = sut_model.constr2cnf()
    for _ in range(formula.max_var()):
        solver.new_var()
    solver.add_clauses(formula.clauses)
    return solver


def _complete_tests(driver, solver, test_suite):
    """Fills every unset (-1) value of the rows from a model of `solver`."""
    x = driver.sut_model.x
    completed = []
    for test_case in test_suite:
        if -1 not in test_case:
            completed.append(test_case)
            continue
        is_sat = solver.solve([x(0, p, v) for p, v in enumerate(test_case) if v != -1])
        assert is_sat is True
        new_test = driver.sut_model.sat_model_to_ca(solver.model(), num_t=1)[0]
        completed.append([-1 if v is None else v for v in new_test])
    return completed
