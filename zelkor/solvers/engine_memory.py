"""What a SAT engine takes for the formula it is given, at the least.

Measured (resident memory before and after the clauses of a formula enter a
`Glucose41`, formulas of 0.5 to 4.5 million clauses of 2 to 10 literals over
0.2 to 4 million variables; a least-squares fit gives 67 bytes a variable,
34 a clause and 5 a literal), rounded up for the slack of growing arrays.
Clauses the engine learns while it solves come on top (about 60 MB over 20 s
of search on 4.5 million clauses).
"""
VARIABLE_BYTES = 72
CLAUSE_BYTES = 40
LITERAL_BYTES = 8


def engine_bytes(n_vars, n_clauses, n_lits):
    """Bytes an engine takes once it holds ``n_clauses`` clauses of
    ``n_lits`` literals in all over ``n_vars`` variables."""
    return VARIABLE_BYTES * n_vars + CLAUSE_BYTES * n_clauses + LITERAL_BYTES * n_lits
