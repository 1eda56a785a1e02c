"""How large the pseudo-Boolean counters of `pb` are, found without building
them: counts of clauses, literals and auxiliary variables, from the weights
alone, in a few microseconds for any number of literals.

The figures are upper bounds of what the generators make for "sum <= k" at
any k (the sorting network leaves out what a low bound does not need, and
both drop the clauses that repeated literals make trivial).
"""

import functools

from zelkor.encoders.pb import scaled_weight_sum
from zelkor.solvers.engine_memory import engine_bytes


@functools.lru_cache(maxsize=1 << 14)
def _merge_comparators(a, b):
    """Comparators of the odd-even merge of sorted runs of a and b wires."""
    if a == 0 or b == 0:
        return 0
    if a == 1 and b == 1:
        return 1
    evens = (a + 1) // 2 + (b + 1) // 2
    odds = a // 2 + b // 2
    return (_merge_comparators((a + 1) // 2, (b + 1) // 2) + _merge_comparators(a // 2, b // 2)
            + min(odds, evens - 1))


@functools.lru_cache(maxsize=1 << 14)
def _sort_comparators(n):
    if n <= 1:
        return 0
    half = n // 2
    return (_sort_comparators(half) + _sort_comparators(n - half)
            + _merge_comparators(half, n - half))


def network_size(weights):
    """(clauses, literals, variables) of the sorting network over `weights`
    (each literal repeated by its weight over their common divisor): a
    comparator takes two clauses of two literals, one of three, and two
    variables."""
    comparators = _sort_comparators(scaled_weight_sum(weights)[0])
    return 3 * comparators, 7 * comparators, 2 * comparators


def adder_size(weights):
    """(clauses, literals, variables) of the binary adder over `weights`: a
    full adder takes 14 clauses of 3 or 4 literals (50 literals), a half
    adder 7 clauses (19 literals), and each two variables."""
    scale = scaled_weight_sum(weights)[1]
    weights = [w // scale for w in weights if w]
    counts = [0] * (max(weights, default=0).bit_length() + 1)
    for w in weights:
        bit = 0
        while w:
            counts[bit] += w & 1
            w >>= 1
            bit += 1
    full = half = 0
    bit = 0
    while bit < len(counts):
        # Each adder takes two or three of the bits at one place, leaves its
        # sum there and its carry one place up.
        c = counts[bit]
        fulls, halves = (c - 1) // 2 if c else 0, (c - 1) % 2 if c else 0
        full += fulls
        half += halves
        if fulls + halves:
            if bit + 1 == len(counts):
                counts.append(0)
            counts[bit + 1] += fulls + halves
        bit += 1
    return 14 * full + 7 * half, 50 * full + 19 * half, 2 * (full + half)


def counter_bytes(weights, network, engine="minisat"):
    """The bytes that the counter over `weights` (the sorting network, or
    else the adder) takes in `engine` (a solver class's ENGINE, see
    `engine_memory`), with the flat buffer in which its clauses go over (4
    bytes a literal and a clause's end, 8 its start) and the generator's
    scratch: together 34 bytes a clause, measured, at the peak of building
    the network."""
    clauses, literals, variables = (network_size if network else adder_size)(weights)
    return engine_bytes(variables, clauses, literals, engine) + 4 * literals + 24 * clauses
