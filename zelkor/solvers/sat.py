"""Incremental SAT solvers.

`Glucose41`, `Cadical` and `Cadical152` share one interface, `ZelkorSolver`:

- ``solve(assumptions)`` returns ``True``, ``False`` or ``None`` (stopped by
  an interrupt or, for ``solve_hard_limited``, by the conflict budget); the
  assumptions hold for that call only.
- ``model()`` after ``True``: one entry ``+v`` or ``-v`` for every variable
  ``1..max_var()`` (variables that occur in no clause included); ``None``
  otherwise. Variables used in clauses or assumptions are declared on use.
- ``core()`` after ``False``: the assumption literals, as given, of an
  unsatisfiable subset of them; ``None`` otherwise.
- ``interrupt()`` may be called from any thread, also while ``solve`` runs
  (the solve releases the interpreter lock). The interrupt stays pending
  until ``clear_interrupt()``: every solve meanwhile returns ``None``.
- ``set_conf_budget(n)`` bounds the conflicts of each later
  ``solve_hard_limited``; a plain ``solve`` never uses the budget, and a
  negative budget means none.

- ``propagate(assumptions)``: ``(status, literals)``, where status is False
  when unit propagation from the assumptions hits a conflict and the
  literals are every literal it sets, assumptions included (root-level
  assumptions too). ``get_trail(0)``: the literals fixed at the root.
- ``set("seed", n)`` takes any int (reduced to the engine's seed range);
  ``set("rnd-freq", f)`` is the share of random branching variables and
  ``set("rnd-pol-freq", f)`` the share of variables whose phase is drawn
  at random before each solve (on MiniSat the saved phase, on CaDiCaL a
  forced phase, which its search decisions follow), both in [0, 1].

``set_decision_var(v, False)`` keeps the engine from branching on ``v``; a
variable left open that way reads as false in the model when every clause
still holds, otherwise the search is redone with it decidable, so ``True``
always comes with a model of all clauses.

``set_phases(literals)``: each literal's variable is tried at that value
first by the next search (a hint, as a saved phase: a model may differ).

`Glucose41` runs on MiniSat 2.2; `Cadical` and `Cadical152` run on CaDiCaL
1.5.3. Operations that CaDiCaL 1.5.3 cannot perform soundly raise
`NotImplementedError` naming the operation and the engine: ``propagate``,
``num_conflicts``, ``set_decision_var(v, False)``, ``set("rnd-freq", ...)``
and ``set("seed", ...)`` once clauses, variables or solves have reached
the engine (give ``seed=`` to the constructor instead). ``SKIPS_DECISIONS``
tells whether ``set_decision_var(v, False)`` works on a solver class. The
engines print nothing of their own. A solver serves one call at a time; a second call
from another thread while one runs raises `RuntimeError` (``interrupt`` and
``clear_interrupt`` excepted).
"""

import operator
import time

from zelkor.encoders.clause_list import ClauseList
from zelkor.solvers._engines import NativeSolver

__all__ = ["ZelkorSolver", "Glucose41", "Cadical", "Cadical152"]

_SEED_RANGE = 1 << 64


class ZelkorSolver(NativeSolver):
    """An incremental SAT solver; subclasses pick the engine."""

    ENGINE = None
    SKIPS_DECISIONS = False

    def __init__(self, bootstrap_with=None, use_timer=False, seed=None):
        if self.ENGINE is None:
            raise TypeError("ZelkorSolver is abstract; use Glucose41, Cadical or Cadical152")
        super().__init__(self.ENGINE, type(self).__name__)
        self._last_time = 0.0
        self._total_time = 0.0
        if use_timer:
            # Instance attributes shadow the untimed native methods.
            self.solve = self._timed(NativeSolver.solve)
            self.solve_hard_limited = self._timed(NativeSolver.solve_hard_limited)
        if seed is not None:
            self.set("seed", seed)
        if bootstrap_with is not None:
            self.add_clauses(bootstrap_with)

    def _timed(self, native_solve):
        def timed_solve(assumptions=None):
            start = time.process_time()
            try:
                return native_solve(self, assumptions)
            finally:
                self._last_time = time.process_time() - start
                self._total_time += self._last_time
        return timed_solve

    def time(self):
        """CPU seconds of the last solve (0.0 without ``use_timer``)."""
        return self._last_time

    def time_accum(self):
        """CPU seconds of all solves so far (0.0 without ``use_timer``)."""
        return self._total_time

    def set_incremental(self):
        """Both engines keep clauses and learnt facts between solves already."""

    def add_clauses(self, clauses):
        """Add every clause of a list of clauses, or of a formula.

        A formula's variables ``1..max_var()`` all become known to the
        solver, those of no clause included, so a model covers them all.
        """
        if hasattr(clauses, "clauses"):
            self._reserve_vars(clauses.max_var())
            clauses = clauses.clauses
        if isinstance(clauses, ClauseList):
            # An encoder's clauses go over in one array.
            self._add_terminated(clauses.flat)
            self._add_clauses(clauses.extra)
        else:
            self._add_clauses(clauses)

    def reserve_vars(self, n):
        """Variables 1..n exist afterwards: `new_var` hands out n + 1 or more."""
        self._reserve_vars(n)

    def set(self, name, value):
        """Set "seed" (an int), "rnd-freq" or "rnd-pol-freq" (in [0, 1])."""
        if name == "seed":
            self._set_seed(operator.index(value) % _SEED_RANGE)
        else:
            self._set_option(name, value)

    def load_cnf(self, path, return_complete=True):
        """Add the clauses of a DIMACS CNF file (plain or .gz).

        Every variable the file declares becomes known to the solver. Returns
        the loaded `CNF` (with its header comments) unless ``return_complete``
        is false, then None.
        """
        from zelkor.formulas.loaders import load_cnf

        formula = load_cnf(path, return_complete=return_complete)
        self._reserve_vars(formula.max_var())
        self._add_clauses(formula.clauses)
        return formula if return_complete else None


class Glucose41(ZelkorSolver):
    """Incremental solver on the MiniSat 2.2 engine."""

    ENGINE = "minisat"
    SKIPS_DECISIONS = True


class Cadical(ZelkorSolver):
    """Incremental solver on the CaDiCaL 1.5.3 engine."""

    ENGINE = "cadical"


class Cadical152(ZelkorSolver):
    """Incremental solver on the CaDiCaL 1.5.3 engine."""

    ENGINE = "cadical"
