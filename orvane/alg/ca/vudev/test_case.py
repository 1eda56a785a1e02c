"""The partial test that VUDEV-its grows one pair at a time."""
import collections
import itertools

from orvane.sut import SystemUnderTest, ParamVal


class TestCase:
    """One test under construction: values, the order they were fixed in, and
    the per-test counters that the pool managers' heuristics keep.

    `new_pvs` holds the pairs of the latest fixing operation: one pair after
    `fix_param`, the whole tuple after `fix_tuple`, none after a `remove`.
    """

    __test__ = False  # not a pytest class, whatever its name says

    def __init__(self, sut_model: SystemUnderTest):
        self.sut_model = sut_model
        self.n_params = sut_model.n_params
        self.test_case = [None] * self.n_params
        self.param_fix_order = []
        self.pv_list = []
        self.pv_set = set()
        self.frozen_index = 0
        self.new_pvs = []
        self.coverage_dict = collections.defaultdict(int)
        self.param_indx = 0

    def get_unfixed_params(self):
        return [p for p, v in enumerate(self.test_case) if v is None]

    def fix_param(self, p, v):
        if not 0 <= p < self.n_params:
            raise IndexError(f"Parameter {p} is outside 0..{self.n_params - 1}")
        if self.test_case[p] is not None:
            raise ValueError(f"Parameter {p} is already fixed to {self.test_case[p]}")
        self.test_case[p] = v
        self.param_fix_order.append(p)
        pv = ParamVal(p, v)
        self.pv_list.append(pv)
        self.pv_set.add(pv)
        self.new_pvs = [pv]

    def fix_tuple(self, tupl):
        pairs = list(tupl)
        for p, v in sorted(pairs):
            self.fix_param(p, v)
        self.new_pvs = pairs

    def to_pv_list(self):
        return [ParamVal(p, self.test_case[p]) for p in self.param_fix_order]

    def iterate(self):
        yield from self.pv_list

    def iter_param_fix_order(self):
        return reversed(self.param_fix_order)

    def remove(self, p):
        if p not in self.param_fix_order:
            return
        self.param_fix_order.remove(p)
        pv = ParamVal(p, self.test_case[p])
        self.pv_list.remove(pv)
        self.pv_set.discard(pv)
        self.test_case[p] = None
        self.new_pvs = []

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
        for comb in itertools.combinations(self.pv_list, strength):
            yield frozenset(comb)

    def __len__(self):
        return len(self.param_fix_order)
