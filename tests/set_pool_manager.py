"""The pool of `PoolManager` kept in Python sets, as a reference.

`SetPoolManager` holds the pool as the pool manager once did: a dict from
parameter tuple to the set of its pooled value tuples and a dict from pair
to the pooled value tuples holding it, filled from the suite's
uncovered-tuple walk. Everything else (window, refinement, placement) is
`PoolManager`'s own. The tests hold the native pool against it.

Its seed is the pooled value tuple of the first parameter tuple that sorts
first, as the native pool's is, and, as that one, a set built in parameter
order: a driver that hands its pairs to a solver in the set's order then
makes the same calls over both pools.
"""
import collections

from orvane.alg.ca.vudev.pool_manager import PoolManager, _NO_PAIRS
from orvane.sut import ParamVal


class SetPoolManager(PoolManager):
    param_tupls_dict = None
    pv_tupls_dict = None

    def __init__(self, sut_model, strength, seed, start_tupl=None, end_tupl=None, **kwargs):
        super().__init__(sut_model, strength, seed, start_tupl=start_tupl, end_tupl=end_tupl,
                         **kwargs)
        self._pool = None
        self._deferred = None
        self.tupls_iterator = self._test_suite.iter_uncov_tupls(strength, start_tupl, end_tupl)
        self._pool_size = 0
        self.param_tupls_dict = collections.defaultdict(set)
        self.pv_tupls_dict = collections.defaultdict(set)

    @property
    def pool_size(self):
        return self._pool_size

    @pool_size.setter
    def pool_size(self, value):
        self._pool_size = value

    def _take_test(self, test_case, want_covered):
        covered_tupls = self._new_test_tupls_removal_func(test_case)
        fits = want_covered and len(covered_tupls) <= self._window_room()
        return covered_tupls if fits else len(covered_tupls)

    def _num_param_tupls(self):
        return len(self.param_tupls_dict)

    def fill_pool(self):
        if not self.unseen_tuples:
            return
        if self.max_pool_size is not None and self.pool_size >= self.max_pool_size:
            return
        for param_tupl, val_tupl, w_indx in self.tupls_iterator:
            if w_indx < 0:
                for pv in val_tupl:
                    self.pv_tupls_dict[pv].add(val_tupl)
                self.param_tupls_dict[param_tupl].add(val_tupl)
                self.pool_size += 1
                if self.max_pool_size is not None and self.pool_size >= self.max_pool_size:
                    return
            else:
                self._add_tupl_to_window(param_tupl, val_tupl, w_indx - self.window_index)
                self.refine_while_window_full()
        self.print("c [PoolManager] No more unseen tuples", flush=True)
        self.unseen_tuples = False

    def _default_new_test_tupls_removal(self, test_case):
        covered_tupls = []
        for tupl in test_case.iter_tuples(self.strength):
            param_tupl = frozenset(p for p, _ in tupl)
            if tupl in self.param_tupls_dict.get(param_tupl, _NO_PAIRS):
                if self._remove_tuple(tupl) != 1:
                    raise AssertionError()
                covered_tupls.append((param_tupl, tupl))
        return covered_tupls

    def _lazy_new_test_tupls_removal(self, test_case):
        values = test_case.test_case
        covered_tupls = []
        for param_tupl, tupls in self.param_tupls_dict.items():
            tupl = frozenset([(p, values[p]) for p in param_tupl])
            if tupl in tupls:
                covered_tupls.append((param_tupl, tupl))
        for _, tupl in covered_tupls:
            self._remove_tuple(tupl)
        return covered_tupls

    def _remove_tuple(self, tupl):
        tupl = frozenset(tupl)
        params = []
        for pv in tupl:
            pv_tupls = self.pv_tupls_dict.get(pv)
            if pv_tupls is None or tupl not in pv_tupls:
                return 0
            params.append(pv[0])
            pv_tupls.discard(tupl)
        param_tupl = frozenset(params)
        tupls = self.param_tupls_dict[param_tupl]
        tupls.discard(tupl)
        if not tupls:
            del self.param_tupls_dict[param_tupl]
        self.pool_size -= 1
        return 1

    def _param_tupl_counts(self):
        return ((param_tupl, len(tupls)) for param_tupl, tupls in self.param_tupls_dict.items())

    def next_param_tupl(self):
        return next(iter(self.param_tupls_dict), None)

    def first_valid_tuple(self, param_tupl):
        return next(iter(self.param_tupls_dict.get(param_tupl, _NO_PAIRS)), None)

    def pict_heuristic(self):
        """The first pooled tuple, (None, None) only when no tuple is left."""
        if self.pool_size == 0 and self.unseen_tuples:
            self.fill_pool()
        for param_tupl, tupls in self.param_tupls_dict.items():
            if tupls:
                return param_tupl, frozenset(sorted(min(tupls, key=sorted)))
        return None, None

    def get_superset_tuples(self, subset_tupl):
        pairs = list(subset_tupl)
        if not pairs:
            raise ValueError("A core needs at least one pair")
        tupls = set(self.pv_tupls_dict.get(pairs[0], _NO_PAIRS))
        for pv in pairs[1:]:
            tupls &= self.pv_tupls_dict.get(pv, _NO_PAIRS)
        yield from tupls

    def add_forbidden_tuples_from_core(self, core_vals):
        self.add_forbidden_tuples(self.get_superset_tuples(core_vals))

    def get_best_pv_exact(self, partial_test, not_possible_vals=set()):
        unfixed = set(partial_test.get_unfixed_params())
        if partial_test.new_pvs:
            pv_set = partial_test.pv_set
            coverage_dict = partial_test.coverage_dict
            touched = set().union(*(self.pv_tupls_dict.get(pv, _NO_PAIRS)
                                    for pv in partial_test.new_pvs))
            for tupl in touched:
                missing = tupl - pv_set
                if len(missing) == 1:
                    (q,) = missing
                    coverage_dict[q] += 1
        return self._best_of_counts(partial_test.coverage_dict.items(), unfixed,
                                    not_possible_vals)

    def _is_pooled(self, tupl):
        tupl = frozenset(tupl)
        return tupl in self.param_tupls_dict.get(frozenset(p for p, _ in tupl), _NO_PAIRS)

    def _pooled_supersets(self, pairs):
        return self.get_superset_tuples(pairs)

    def _pair_weights(self, pvs):
        return [len(self.pv_tupls_dict.get(pv, _NO_PAIRS)) for pv in pvs]

    def _ipog_counts(self, partial_test, p, vals):
        counts = []
        for v in vals:
            pv = ParamVal(p, v)
            pv_tupls = self.pv_tupls_dict.get(pv, _NO_PAIRS)
            counts.append(0 if not pv_tupls else
                          sum(1 for partial_tupl in partial_test.iter_tuples(self.strength - 1)
                              if partial_tupl | {pv} in pv_tupls))
        return counts
