"""SUT-G: SUT instances of a chosen hardness carved out of CNF formulas.

`gen_sut` looks for a satisfiable sub-problem of a formula (the formula with
some literals fixed to true) that a SAT solver needs between `min_confl` and
`max_confl` conflicts to solve, on average over several solver seeds, and
that leaves at least `n_params` variables unfixed. The sub-problem is then
simplified into a formula of its own, `n_params` of its variables become
two-valued parameters, and the result is written as a native SUT file.
"""
import random
import threading

from zelkor.formulas import CNF
from zelkor.formulas.loaders import load_cnf
from zelkor import free_memory
from zelkor.free_memory import format_bytes
from zelkor.solvers.engine_memory import engine_bytes
from zelkor.solvers.sat import Glucose41

from orvane.utils.files import write_formula

SEED_RANGE = 10000000


def gen_sut(instance, timeout, n_params, out_file, n_seeds=5, max_confl=10000, min_confl=5000,
            inc_assumps=10, dec_assumps=5, max_tries=100, seed=1, room=None):
    """Writes to `out_file` a SUT of `n_params` parameters carved out of the
    DIMACS CNF file `instance` (plain or gzip); each single solve may take
    `timeout` seconds. The formula and the solver fit in the memory of
    `room` (a `zelkor.free_memory.MemoryRoom`; the memory free on this
    machine when None), or are refused. The generator's own failures raise
    ValueError, and no file is written by a failed call."""
    check_settings(timeout, n_params, n_seeds, max_confl, min_confl, inc_assumps, dec_assumps)
    rng = random.Random(seed)
    seeds = rng.sample(range(SEED_RANGE), n_seeds)
    fixed, formula = find_satisfiable_subproblem(
        instance, n_params, min_confl, max_confl, max_tries, inc_assumps, dec_assumps, seeds,
        timeout, rng=rng, room=room)
    new_formula = simplify(formula, fixed)
    n_vars = new_formula.max_var()
    if n_params > n_vars:
        raise ValueError(f"The simplified subproblem has only {n_vars} variables, "
                         f"fewer than the {n_params} parameters asked for")
    params = sorted(rng.sample(range(1, n_vars + 1), n_params))
    for p in params:
        new_formula.add_comment(f"p{p}: {p},{-p}")
    write_formula(new_formula, out_file)


def check_settings(timeout, n_params, n_seeds, max_confl, min_confl, inc_assumps, dec_assumps):
    """Settings with which the search cannot work: refused before any solve."""
    if timeout > threading.TIMEOUT_MAX:
        # No timer can wait that long.
        raise ValueError(f"timeout must be at most {threading.TIMEOUT_MAX:.0f}s, not {timeout}s")
    if not 1 <= n_seeds <= SEED_RANGE:
        raise ValueError(f"n_seeds must lie in 1..{SEED_RANGE}, not {n_seeds}")
    if n_params < 0:
        raise ValueError(f"n_params must not be negative, not {n_params}")
    if min_confl > max_confl:
        raise ValueError(f"min_confl ({min_confl}) must not exceed max_confl ({max_confl})")
    if inc_assumps < 1:
        raise ValueError(f"inc_assumps must be at least 1, not {inc_assumps}")
    if dec_assumps < 1:
        raise ValueError(f"dec_assumps must be at least 1, not {dec_assumps}")


def find_satisfiable_subproblem(instance, n_params, min_confl, max_confl, max_tries, inc_assumps,
                                dec_assumps, seeds, timeout, rng=random, room=None):
    """(literals fixed by the accepted sub-problem, the whole input `CNF`)."""
    formula = load_cnf(str(instance), return_complete=True, room=room)
    check_search_memory(formula, len(seeds), room)
    sat = Glucose41()
    sat.set_incremental()
    sat.add_clauses(formula)
    if n_params > sat.max_var():
        raise ValueError(f"The formula has only {sat.max_var()} variables, "
                         f"fewer than the {n_params} parameters asked for")
    sat.set("rnd-freq", 0.5)
    sat.set("rnd-pol-freq", 0.5)
    assumps = set()

    def propagate(assumps):
        units = sat.get_trail(0)
        _, implied = sat.propagate(units + list(assumps))
        return set(implied).union(units)

    def has_alive_vars():
        return sat.max_var() - len(propagate(assumps)) >= n_params

    model, c = solve_subproblem(sat, assumps, seeds, timeout, rng=rng)
    if c < min_confl or not has_alive_vars() or model is None:
        raise ValueError("Formula not suitable for creating a SUT")
    tries = 1
    while tries < max_tries:
        if c < min_confl or not has_alive_vars():
            if not assumps:
                raise ValueError("Could not simplify the subproblem further")
            keep = max(0, len(assumps) - dec_assumps)
            assumps = set(rng.sample(sorted(assumps), keep))
        elif c > max_confl:
            # Every literal left, when fewer than inc_assumps are.
            outside = [lit for lit in model if lit not in assumps]
            assumps.update(rng.sample(outside, min(inc_assumps, len(outside))))
        else:
            return propagate(assumps), formula
        if has_alive_vars():
            model, c = solve_subproblem(sat, assumps, seeds, timeout, rng=rng)
            tries += 1
    raise ValueError("Could not find a suitable subproblem within 'max_tries'")


# What the search keeps for each variable besides the engine: a model of
# every seed's solve (a list of int objects, 40 bytes an entry) and the
# literals that propagation fixes (a list and a set of them, about 100).
MODEL_BYTES_PER_VAR = 40
PROPAGATION_BYTES_PER_VAR = 100


def check_search_memory(formula, n_seeds, room=None):
    """Raises ValueError, with the figures, when the SAT engine loaded with
    ``formula`` and what the search keeps over its variables (``n_seeds``
    models) cannot fit in the memory of ``room`` (the memory free on this
    machine when None) beside the formula, which is in memory already."""
    n_vars, n_clauses = formula.max_var(), len(formula.clauses)
    n_lits = sum(map(len, formula.clauses))
    need = (engine_bytes(n_vars, n_clauses, n_lits)
            + (MODEL_BYTES_PER_VAR * n_seeds + PROPAGATION_BYTES_PER_VAR) * n_vars)
    memory, words = (room or free_memory.MemoryRoom()).now()
    if need > memory:
        raise ValueError(
            f"the SAT solver over its {n_vars} variables, {n_clauses} clauses and {n_lits} "
            f"literals, with {n_seeds} models of the search, needs at least "
            f"{format_bytes(need)} of memory, more than the {format_bytes(memory)} {words}")


def simplify(formula, assumps):
    """The clauses of `formula` left open by the true literals `assumps`,
    without the literals they falsify, variables renumbered from 1 in the
    order the clauses meet them."""
    new_formula = CNF()
    assumps = set(assumps)
    opposite = {-lit for lit in assumps}
    var_mngr = VarMngr()
    for clause in formula.clauses:
        new_clause = []
        for lit in clause:
            if lit in assumps:
                break
            if lit not in opposite:
                new_clause.append(var_mngr.translate_lit(lit))
        else:
            if not new_clause:
                raise AssertionError((new_clause, assumps))
            new_formula.add_clause(new_clause)
    # Variables numbered in a clause that turned out satisfied stay free
    # variables of the result.
    new_formula.set_minimum_vars(var_mngr.counter - 1)
    return new_formula


def solve_subproblem(sat, assumps, seeds, timeout, rng=random):
    """(one model of the measurement drawn at random, average conflicts)."""
    total = 0
    models = []
    for seed in seeds:
        cc, model = _num_conflicts_and_model(sat, assumps, seed, timeout)
        total += cc
        models.append(model)
    return rng.choice(models), total / len(seeds)


def _num_conflicts_and_model(s, assumps, seed, timeout):
    """(conflicts spent by one solve under `assumps` with `seed`, its model)."""
    prev_confl = s.num_conflicts()
    s.set("seed", seed)
    timer = threading.Timer(timeout, s.interrupt)
    timer.daemon = True
    timer.start()
    try:
        is_sat = s.solve(list(assumps))
    finally:
        timer.cancel()
        # A timer that fired just as the solve ended must not stop the next one.
        timer.join()
        s.clear_interrupt()
    if is_sat is not True:
        reason = "is UNSAT" if is_sat is False else f"could not be solved within {timeout}s"
        raise ValueError("Formula " + reason)
    return s.num_conflicts() - prev_confl, s.model()


class VarMngr:
    """New, dense variable numbers for the variables a formula keeps."""

    def __init__(self):
        self.var_mngr = {}
        self.counter = 1

    def translate_lit(self, lit):
        sign = 1 if lit > 0 else -1
        var = abs(lit)
        new = self.var_mngr.get(var)
        if new is None:
            new = self.var_mngr[var] = self.counter
            self.counter += 1
        return new * sign
