import copy
import math
import random
import sys

from orvane.sut import SystemUnderTest, ParamVal as PV
from orvane.sut.checkers import SatForbiddenTuplChecker
from orvane.enc.linear import sink
from orvane.alg.ca.ipog.test_case import TestCase
from orvane.alg.ca.ipog.pool import TuplesPoolKern
from orvane.alg.ca.ipog.scope import ConstraintScope


class IPOG:
    """In-Parameter-Order-General: builds a covering test suite one parameter
    at a time (horizontal extension, then vertical growth)."""

    def __init__(self, sut_model: SystemUnderTest, strength, seed=1, break_param_ties=True,
                 break_val_ties=True, verbose=True, *args, **kwargs):
        sut_model.check_strength(strength)
        self.sut_model = sut_model
        self.strength = strength
        self.seed = seed
        self.break_param_ties = break_param_ties
        self.break_val_ties = break_val_ties
        self.verbose = verbose
        self.print = print if verbose else sink
        self.rng = random.Random(seed)
        self.params = self._order_params()
        self.checker = SatForbiddenTuplChecker(sut_model)
        self._scope = ConstraintScope(sut_model, self.checker)

    def _order_params(self):
        """Largest domain first; equal domains in index order or shuffled."""
        domains = [int(d) for d in self.sut_model.params_domains]
        params = []
        for d in sorted(set(domains), reverse=True):
            indxs = [q for q, dq in enumerate(domains) if dq == d]
            if self.break_param_ties:
                self.rng.shuffle(indxs)
            params.extend(indxs)
        return params

    def run(self, fill_tests=True):
        test_suite = []
        first = self.params[:self.strength]
        self.print("c Params domains:", list(self.sut_model.params_domains), flush=True)
        self.print("c Fixing first parameters:", first, flush=True)
        for tupl in self.sut_model.iter_val_tuples(first):
            if self._scope.is_allowed(tupl):
                test_case = TestCase(self.sut_model)
                test_case.fix_tuple(tupl)
                test_suite.append(test_case)
        self.print("c Num tests:", len(test_suite), flush=True)
        fixed_params = list(first)
        for p in self._iter_params():
            test_suite = self._cover_p(p, fixed_params, test_suite, copy=False)
            fixed_params.append(p)
        if fill_tests:
            return [tuple(self.checker.complete_test(tc.to_pv_list())) for tc in test_suite]
        return [tuple(tc.test_case) for tc in test_suite]

    def initial_tests(self, exact_below=1 << 14):
        """(a lower bound on the number of tests `run` starts with, the bytes
        one of them takes at least). Those tests, every allowed value tuple of
        the first `strength` parameters, are all held at once, and the suite
        only grows from there.

        A parameter that the constraints leave free combines with any allowed
        choice of the others, so the count is the product of the free
        parameters' domains times the allowed value tuples of the constrained
        ones among the first, counted by the checker when there are fewer
        than ``exact_below`` of them to try; else, soundly, the most allowed
        values of one of them."""
        first = self.params[:self.strength]
        if not self._scope.satisfiable:
            return 0, 0
        domains = self.sut_model.params_domains
        n_free = math.prod(domains[p] for p in first if not self._scope.is_constrained[p])
        constrained = [p for p in first if self._scope.is_constrained[p]]
        if math.prod(domains[p] for p in constrained) < exact_below:
            n_constrained = sum(1 for tupl in self.sut_model.iter_val_tuples(constrained)
                                if self._scope.is_allowed(tupl))
        else:
            n_constrained = max((sum(1 for v in range(domains[p])
                                     if self._scope.is_allowed([PV(p, v)]))
                                 for p in constrained), default=1)
        return n_free * n_constrained, _test_case_bytes(first, self.sut_model)

    def _iter_params(self):
        for i in range(self.strength, len(self.params)):
            yield self.params[i]

    def _cover_p(self, p, fixed_params, test_suite, copy=True, verbose=True):
        new_test_suite = _deep_copy(test_suite) if copy else test_suite
        tupls_pool = TuplesPoolKern(self.sut_model, self.strength, prev_params=fixed_params, p=p)
        num_tuples = tupls_pool.num_tuples()
        if verbose:
            self.print(f"c ***** Extending parameter '{p}' ({len(fixed_params) + 1} of "
                       f"{self.sut_model.n_params} params; domain: "
                       f"{self.sut_model.params_domains[p]}) *****", flush=True)
            self.print(f"c Num tuples: {num_tuples}", flush=True)
        cov = self._horizontal_extension(p, tupls_pool, new_test_suite)[0]
        self.print(f"c Horizontal extension. Num covered: {cov}", flush=True)
        if not tupls_pool.is_empty(cov):
            n_new, n_fit, n_fit_in_new, n_forbidden = self._vertical_growth(
                tupls_pool, new_test_suite)
            if verbose:
                self.print(f"c Vertical growth. Num fit: {n_fit}; New tests: {n_new}; "
                           f"Num fit in new: {n_fit_in_new}; Num forbidden: {n_forbidden}",
                           flush=True)
        return new_test_suite

    def _horizontal_extension(self, p, tupls_pool, test_suite, fix_param=True):
        return self._horizontal_extension_heur(p, tupls_pool, test_suite, fix_param)

    def _horizontal_extension_heur(self, p, tupls_pool, test_suite, fix_param=True):
        cov = 0
        vals = []
        scope = self._scope
        p_constrained = scope.is_constrained[p]
        for test_case in test_suite:
            pvs_iter = (PV(p, v) for v in self.sut_model.iter_values(p))
            if p_constrained:
                # Only the constrained pairs of the test matter to the checker.
                base = scope.row_lits(test_case.test_case)
                valid_pvs = [pv for pv in pvs_iter if scope.allows(base + scope.lits([pv]))]
            else:
                # The test's pairs are allowed, so is any value of a free parameter.
                valid_pvs = list(pvs_iter)
            if not valid_pvs:
                vals.append(None)
                continue
            sorted_vals, coverage = tupls_pool.select_best_value(
                test_case, valid_pvs, self.rng, self.break_val_ties)
            pv = sorted_vals[0]
            if coverage[0] == 0:
                vals.append(None)
                continue
            cov += coverage[0]
            vals.append(pv.v)
            tupls_pool.remove_tuples(test_case, pv)
            if fix_param:
                test_case.fix_param(pv.p, pv.v)
            if tupls_pool.is_empty(cov):
                break
        return cov, vals

    def _vertical_growth(self, tupls_pool, test_suite):
        test_suite_size = len(test_suite)
        n_new = n_fit = n_fit_in_new = n_forbidden = 0
        scope = self._scope
        rows = _Rows(test_suite, self.sut_model.n_params)
        # Each test's constrained pairs, made when first needed and dropped
        # when the test changes.
        test_pairs = [None] * test_suite_size
        for tupl in tupls_pool.iter_tuples():
            if not scope.is_allowed(tupl):
                n_forbidden += 1
                continue
            qs = [pv.p for pv in tupl]
            vs = [pv.v for pv in tupl]
            tupl_scoped = {pv for pv in tupl if scope.is_constrained[pv.p]}
            tupl_covered = False
            for i in rows.compatible(qs, vs):
                test_case = test_suite[i]
                # The test's own pairs are allowed; only the constrained ones
                # can clash with the tuple.
                if tupl_scoped:
                    if test_pairs[i] is None:
                        test_pairs[i] = scope.row_pairs(test_case.test_case)
                    if not scope.is_allowed(set(test_pairs[i]) | tupl_scoped):
                        continue
                test_case.fix_tuple(pv for pv in tupl if pv not in test_case.pv_set)
                rows.set(i, qs, vs)
                test_pairs[i] = None
                tupl_covered = True
                if i >= test_suite_size:
                    n_fit_in_new += 1
                else:
                    n_fit += 1
                break
            if not tupl_covered:
                test_case = TestCase(self.sut_model)
                test_case.fix_tuple(tupl)
                test_suite.append(test_case)
                rows.append(test_case.test_case)
                test_pairs.append(None)
                n_new += 1
        return n_new, n_fit, n_fit_in_new, n_forbidden


# From this many tests on, `_Rows` scans a numpy matrix; below it plain lists
# are as quick, and a small run does not pay for importing numpy.
_NUMPY_ROWS = 64


class _Rows:
    """The value rows of a suite, so that the tests compatible with a tuple
    are found in one scan: plain lists while the suite is small, then one
    growing numpy matrix scanned in a vectorised way."""

    def __init__(self, test_suite, n_params):
        self.n = len(test_suite)
        self.n_params = n_params
        self.lists = [list(tc.test_case) for tc in test_suite]
        self.data = None
        if self.n >= _NUMPY_ROWS:
            self._to_matrix()

    def _to_matrix(self):
        import numpy as np

        self._np = np
        self.data = np.full((max(2 * self.n, 16), self.n_params), -1, dtype=np.int64)
        if self.n:
            self.data[:self.n] = self.lists
        self.lists = None

    def compatible(self, qs, vs):
        """Indices, ascending, of the tests whose entries at `qs` are `vs` or -1."""
        if self.data is None:
            pairs = list(zip(qs, vs))
            return [i for i, row in enumerate(self.lists)
                    if all(row[q] == v or row[q] == -1 for q, v in pairs)]
        sub = self.data[:self.n, qs]
        ok = ((sub == vs) | (sub == -1)).all(axis=1)
        return ok.nonzero()[0].tolist()

    def set(self, i, qs, vs):
        if self.data is None:
            row = self.lists[i]
            for q, v in zip(qs, vs):
                row[q] = v
        else:
            self.data[i, qs] = vs

    def append(self, row):
        if self.data is None:
            self.lists.append(list(row))
            self.n += 1
            if self.n >= _NUMPY_ROWS:
                self._to_matrix()
            return
        if self.n == len(self.data):
            grown = self._np.full((2 * len(self.data), self.n_params), -1, dtype=self._np.int64)
            grown[:self.n] = self.data
            self.data = grown
        self.data[self.n] = row
        self.n += 1


def _test_case_bytes(params, sut_model):
    """The bytes of a partial test with ``params`` set, counting its own
    containers and pairs (not the numbers they hold, which may be shared)."""
    test_case = TestCase(sut_model)
    test_case.fix_tuple(PV(p, 0) for p in params)
    own = [value for value in vars(test_case).values()
           if isinstance(value, (list, set, dict))]
    return (sys.getsizeof(test_case) + sys.getsizeof(vars(test_case))
            + sum(sys.getsizeof(value) for value in own)
            + sum(sys.getsizeof(pv) for pv in test_case.pv_list))


def _deep_copy(test_suite):
    # A test holds its SUT by reference; everything else is its own.
    return [copy.deepcopy(tc, {id(tc.sut_model): tc.sut_model}) for tc in test_suite]
