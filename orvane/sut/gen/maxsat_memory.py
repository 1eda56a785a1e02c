"""What the MaxSAT-based generator takes in memory once its instance is read:
the own solver's formula (hard and relaxed soft clauses and the counter of
the soft weights, in the SAT engine), and the SUT's formula that it builds
afterwards in Python. Estimated before any solving, from the clause counts
alone, so that an instance that cannot fit is refused with the figures
instead of meeting the system's out-of-memory killer.

Freed engine memory is not handed back to the Python heap, so the two add
up (100,000 hard and 200,000 soft clauses of three literals: estimated 1.17
GiB, measured peak 1.01 GiB).
"""
from zelkor import free_memory
from zelkor.encoders.clause_list import ClauseList
from zelkor.encoders.pb import counted_by_network
from zelkor.encoders.pb_size import adder_size, counter_bytes, network_size
from zelkor.free_memory import format_bytes
from zelkor.solvers.engine_memory import engine_bytes

# Python lists as the generator builds them (measured): a clause copied from
# the instance shares its literals (a list and its place in the formula, 64
# bytes, and 8 a literal); a literal made anew is an int object of its own
# (40 bytes with its place).
_CLAUSE = 64
_SHARED_LITERAL = 8
_NEW_LITERAL = 40
# The own solver's bookkeeping of each soft clause (its block literal, weight
# and counted term).
_SOFT_TERM = 150


class Sizes:
    """Counts of the instance's clauses: hard clauses and their literals;
    soft clauses of two literals or more and their literals; variables."""

    def __init__(self, wcnf):
        self.hard = len(wcnf.hard_clauses)
        self.hard_literals = sum(map(len, wcnf.hard_clauses))
        long_soft = [len(c) for _, c in wcnf.soft_clauses if len(c) > 1]
        self.soft = len(wcnf.soft_clauses)
        self.relaxed = len(long_soft)
        self.relaxed_literals = sum(long_soft)
        self.variables = wcnf.max_var()
        self.weights = [w for w, _ in wcnf.soft_clauses]


def solver_bytes(sizes, solver_class, network):
    """The own linear solver's formula: the hard clauses and the relaxed soft
    clauses (each with its block variable) in the engine of `solver_class`,
    the counter (`network` or the adder), and the relaxed clauses on their
    way to the engine."""
    engine = engine_bytes(
        sizes.variables + sizes.relaxed, sizes.hard + sizes.relaxed,
        sizes.hard_literals + sizes.relaxed_literals + sizes.relaxed, solver_class.ENGINE)
    in_python = (sizes.relaxed * (_CLAUSE + _NEW_LITERAL) + sizes.relaxed_literals * _SHARED_LITERAL
                 + sizes.soft * _SOFT_TERM)
    return engine + counter_bytes(sizes.weights, network, solver_class.ENGINE) + in_python


def sut_bytes(sizes):
    """The SUT's formula: the hard clauses copied; each soft clause of k >= 2
    literals relaxed (k + 1 literals) with k clauses of two new literals; the
    relaxation literals and weights of all soft clauses; and the bound's
    counter, with its buffer."""
    copied = sizes.hard * _CLAUSE + sizes.hard_literals * _SHARED_LITERAL
    relaxed = (sizes.relaxed * (_CLAUSE + _NEW_LITERAL)
               + sizes.relaxed_literals * (_CLAUSE + _SHARED_LITERAL + 2 * _NEW_LITERAL)
               + sizes.soft * (_NEW_LITERAL + 2 * _SHARED_LITERAL))
    size = network_size if counted_by_network(sizes.weights) else adder_size
    clauses, literals, _ = size(sizes.weights)
    counter = clauses * (_CLAUSE + 24) + literals * (_NEW_LITERAL + 4)
    return copied + relaxed + counter + _chunk_bytes(clauses, literals)


def _chunk_bytes(clauses, literals):
    """The counter's clauses become lists a chunk at a time: beside them
    stand a list of the chunk's literals (with the clauses' ends) and four
    int lists of its clauses' bounds."""
    chunk = min(clauses, ClauseList.CHUNK)
    if not chunk:
        return 0
    return (literals + clauses) * chunk // clauses * _SHARED_LITERAL + chunk * 4 * _NEW_LITERAL


def check_fits(wcnf, instance, solver_class):
    """Raises ValueError, with the figures, when what the generator builds
    from `wcnf` cannot fit in the memory available: the own solver's
    formula in an engine of `solver_class` (None: an outside solver, whose
    memory is its own) and the SUT's formula."""
    from orvane.enc.linear import counts_by_network

    sizes = Sizes(wcnf)
    sut = sut_bytes(sizes)
    own = 0
    if solver_class is not None:
        own = solver_bytes(sizes, solver_class, counts_by_network(sizes.weights, solver_class))
    need = own + sut
    memory, words = free_memory.MemoryRoom().now()
    if need > memory:
        size = format_bytes
        parts = (f"the own solver's formula {size(own)}, the SUT's formula {size(sut)}" if own
                 else "the SUT's formula")
        raise ValueError(f"'{instance}' is too large to make a SUT of here: that takes about "
                         f"{size(need)} of memory ({parts}), more than the {size(memory)} "
                         f"{words}")
