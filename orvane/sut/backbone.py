"""Backbone of the formula held by an incremental SAT solver."""
import threading


def extract_backbone(solver, vars=[], timeout=None, return_vars=True):
    """Literals true in every model of the formula loaded in ``solver``.

    ``vars`` restricts the search to those variables (all variables of the
    solver when empty). ``timeout`` bounds each candidate check in seconds;
    candidates whose check was interrupted are returned after the backbone
    literals. With ``return_vars`` the variables are returned, otherwise the
    signed literals.
    """
    if not vars:
        vars = range(1, solver.max_var() + 1)
    if not solver.solve():
        raise ValueError("Formula in the solver is UNSAT, cannot compute backbone")
    model = solver.model()
    candidates = {model[v - 1] for v in vars}
    backbone = []
    undecided = []
    while candidates:
        lit = candidates.pop()
        res = _timeout_solve(solver, backbone + [-lit], timeout)
        if res is False:
            backbone.append(lit)
        elif res is None:
            undecided.append(lit)
        else:
            candidates.intersection_update(solver.model())
    result = backbone + undecided
    if return_vars:
        return [abs(lit) for lit in result]
    return result


def _timeout_solve(solver, assumptions, timeout):
    """One solve under ``assumptions``, interrupted after ``timeout`` seconds."""
    solver.clear_interrupt()
    if timeout is None:
        return solver.solve(assumptions)
    timer = threading.Timer(timeout, solver.interrupt)
    timer.start()
    try:
        return solver.solve(assumptions)
    finally:
        timer.cancel()
