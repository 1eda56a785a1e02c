"""MaxSAT-its: one MaxSAT-optimal test at a time."""

from zelkor.solvers.sat import Glucose41
from orvane.alg.ca.budget import say
from orvane.enc.linear import IncrementalLinearMaxSat
from orvane.enc.tn.maxsat import encode_tuple_number_maxsat_one_test
from orvane.sut import SystemUnderTest


def run_maxsat_its(sut_model: SystemUnderTest, strength: int, seed: int = 1,
                   soft_param_tupls=False, filter_allowed=True, timeout=None,
                   intermediate_timeout=10):
    """Tests that each cover as many still uncovered tuples as the MaxSAT
    search finds, until every tuple is covered or a test covers none."""
    wcnf, cvars = encode_tuple_number_maxsat_one_test(sut_model, strength, soft_param_tupls,
                                                      filter_allowed)
    g = Glucose41(seed=seed)
    g.set_incremental()
    solver = IncrementalLinearMaxSat(wcnf, g, seed=seed, verbose=False)
    test_suite = []
    assumptions = []
    say(f"c To be covered: {len(cvars)} tuples")
    while cvars:
        cost = solver.solve(assumptions=assumptions, timeout=timeout,
                            intermediate_timeout=intermediate_timeout)
        if cost is None:
            # No model at all: the time limits struck first or the constraints admit no test.
            say("c No test found. Exiting.")
            break
        model = solver.get_model()
        covered = []
        for xvars, cvar in cvars.items():
            if all(model[abs(x) - 1] == x for x in xvars):
                covered.append(xvars)
                assumptions.append(-cvar)
        if not covered:
            say("c Found test with 0 coverage. Exiting.")
            break
        for xvars in covered:
            del cvars[xvars]
        test_suite.append(sut_model.sat_model_to_ca(model, num_t=1)[0])
        say(f"o T:{len(test_suite)};TCov:{len(covered)};AccCov:{len(assumptions)}")
    return test_suite
