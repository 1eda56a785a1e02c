"""A weighted CNF whose hard clauses go straight into an attached SAT solver."""
from zelkor.formulas import WCNF


class CustomWCNF(WCNF):
    """`WCNF` that hands every hard clause added one at a time to `solver`.

    With a solver attached, such a clause is held by the solver only; soft
    clauses, the variable counter and clauses added in bulk (`add_clauses`)
    stay in the formula as in the base class. A consumer that loads the
    formula's stored hard clauses into the same solver thus sees every hard
    clause exactly once.
    """

    def __init__(self, solver=None):
        self.solver = solver
        super().__init__()

    def add_clause(self, literals, weight=WCNF.INF_WEIGHT):
        if weight == WCNF.INF_WEIGHT and self.solver is not None:
            self.solver.add_clause(literals)
            return
        super().add_clause(literals, weight)
