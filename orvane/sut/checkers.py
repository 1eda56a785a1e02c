"""Constraint checking of value tuples and partial tests with an incremental SAT solver."""

from zelkor.solvers.sat import Glucose41


class SatForbiddenTuplChecker:
    """Tells allowed value tuples from forbidden ones for one SUT.

    The solver is loaded once, in the constructor, with the constraints of a
    single test (test 0); every question is a solve under assumptions, so the
    clause set never changes afterwards and the solver is never rebuilt.
    """

    def __init__(self, sut_model, solver=None):
        self.sut_model = sut_model
        self.solver = solver
        if solver is None:
            self.solver = Glucose41(seed=1)
            self.solver.set_incremental()
        # The whole formula, so that the solver knows every variable of the
        # test, also of parameters that no clause mentions: a model then
        # decodes to a value for each of them.
        self.solver.add_clauses(sut_model.constr2cnf())

    def is_allowed(self, val_tupl):
        """The solver's answer for the tuple: True, False, or None (undecided).

        Pairs whose value is None are left out.
        """
        x = self.sut_model.x
        domains = self.sut_model.params_domains
        assumptions = []
        for p, v in val_tupl:
            if v is None:
                continue
            # x() itself does not look at the domains: an index outside them
            # would silently name another parameter's variable.
            if not (0 <= p < len(domains) and 0 <= v < domains[p]):
                raise ValueError(f"No value {v!r} of parameter {p!r} in this SUT")
            assumptions.append(x(0, p, v))
        return self.solver.solve(assumptions)

    def complete_test(self, test_case, params=None):
        """A full valid test holding every given pair of `test_case`.

        With `params` given, only the parameters in it keep their values and
        the others are None.
        """
        if self.is_allowed(test_case) is not True:
            raise AssertionError("Test case is not extensible")
        new_test_case = self.sut_model.sat_model_to_ca(self.solver.model(), num_t=1)[0]
        if params is not None:
            new_test_case = [v if p in params else None
                             for p, v in enumerate(new_test_case)]
        return new_test_case

    def propagate_test(self, test_case):
        raise NotImplementedError("TODO: Need adaptation")
