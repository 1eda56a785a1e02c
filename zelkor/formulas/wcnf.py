"""Weighted CNF: hard clauses and weighted soft clauses."""

import math
from operator import index

from .base import FormulaBase
from .clause_utils import checked_clause
from .dimacs_writer import clause_line, comment_lines, write_lines


def checked_weight(weight):
    """A soft weight as a positive int; anything else raises ValueError."""
    if isinstance(weight, float):
        if not weight.is_integer():
            raise ValueError(f"soft clause weight must be an integer, not {weight}")
        weight = int(weight)
    else:
        weight = index(weight)
    if weight < 1:
        raise ValueError(f"soft clause weight must be positive, not {weight}")
    return weight


class WCNF(FormulaBase):
    """Hard clauses (`hard_clauses`) and soft clauses as (weight, clause)
    pairs (`soft_clauses`). A clause of weight `INF_WEIGHT` is hard.

    Subclasses may override `add_clause`; the bulk `add_clauses` stores its
    clauses itself and never goes through `add_clause`.
    """

    INF_WEIGHT = math.inf

    def __init__(self, from_clauses=None, comments=None):
        super().__init__(comments)
        self.hard_clauses = []
        self.soft_clauses = []
        # Read from a file whose formula a "%" line ends (`load_wcnf`).
        self.ends_at_percent = False
        # Read from a file with a line that a carriage return alone ends.
        self.cr_line_ends = False
        if from_clauses is not None:
            self.add_clauses(from_clauses)

    def add_clause(self, literals, weight=INF_WEIGHT):
        self._store(literals, weight)

    def add_clauses(self, clauses, weight=INF_WEIGHT):
        for clause in clauses:
            self._store(clause, weight)

    def _store(self, literals, weight):
        lits, top = checked_clause(literals)
        if weight == WCNF.INF_WEIGHT:
            self.var_manager.set_minimum_vars(top)
            self.hard_clauses.append(lits)
        else:
            weight = checked_weight(weight)
            self.var_manager.set_minimum_vars(top)
            self.soft_clauses.append((weight, lits))

    @property
    def clauses(self):
        """A new list: the hard clauses, then the soft clauses' literals."""
        return self.hard_clauses + [lits for _, lits in self.soft_clauses]

    def top_weight(self):
        """Sum of the soft weights plus one: a weight no model can reach."""
        return sum(w for w, _ in self.soft_clauses) + 1

    def cost(self, model):
        """Summed weight of the soft clauses that `model` does not satisfy.

        `model` is a collection of the true literals (a solver model); a
        clause none of whose literals is in it counts as falsified.
        """
        true_lits = set(model)
        return sum(w for w, lits in self.soft_clauses
                   if not any(lit in true_lits for lit in lits))

    def falsified_hard(self, model):
        """Number of the hard clauses that `model` (a collection of the true
        literals) does not satisfy."""
        true_lits = set(model)
        return sum(1 for lits in self.hard_clauses if not any(lit in true_lits for lit in lits))

    def _write(self, stream):
        top = self.top_weight()
        head = comment_lines(self.comments)
        n = len(self.hard_clauses) + len(self.soft_clauses)
        head.append(f"p wcnf {self.max_var()} {n} {top}\n")
        stream.write("".join(head))
        hard_prefix = f"{top} "
        write_lines(stream, (clause_line(c, hard_prefix) for c in self.hard_clauses))
        write_lines(stream, (clause_line(c, f"{w} ") for w, c in self.soft_clauses))

    def __repr__(self):
        return (f"WCNF(max_var={self.max_var()}, hard={len(self.hard_clauses)}, "
                f"soft={len(self.soft_clauses)})")
