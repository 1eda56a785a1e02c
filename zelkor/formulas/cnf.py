"""Plain CNF formula."""

from .base import FormulaBase
from .clause_utils import checked_clause
from .dimacs_writer import clause_line, comment_lines, write_lines


class CNF(FormulaBase):
    """Clauses in insertion order, literal order kept."""

    def __init__(self, from_clauses=None, comments=None):
        super().__init__(comments)
        self.clauses = []
        if from_clauses is not None:
            self.add_clauses(from_clauses)

    def add_clause(self, clause):
        lits, top = checked_clause(clause)
        self.var_manager.set_minimum_vars(top)
        self.clauses.append(lits)

    def add_clauses(self, clauses):
        for clause in clauses:
            lits, top = checked_clause(clause)
            self.var_manager.set_minimum_vars(top)
            self.clauses.append(lits)

    def _write(self, stream):
        head = comment_lines(self.comments)
        head.append(f"p cnf {self.max_var()} {len(self.clauses)}\n")
        stream.write("".join(head))
        write_lines(stream, map(clause_line, self.clauses))

    def __repr__(self):
        return f"CNF(max_var={self.max_var()}, clauses={len(self.clauses)})"
