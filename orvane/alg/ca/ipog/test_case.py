import itertools

from orvane.sut import SystemUnderTest, ParamVal as PV


class TestCase:
    """A partial test of the IPOG builder; -1 marks an unset parameter."""

    def __init__(self, sut_model: SystemUnderTest):
        self.sut_model = sut_model
        self.n_params = sut_model.n_params
        self.test_case = [-1] * self.n_params
        self.param_fix_order = []
        self.fixed_params = set()
        self.pv_list = []
        self.pv_set = set()
        self.params_domains = list(sut_model.params_domains)
        self.neg_prop_pvs = set()

    def get_unfixed_params(self):
        # Parameters that still have no value.
        for p, v in enumerate(self.test_case):
            if v == -1:
                yield p

    def fix_param(self, p, v):
        self.test_case[p] = v
        self.param_fix_order.append(p)
        self.fixed_params.add(p)
        pv = PV(p, v)
        self.pv_list.append(pv)
        self.pv_set.add(pv)
        self.params_domains[p] = 0

    def fix_tuple(self, tupl):
        for p, v in tupl:
            self.fix_param(p, v)

    def remove_param(self, p):
        v = self.test_case[p]
        self.test_case[p] = -1
        self.param_fix_order.remove(p)
        self.fixed_params.remove(p)
        pv = PV(p, v)
        self.pv_list.remove(pv)
        self.pv_set.remove(pv)
        self.params_domains[p] = self.sut_model.params_domains[p]

    def replace_value(self, p, v):
        self.remove_param(p)
        self.fix_param(p, v)

    def update_domains(self, forbidden_pvs):
        given = set(forbidden_pvs)
        for p, _ in given - self.neg_prop_pvs:
            if p not in self.fixed_params:
                self.params_domains[p] -= 1
        self.neg_prop_pvs |= given

    def to_pv_list(self):
        return list(self.pv_list)

    def is_complete(self):
        return len(self.param_fix_order) == self.n_params

    def iter_tuples(self, strength):
        for comb in itertools.combinations(list(self.pv_list), strength):
            yield frozenset(comb)

    def __len__(self):
        return len(self.param_fix_order)

    def __repr__(self):
        return repr(self.test_case)
