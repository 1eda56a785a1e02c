"""What a SAT engine takes for the formula it is given, at the least.

Measured (resident memory before and after the clauses of a formula enter a
`Glucose41`, formulas of 0.5 to 4.5 million clauses of 2 to 10 literals over
0.2 to 4 million variables; a least-squares fit gives 67 bytes a variable,
34 a clause and 5 a literal), rounded up for the slack of growing arrays.
Clauses the engine learns while it solves come on top (about 60 MB over 20 s
of search on 4.5 million clauses). CaDiCaL (`Cadical`), measured the same way
after one solve, which builds its watch lists (2 to 8 literals a clause, 0.5
to 2 million variables), takes 164 bytes a variable, 96 a clause and 8 a
literal.
"""
# (variable, clause, literal) bytes of each engine (a solver class's ENGINE).
_ENGINES = {"minisat": (72, 40, 8), "cadical": (164, 96, 8)}


def engine_bytes(n_vars, n_clauses, n_lits, engine="minisat"):
    """Bytes an engine takes once it holds ``n_clauses`` clauses of
    ``n_lits`` literals in all over ``n_vars`` variables."""
    variable, clause, literal = _ENGINES[engine]
    return variable * n_vars + clause * n_clauses + literal * n_lits
