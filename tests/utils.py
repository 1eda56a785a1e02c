"""Random constraint strategy shared by the self-check suites."""
from hypothesis import assume, strategies as st

from zelkor.solvers.sat import Glucose41
from zelkor.formulas import CNF

from orvane.sut import SystemUnderTest


@st.composite
def rand_CNF(draw, sut_model: SystemUnderTest, n_auxs=0):
    """A satisfiable CNF of 1 to 50 clauses over the value literals of test 0
    of ``sut_model``, plus ``n_auxs`` free auxiliary variables above them.

    Satisfiable together with the exactly-one rules of the SUT's parameters.
    """
    lits = [sut_model.x(0, p, v) for p, v in sut_model.iter_pvs()]
    max_var = max(abs(lit) for lit in lits)
    for i in range(n_auxs):
        aux = max_var + i + 1
        lits += [aux, -aux]
    n_vars = len({abs(lit) for lit in lits})
    formula = CNF()
    for _ in range(draw(st.integers(1, 50))):
        formula.add_clause(draw(st.lists(st.sampled_from(lits), min_size=1,
                                         max_size=n_vars, unique_by=abs)))
    # A SUT of the same numbering (explicit literals included) but its own
    # variable count, which the constraints may widen.
    new_sut = SystemUnderTest(sut_model.params_domains, sut_model.params_names,
                              sut_model.params_values, getattr(sut_model, "xvars", []))
    new_sut.set_constraints(formula)
    solver = Glucose41()
    solver.add_clauses(new_sut.constr2cnf().clauses)
    assume(solver.solve() is True)
    return formula
