import collections

from zelkor.formulas import WCNF
from orvane.sut import SystemUnderTest, ParamVal as PV
from orvane.enc.utils import AMO_enc
from orvane.alg.ca.ipog import kern_pool as kernp


def _rank_candidates(pvs, counts, rng, break_val_ties):
    """Orders candidates by decreasing count; equal counts keep their input
    order unless ties are broken with one shuffle of `rng` per count."""
    order = []
    for count in sorted(set(counts), reverse=True):
        indxs = [j for j, c in enumerate(counts) if c == count]
        if break_val_ties:
            rng.shuffle(indxs)
        order.extend(indxs)
    return [pvs[j] for j in order], [counts[j] for j in order]


def _set_fields(pool, sut_model, strength, prev_params, p):
    # `prev_params` is the caller's own list: its order decides the sub-tuples.
    pool.sut_model = sut_model
    pool.strength = strength
    pool.prev_params = prev_params
    pool.p = p
    pool.p_dom = sut_model.params_domains[p]


class TuplesPool:
    """The tuples that pair a new parameter `p` with `strength` - 1 of the
    parameters placed before it, one byte each in a numpy array."""

    def __init__(self, sut_model: SystemUnderTest, strength, prev_params, p, tupls=None) -> None:
        _set_fields(self, sut_model, strength, prev_params, p)
        if tupls is None:
            self.reset()
        else:
            self.pool = tupls

    def reset(self):
        import numpy as np

        domains = self.sut_model.params_domains
        self.p_dom = domains[self.p]
        self.param_tupl_indxs = []
        self.param_tupls = []
        counter = 0
        for sub in self._iter_param_sub_tupls():
            self.param_tupl_indxs.append(counter)
            self.param_tupls.append(sub)
            size = self.p_dom
            for q in sub:
                size *= domains[q]
            counter += size
        self.cov_map = np.ones(counter, dtype=np.byte)

    def select_best_value(self, test_case, pvs, rng, break_val_ties=False):
        vals = [v for _, v in pvs]
        counts = [0] * len(vals)
        row = test_case.test_case
        for sub, start in zip(self.param_tupls, self.param_tupl_indxs):
            pos = self._pack(sub, [row[q] for q in sub], 0)
            if pos is None:
                continue
            base = start + pos
            for j, v in enumerate(vals):
                counts[j] += int(self.cov_map[base + v])
        return _rank_candidates(list(pvs), counts, rng, break_val_ties)

    def num_covered(self):
        import numpy as np

        return int(np.count_nonzero(self.cov_map == 0))

    def num_tuples(self):
        return len(self.cov_map)

    def remove_tuples(self, test_case, pv):
        for sub, start in zip(self.param_tupls, self.param_tupl_indxs):
            pos = self._pack(sub, [test_case.test_case[q] for q in sub], pv.v)
            if pos is not None:
                self.cov_map[start + pos] = 0

    def is_empty(self, cov):
        return not bool((self.cov_map == 1).any())

    def iter_tuples(self):
        import numpy as np

        n_subs = len(self.param_tupls)
        for i, sub in enumerate(self.param_tupls):
            params = sub + (self.p,)
            start = self.param_tupl_indxs[i]
            end = self.param_tupl_indxs[i + 1] if i + 1 < n_subs else len(self.cov_map)
            for pos in np.flatnonzero(self.cov_map[start:end]):
                vals = self._unpack(params, int(pos))
                yield frozenset(PV(q, x) for q, x in zip(params, vals))

    def _iter_param_sub_tupls(self):
        yield from self.sut_model.iter_param_tuples(
            self.strength - 1, params=self.prev_params, use_frozenset=False)

    def _pack(self, param_tupl, val_tupl, v):
        domains = self.sut_model.params_domains
        index = 0
        mult = self.p_dom
        for i in range(len(param_tupl) - 1, -1, -1):
            x = val_tupl[i]
            if x == -1:
                return None
            index += mult * x
            mult *= domains[param_tupl[i]]
        return index + v

    def _unpack(self, param_tupl, index):
        domains = self.sut_model.params_domains
        values = ()
        for q in reversed(param_tupl):
            d = domains[q]
            values = (index % d,) + values
            index //= d
        return values


class TuplesPoolKern:
    """The same pool held by the native coverage map `kern_pool`."""

    def __init__(self, sut_model: SystemUnderTest, strength, prev_params, p, tupls=None) -> None:
        _set_fields(self, sut_model, strength, prev_params, p)
        self.state = kernp.newTuplesPool(sut_model.params_domains, strength, prev_params, p)

    def get_state_cpy(self):
        return self.state

    def set_state(self, state):
        self.state = state

    def reset(self):
        self.state = kernp.newTuplesPool(
            self.sut_model.params_domains, self.strength, self.prev_params, self.p)

    def num_tuples(self):
        return kernp.numTuples(self.state)

    def select_best_value(self, test_case, pvs, rng, break_val_ties=False):
        pvs = list(pvs)
        vals = [v for _, v in pvs]
        counts = kernp.selectBestValue(self.state, test_case.test_case, vals)
        return _rank_candidates(pvs, list(counts), rng, break_val_ties)

    def num_covered(self):
        return kernp.numCovered(self.state)

    def check_coverage(self, test_case_vals, pv):
        return kernp.checkCoverage(self.state, test_case_vals, pv.v)

    def remove_tuples(self, test_case, pv):
        row = test_case if isinstance(test_case, list) else test_case.test_case
        return kernp.removeTuples(self.state, row, pv.v)

    def is_empty(self, cov):
        return kernp.numTuples(self.state) == cov

    def iter_tuples(self):
        # One pair object per (parameter, value), shared by the tuples.
        pvs = [[PV(q, x) for x in range(d)] for q, d in enumerate(self.sut_model.params_domains)]
        for params, vals in kernp.iterTuples(self.state):
            yield frozenset([pvs[q][x] for q, x in zip(params, vals)])

    def print_cov_map(self):
        kernp.printCovMap(self.state)

    def build_msat_formula(self, p, ts_and_vals, fix_param=True):
        """States the choice of one value of `p` per test as a weighted
        MaxSAT formula: one selection variable per (test, value), at most one
        value per test (hard), one unit-weight soft clause per tuple that some
        selection covers. A test with a single candidate is decided at once.
        A test with no candidate takes no part in the formula."""
        formula = WCNF()
        vars_map = {}
        tupls_dict = collections.defaultdict(list)
        covered_tupls = set()
        print("c Building formula...", flush=True)
        vals = [None] * len(ts_and_vals)
        for i, (test_case, test_case_vals) in enumerate(ts_and_vals):
            test_case_vars = []
            test_case_tupls = []
            for v in test_case_vals:
                v_var = formula.new_var()
                test_case_vars.append(v_var)
                vars_map[v_var] = (i, v)
                pv_set = frozenset([PV(p, v)])
                for sub_tupl in test_case.iter_tuples(self.strength - 1):
                    tupl = sub_tupl | pv_set
                    tupls_dict[tupl].append(v_var)
                    test_case_tupls.append(tupl)
            if len(test_case_vars) > 1:
                top, clauses = AMO_enc(test_case_vars, max_var=formula.max_var())
                formula.extend_vars(top - formula.max_var())
                formula.add_clauses(clauses)
            elif len(test_case_vars) == 1:
                covered_tupls.update(test_case_tupls)
                v = vars_map[test_case_vars[0]][1]
                vals[i] = v
                self.remove_tuples(test_case, PV(p, v))
                if fix_param:
                    test_case.fix_param(p, v)
        for tupl, tupl_vars in tupls_dict.items():
            if tupl not in covered_tupls:
                formula.add_clause(tupl_vars, weight=1)
        print("c Num encoded tupls:", len(formula.soft_clauses), flush=True)
        print("c Num skipped tupls:", len(covered_tupls), flush=True)
        return formula, vals, len(covered_tupls), vars_map
