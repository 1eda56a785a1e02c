"""The package's own MaxSAT solvers: linear search on the cost.

Every soft clause gets a block literal that is true whenever the clause is
false; an incremental pseudo-Boolean encoder bounds the weighted sum of the
true block literals, and each model of cost c lowers the bound to c - 1,
until no model is left (optimum), a model of cost 0 turns up, or a timer
interrupts the SAT solver. Progress goes to standard output in the MaxSAT
line protocol ("c", "o" and "s" lines).
"""
import math
import threading
import time

from zelkor import free_memory
from zelkor.encoders.pb import IncrementalEncoder, counted_by_network, weights_too_large
from zelkor.encoders.pb_size import counter_bytes
from zelkor.maxsat_output import (STATUS_OPTIMUM, STATUS_UNKNOWN, STATUS_UNSATISFIABLE,
                                  comment_line, cost_line, status_line)
from zelkor.solvers.sat import Cadical


# The sorting network counts the soft clauses of `LinearMaxSat` when its
# estimated size (`counter_bytes`: its clauses and variables in the SAT
# engine) is at most a quarter of the memory available and at most
# NETWORK_MAX_BYTES; beyond, the adder, whose size grows linearly with the
# number of soft clauses. The network's unit bounds make the search far
# stronger (a third lower costs in a minute, optima proven where the adder
# proves none), but its size grows as W log^2 W with the counted weight W,
# and the engine's learnt clauses come on top of it. The limit admits some
# 30,000 unit-weight soft clauses on MiniSat (18,000 on CaDiCaL): with
# 30,000, a one-minute gen_maxsat run peaked at 0.7 GiB; a network over
# 54,000 took 2 GiB.
NETWORK_MAX_BYTES = 640 << 20
NETWORK_MEMORY_SHARE = 4


def counts_by_network(weights, solver):
    """Whether `LinearMaxSat` counts `weights` with the sorting network in
    `solver` (else with the adder)."""
    need = counter_bytes(weights, True, solver.ENGINE)
    return need <= NETWORK_MAX_BYTES and \
        need * NETWORK_MEMORY_SHARE <= free_memory.available_memory()


def sink(*args, **kwargs):
    """Does nothing: stands in for `print` or a callback that is switched off."""
    return None


class NoModelError(RuntimeError):
    """`get_model` was called although the last search found no model."""


class LinearMaxSat:
    """Linear-search MaxSAT over a `zelkor` WCNF, for one search.

    `solve` adds the hard clauses, the relaxed soft clauses and the bound
    encoding to the SAT solver for good and draws the block variables from
    the formula, so an object serves a single `solve`; `get_model` may then
    be called any number of times.
    """

    def __init__(self, formula, solver=None, opt_callback_func=None, seed=1234,
                 not_decide_vars=[], decide_card_vars=True, verbose=True):
        self.formula = formula
        self.num_vars = formula.max_var()
        self.solver = Cadical(seed=seed) if solver is None else solver
        if (not_decide_vars or not decide_card_vars) and \
                not getattr(self.solver, "SKIPS_DECISIONS", True):
            option = "not_decide_vars" if not_decide_vars else "decide_card_vars=False"
            raise ValueError(f"{option} needs a solver that can keep variables out of its "
                             f"decisions, such as Glucose41; {type(self.solver).__name__} "
                             f"cannot")
        self.verbose = verbose
        self.weights = [w for w, _ in formula.soft_clauses]
        self.opt_callback_func = sink if opt_callback_func is None else opt_callback_func
        self.not_decide_vars = not_decide_vars
        self.decide_card_vars = decide_card_vars
        self._solved = False
        # The status line of the search once `solve` has ended: "OPTIMUM
        # FOUND", "UNSATISFIABLE" or "UNKNOWN" (stopped by a time limit).
        self.status = None

    def solve(self, timeout=None, intermediate_timeout=None):
        """Runs the search; returns the best cost found, or None without a model.

        `timeout` limits the whole search and `intermediate_timeout` each SAT
        call, in seconds; None or 0 sets no limit. Both count from the start,
        so loading the solver and building the bound's encoding count too.

        A small soft part (a counted weight up to `UNARY_LIMIT`) enters the
        solver with the sorting network before the first SAT call. A larger
        one waits for the first model: that SAT call sees the hard clauses
        alone, so a first answer comes as fast as the hard part allows, and
        the bound is built for one below that model's cost, by the sorting
        network where it fits in memory (`counts_by_network`), else by the
        adder, linear in the number of soft clauses.
        """
        _check_timeouts(timeout, intermediate_timeout)
        if self._solved:
            raise RuntimeError("LinearMaxSat serves one search; build a new one to solve again")
        too_large = weights_too_large(self.weights)
        if too_large:
            raise ValueError(f"the soft clauses cannot be counted: {too_large}")
        self._solved = True
        start_time = time.time()
        formula, solver = self.formula, self.solver
        self.best_model_ = None
        self.best_cost = math.inf
        cost = None
        with _SearchTimers(solver, timeout, intermediate_timeout) as timers:
            solver.add_clauses(formula.hard_clauses)
            self.block_vars, relaxed = _relax_soft_clauses(formula)
            own_top = formula.max_var()
            network = counts_by_network(self.weights, solver)
            bound = _Bound(solver, list(zip(self.block_vars, self.weights)), own_top, network)
            if network and counted_by_network(self.weights):
                solver.add_clauses(relaxed)
                relaxed = None
                self._lower(bound, sum(self.weights), own_top)
            self._print(comment_line(f"Not deciding over {self.not_decide_vars} vars"))
            for lit in self.not_decide_vars:
                solver.set_decision_var(abs(lit), False)
            while True:
                # A time limit that passed while the soft clauses entered the
                # solver stops the search before another SAT call.
                is_sat = None if timers.interrupted.is_set() else solver.solve()
                timers.after_sat_call()
                if is_sat is not True:
                    self.status = _print_status(timers.stopped_early(is_sat), cost)
                    break
                model = solver.model()
                cost = self._record(model)
                self._print(cost_line(cost))
                self.opt_callback_func(cost, time.time(), start_time)
                if cost == 0:
                    self.status = _print_status(False, cost)
                    break
                if relaxed is not None:
                    solver.add_clauses(relaxed)
                    relaxed = None
                if not timers.interrupted.is_set():
                    self._lower(bound, cost - 1, own_top)
        if not self.verbose:
            print(cost_line(cost), flush=True)
        return cost

    def _lower(self, bound, k, own_top):
        if bound.lower_to(k) and not self.decide_card_vars:
            card_vars = list(range(own_top + 1, bound.top + 1))
            for v in card_vars:
                self.solver.set_decision_var(v, False)
            self._print(comment_line(f"Not deciding over {card_vars} vars "
                                     f"(Num vars formula: {own_top})"))

    def get_model(self):
        """The best model over the formula's own variables 1 .. `num_vars`."""
        return _cut_model(getattr(self, "best_model_", None), self.num_vars)

    def _record(self, model):
        return _record_model(self, model)

    def _print(self, line):
        if self.verbose:
            print(line, flush=True)


class IncrementalLinearMaxSat:
    """Linear-search MaxSAT over one WCNF, solved again and again under
    assumptions.

    The solver and the relaxation are built once. Each `solve` counts only
    what its assumptions leave open: soft clauses whose block literals are
    all assumed true add a fixed amount to every cost of the call and stay
    out of the bound encoder. The encoder is built at the call's first
    model that leaves room below it, sized by that model's cost, and each
    later model lowers its bound incrementally. Its clauses are guarded by
    a literal that only this call assumes and that is set false for good
    when the call ends, so no bound of one call binds a later one.

    `exclusive_groups` names groups of soft clauses (indices into the
    formula's soft clauses, one weight per group) of which no model
    satisfies two: each group is then counted by one literal, true when
    none of its clauses holds, instead of one literal per clause.
    """

    def __init__(self, formula, solver=None, seed=1234, verbose=True, exclusive_groups=()):
        self.formula = formula
        self.num_vars = formula.max_var()
        self.solver = Cadical(seed=seed) if solver is None else solver
        self.verbose = verbose
        self.weights = [w for w, _ in formula.soft_clauses]
        self.solver.add_clauses(formula.hard_clauses)
        self.block_vars, relaxed = _relax_soft_clauses(formula)
        self.solver.add_clauses(relaxed)
        # Variables the solver draws lie above the formula's.
        self.solver.reserve_vars(formula.max_var())
        self._offset, self._terms = _count_terms(self.block_vars, self.weights,
                                                 exclusive_groups, self.solver)
        self.best_model_ = None
        self.best_cost = math.inf
        self.status = None

    def solve(self, assumptions=[], timeout=None, intermediate_timeout=None):
        """One search under `assumptions`; returns its best cost, or None.

        `timeout` limits the whole call and `intermediate_timeout` each SAT
        call, in seconds; None or 0 sets no limit. `status` tells afterwards
        how the search ended: "OPTIMUM FOUND", "UNSATISFIABLE" or "UNKNOWN".
        """
        _check_timeouts(timeout, intermediate_timeout)
        self.assumptions = list(assumptions)
        self.solver.clear_interrupt()
        self.best_model_ = None
        self.best_cost = math.inf
        floor, free = self._split_terms(self.assumptions)
        bound = _Bound(self.solver, free, guarded=True)
        cost = None
        try:
            with _SearchTimers(self.solver, timeout, intermediate_timeout) as timers:
                while True:
                    is_sat = self.solver.solve(self.assumptions)
                    timers.after_sat_call()
                    if is_sat is not True:
                        self.status = _print_status(timers.stopped_early(is_sat), cost)
                        break
                    cost = _record_model(self, self.solver.model())
                    if self.verbose:
                        print(cost_line(cost), flush=True)
                    if cost <= floor:
                        # Nothing that these assumptions leave open is violated.
                        self.status = _print_status(False, cost)
                        break
                    bound.lower_to(cost - 1 - floor, self.assumptions)
        finally:
            bound.retire()
        if not self.verbose:
            print(cost_line(cost), flush=True)
        return cost

    def get_model(self):
        """The best model of the last `solve` over variables 1 .. `num_vars`."""
        return _cut_model(self.best_model_, self.num_vars)

    def _split_terms(self, assumptions):
        """(floor, free): the cost that the assumptions fix, and the counted
        literals with their weights that they leave open."""
        assumed = set(assumptions)
        floor, free = self._offset, []
        for lit, weight, blocks in self._terms:
            if all(b in assumed for b in blocks):
                floor += weight
            else:
                free.append((lit, weight))
        return floor, free


def _count_terms(block_vars, weights, exclusive_groups, solver):
    """(offset, terms): the cost of a model is offset plus the weights of
    its true term literals, each term (literal, weight, block literals)
    counting one soft clause or one exclusive group."""
    grouped = set()
    offset, terms = 0, []
    for group in exclusive_groups:
        group = list(group)
        if not group or any(not 0 <= i < len(block_vars) or i in grouped for i in group):
            raise ValueError("exclusive groups must be non-empty, disjoint lists of "
                             "soft clause indices")
        if len({weights[i] for i in group}) != 1:
            raise ValueError("the soft clauses of an exclusive group must share one weight")
        grouped.update(group)
        weight = weights[group[0]]
        blocks = [block_vars[i] for i in group]
        if len(group) == 1:
            terms.append((blocks[0], weight, blocks))
            continue
        # True whenever no clause of the group holds.
        lit = solver.new_var()
        solver.add_clause([lit] + [-b for b in blocks])
        offset += (len(group) - 1) * weight
        terms.append((lit, weight, blocks))
    terms.extend((b, w, [b]) for i, (b, w) in enumerate(zip(block_vars, weights))
                 if i not in grouped and w != 0)
    return offset, terms


class _Bound:
    """The bound of one search: "the true term literals weigh at most k".

    `terms` are (literal, weight) pairs. The encoder is built at the first
    bound, sized by it, and each later bound lowers it incrementally; its
    auxiliary variables lie above `max_var` (None: above every variable
    the solver knows). `network` chooses the counter (see
    `IncrementalEncoder`). With `guarded`, every clause carries the negation
    of a fresh guard, which `lower_to` adds to the assumptions: the bound
    holds while the guard is assumed, and `retire` sets the guard false for
    good, which satisfies them all.
    """

    def __init__(self, solver, terms, max_var=None, network=None, guarded=False):
        self.solver = solver
        self.terms = terms
        self.max_var = max_var
        self.network = network
        self.guarded = guarded
        self.encoder = None
        self.guard = None
        self.top = None

    def lower_to(self, k, assumptions=None):
        """Forces the weighted sum to at most k; True when this call built
        the encoder."""
        built = self.encoder is None
        if built:
            if self.guarded:
                self.guard = self.solver.new_var()
                assumptions.append(self.guard)
            max_var = self.solver.max_var() if self.max_var is None else self.max_var
            self.encoder = IncrementalEncoder([lit for lit, _ in self.terms], bound=k,
                                              weights=[w for _, w in self.terms],
                                              max_var=max_var, network=self.network)
            self.top, clauses = self.encoder.get_init_clauses()
            if self.guarded:
                clauses = clauses.guarded(-self.guard)
        else:
            _, clauses = self.encoder.extend(k)
            if self.guarded:
                clauses = [[-self.guard] + list(c) for c in clauses]
        self.solver.reserve_vars(self.top)
        self.solver.add_clauses(clauses)
        return built

    def retire(self):
        if self.guard is not None:
            self.solver.add_clause([-self.guard])


def _check_timeouts(timeout, intermediate_timeout):
    for name, value in (("timeout", timeout), ("intermediate_timeout", intermediate_timeout)):
        if value is not None and not value >= 0:
            raise ValueError(f"'{name}' must be a number of seconds >= 0, not {value}")


def _relax_soft_clauses(formula):
    """(block literals, relaxed clauses): one block literal per soft clause,
    true whenever the clause is false: -l for a unit clause [l], else a new
    formula variable b, with the clause [b] + clause for the solver."""
    block_vars, relaxed = [], []
    for _, clause in formula.soft_clauses:
        if len(clause) == 1:
            block_vars.append(-clause[0])
        else:
            block_var = formula.new_var()
            relaxed.append([block_var] + list(clause))
            block_vars.append(block_var)
    return block_vars, relaxed


def _record_model(searcher, model):
    """The model's cost; a model no cheaper than the best so far means the
    bound was not enforced, and the search would not end."""
    # Variables that no clause mentions are unknown to the solver: free, so false.
    model = list(model) + [-v for v in range(len(model) + 1, searcher.num_vars + 1)]
    cost = searcher.formula.cost(model[:searcher.num_vars])
    if cost >= searcher.best_cost:
        raise RuntimeError(f"MaxSAT bound not enforced: a model of cost {cost} "
                           f"after one of cost {searcher.best_cost}")
    if searcher.verbose:
        print(comment_line(f"Cost: {cost}; Best Cost: {searcher.best_cost}"), flush=True)
    searcher.best_model_ = model
    searcher.best_cost = cost
    return cost


def _print_status(stopped_early, cost):
    if stopped_early:
        status = STATUS_UNKNOWN
    elif cost is not None:
        status = STATUS_OPTIMUM
    else:
        status = STATUS_UNSATISFIABLE
    print(status_line(status), flush=True)
    return status


def _cut_model(model, num_vars):
    if model is None:
        raise NoModelError("No model: the last search found none")
    return list(model[:num_vars])


class _SearchTimers:
    """The whole-search timer and the per-SAT-call timer of one search.

    Both interrupt the solver from their own (daemon) threads. The flag is
    set before the solver is interrupted, and a SAT answer of None counts as
    stopped early in any case, so an interrupted call is never read as "no
    further model". Leaving the `with` block cancels both timers, on every
    road out, and waits for a timer that is firing just then.
    """

    def __init__(self, solver, timeout, intermediate_timeout):
        self.solver = solver
        self.timeout = timeout
        self.intermediate_timeout = intermediate_timeout
        self.interrupted = threading.Event()
        self._timer = None
        self._intermediate = None

    def interrupt_solver(self):
        self.interrupted.set()
        self.solver.interrupt()

    def _start(self, seconds):
        timer = threading.Timer(seconds, self.interrupt_solver)
        timer.daemon = True
        timer.start()
        return timer

    def __enter__(self):
        if self.timeout:
            self._timer = self._start(self.timeout)
        if self.intermediate_timeout:
            self._intermediate = self._start(self.intermediate_timeout)
        return self

    def after_sat_call(self):
        """Each SAT call gets its own intermediate limit."""
        if self._intermediate is not None:
            self._intermediate.cancel()
            if not self.interrupted.is_set():
                self._intermediate = self._start(self.intermediate_timeout)

    def stopped_early(self, is_sat):
        return is_sat is None or self.interrupted.is_set()

    def __exit__(self, *exc):
        for timer in (self._timer, self._intermediate):
            if timer is not None:
                timer.cancel()
                # A timer already firing must not interrupt a later search.
                timer.join()
        return False
