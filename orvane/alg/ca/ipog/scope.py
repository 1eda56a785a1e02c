import collections

from orvane.sut import SystemUnderTest


class ConstraintScope:
    """Answers the checker's question for sets of (parameter, value) pairs,
    asking the SAT solver only about the parameters the constraints touch.

    A parameter whose literals occur in no constraint clause, share no
    variable with another parameter and stand on distinct variables of their
    own (or are x and -x of two values), is tied to nothing but its own
    exactly-one encoding, which then allows each of its values: any single
    value of it joins any satisfiable set of pairs of the other parameters.
    So the pairs of such parameters can be left out of the assumptions
    without changing any answer. (Literals such as 1, -1, 2 make one value
    impossible, so that parameter is constrained.)
    """

    def __init__(self, sut_model: SystemUnderTest, checker):
        self.checker = checker
        constr_vars = {abs(lit) for clause in sut_model.constraints.clauses for lit in clause}
        owners = collections.defaultdict(set)
        constrained = set()
        for p in sut_model.iter_params():
            lits = [sut_model.x(0, p, v) for v in sut_model.iter_values(p)]
            for lit in lits:
                owners[abs(lit)].add(p)
            if len({abs(lit) for lit in lits}) != len(lits) and lits != [lits[0], -lits[0]]:
                constrained.add(p)
        for var, params in owners.items():
            if var in constr_vars or len(params) > 1:
                constrained |= params
        self.constrained = sorted(constrained)
        self.is_constrained = [p in constrained for p in range(sut_model.n_params)]
        self.satisfiable = bool(checker.is_allowed([]))
        # The assumption literal of every constrained pair (None for the
        # others), so that a question costs one solve and no look-ups.
        self._lits = [[sut_model.x(0, p, v) for v in sut_model.iter_values(p)]
                      if self.is_constrained[p] else None
                      for p in range(sut_model.n_params)]
        self._solve = checker.solver.solve

    def is_allowed(self, pairs):
        """True when the constraints allow all `pairs` together."""
        return self.allows(self.lits(pairs))

    def lits(self, pairs):
        """The assumption literals of the constrained ones of `pairs`."""
        lits = self._lits
        return [lits[p][v] for p, v in pairs if lits[p] is not None]

    def row_lits(self, row):
        """The assumption literals of the set constrained entries of a test row."""
        lits = self._lits
        return [lits[q][row[q]] for q in self.constrained if row[q] != -1]

    def row_pairs(self, row):
        """The set pairs of a test row on the constrained parameters."""
        return [(q, row[q]) for q in self.constrained if row[q] != -1]

    def allows(self, assumptions):
        """True when the constraints allow all the pairs behind `assumptions`."""
        if not assumptions:
            return self.satisfiable
        return bool(self._solve(assumptions))
