"""MaxSAT-its: one MaxSAT-optimal test at a time."""

import random
from collections import defaultdict

from zelkor.solvers.sat import Glucose41
from orvane.alg.ca.budget import say
from orvane.enc.linear import IncrementalLinearMaxSat
from orvane.enc.tn.maxsat import encode_tuple_number_maxsat_one_test
from orvane.sut import SystemUnderTest


def run_maxsat_its(sut_model: SystemUnderTest, strength: int, seed: int = 1,
                   soft_param_tupls=False, filter_allowed=True, timeout=None,
                   intermediate_timeout=10):
    """Tests that each cover as many still uncovered tuples as the MaxSAT
    search finds, until every tuple is covered or none left can be.

    Each search starts from a greedy test that holds an uncovered tuple, and
    a search stopped by its time limits still gives the best test it found,
    so every search gives a test that covers something new.
    """
    wcnf, cvars = encode_tuple_number_maxsat_one_test(sut_model, strength, soft_param_tupls,
                                                      filter_allowed)
    g = Glucose41(seed=seed)
    g.set_incremental()
    # A test covers at most one value tuple of each parameter tuple.
    groups = [] if soft_param_tupls else _param_tupl_groups(sut_model, wcnf, cvars)
    solver = IncrementalLinearMaxSat(wcnf, g, seed=seed, verbose=False,
                                     exclusive_groups=groups)
    picker = _GreedyPicker(sut_model, cvars, seed)
    test_suite = []
    assumptions = []
    say(f"c To be covered: {len(cvars)} tuples")
    while cvars:
        start, covered = picker.pick(cvars)
        if start is None:
            # Every tuple left is forbidden (kept by filter_allowed false): no
            # test covers any of them, or the constraints allow no test at all.
            say("c Found test with 0 coverage. Exiting." if test_suite
                else "c No test found. Exiting.")
            break
        in_start = set(covered)
        g.set_phases(start + [cvar if xvars in in_start else -cvar
                              for xvars, cvar in cvars.items()])
        cost = solver.solve(assumptions=assumptions, timeout=timeout,
                            intermediate_timeout=intermediate_timeout)
        model = start
        if cost is not None:
            found = solver.get_model()
            found_covered = _covered(cvars, found)
            if len(found_covered) >= len(covered):
                model, covered = found, found_covered
        for xvars in covered:
            cvar = cvars.pop(xvars)
            assumptions.append(-cvar)
            # Also for good: the solver drops what it no longer needs instead
            # of taking every covered tuple up again as an assumption.
            g.add_clause([-cvar])
        test_suite.append(sut_model.sat_model_to_ca(model, num_t=1)[0])
        say(f"o T:{len(test_suite)};TCov:{len(covered)};AccCov:{len(assumptions)}")
    return test_suite


def _covered(cvars, model):
    """The keys of `cvars` whose literals all hold in `model` (a list of
    signed literals, variable v at index v - 1)."""
    if model is None:
        return []
    return [xvars for xvars in cvars
            if all(model[abs(x) - 1] == x for x in xvars)]


def _param_tupl_groups(sut_model, wcnf, cvars):
    """The soft clauses of the value tuples of each parameter tuple."""
    param_of = {sut_model.x(0, p, v): p for p in sut_model.iter_params()
                for v in sut_model.iter_values(p)}
    soft_index = {clause[0]: i for i, (_, clause) in enumerate(wcnf.soft_clauses)}
    groups = defaultdict(list)
    for xvars, cvar in cvars.items():
        groups[frozenset(param_of[x] for x in xvars)].append(soft_index[cvar])
    return list(groups.values())


class _GreedyPicker:
    """A valid test that holds one uncovered tuple the constraints allow,
    built one parameter at a time, each taking the value that covers the
    most uncovered tuples together with the values chosen before it (ties
    broken at random, from the run's seed), as far as the constraints
    allow."""

    def __init__(self, sut_model, cvars, seed):
        constraints = sut_model.constr2cnf()
        self.solver = Glucose41(seed=seed)
        self.solver.add_clauses(constraints)
        self.n_vars = constraints.max_var()
        self.rng = random.Random(seed)
        # Parameters with more values first: they have more tuples to place.
        params = sorted(sut_model.iter_params(), key=lambda p: -sut_model.params_domains[p])
        self.choices = [[sut_model.x(0, p, v) for v in sut_model.iter_values(p)]
                        for p in params]
        self.keys_of = defaultdict(list)
        for xvars in cvars:
            for x in xvars:
                self.keys_of[x].append(xvars)
        # Tuples whose values occur in few tuples first: they are the hard
        # ones to fit into a test late in the run.
        self.seed_order = sorted(cvars, key=lambda xvars: sum(len(self.keys_of[x])
                                                             for x in xvars))
        self.seed_next = 0

    def pick(self, cvars):
        """(the literals of the test's variables, constraint auxiliaries
        included, as a model list; the keys of `cvars` it covers), or
        (None, []) when no uncovered tuple is allowed."""
        test = self._build(cvars, ())
        covered = _covered(cvars, test)
        if covered:
            return test, covered
        seed = self._allowed_tuple(cvars)
        test = None if seed is None else self._build(cvars, seed)
        return test, _covered(cvars, test)

    def _build(self, cvars, seed):
        assumptions = list(seed)
        chosen = set(seed)
        for lits in self.choices:
            if any(lit in chosen or -lit in chosen for lit in lits):
                continue  # a parameter of the seed tuple
            scored = [(self._gain(lit, chosen, cvars), self.rng.random(), lit) for lit in lits]
            for _, _, lit in sorted(scored, reverse=True):
                if self.solver.solve(assumptions + [lit]) is True:
                    assumptions.append(lit)
                    chosen.add(lit)
                    break
        if self.solver.solve(assumptions) is not True:
            return None
        return self.solver.model()[:self.n_vars]

    def _allowed_tuple(self, cvars):
        """The first uncovered tuple in seed order that some valid test holds."""
        order = self.seed_order
        while self.seed_next < len(order):
            xvars = order[self.seed_next]
            if xvars in cvars and self.solver.solve(list(xvars)) is True:
                return xvars
            self.seed_next += 1
        return None

    def _gain(self, lit, chosen, cvars):
        keys = self.keys_of[lit]
        live = [xvars for xvars in keys if xvars in cvars]
        if len(live) < len(keys):
            self.keys_of[lit] = keys = live
        gain = sum(1 for xvars in keys if all(x == lit or x in chosen for x in xvars))
        return gain
