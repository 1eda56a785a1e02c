"""Pseudo-Boolean "weighted sum of true literals <= k" encodings.

Up to a moderate total weight the literals (each repeated by its weight)
feed one odd-even merge sorting network, built once, whose j-th output is
true whenever at least j inputs are: "sum <= k" is then the single unit
clause on output k + 1, and the network costs O(W log^2 W) clauses for a
total weight W (some 400,000 at the limit below). Larger weights use a
binary adder network (O(n log W) clauses, about 14 per literal for unit
weights) whose "sum <= k" clauses compare the sum bits with k: its size
stays linear in the number of literals, however large the sum or bound.
A caller that weighs the network's size itself (`pb_size`) chooses with
`network=True` or `False`.
"""

import math
from operator import index

from . import zelkor_pb as _native
from .clause_list import ClauseList

# Total weight (divided by the weights' common divisor) up to which the
# sorting network is used.
UNARY_LIMIT = 4096

_INT32_MAX = 2 ** 31 - 1
# The adder network sums weights (divided by their greatest common divisor)
# in 64-bit integers.
MAX_WEIGHT_SUM = 2 ** 63 - 1


def scaled_weight_sum(weights):
    """(sum of ``weights`` divided by their greatest common divisor, that
    divisor): what the encoders count up to."""
    scale = math.gcd(*weights) or 1
    return sum(weights) // scale, scale


def counted_by_network(weights):
    """Whether the encoders count ``weights``, all of them, with the sorting
    network (else with the adder)."""
    return scaled_weight_sum(weights)[0] <= UNARY_LIMIT


def weights_too_large(weights):
    """The reason why the encoders cannot count ``weights``, or None."""
    total, scale = scaled_weight_sum(weights)
    if total <= MAX_WEIGHT_SUM:
        return None
    divided = f" (divided by their common divisor {scale})" if scale > 1 else ""
    return (f"the weights sum to {total}{divided}, more than the 2^63 - 1 that the "
            "encoders count to")


def _as_bound(bound):
    """Weighted sums are integers: a fractional bound rounds down."""
    if isinstance(bound, float):
        if math.isnan(bound):
            raise ValueError("bound is NaN")
        if math.isinf(bound):
            return -1 if bound < 0 else None
        return math.floor(bound)
    return index(bound)


def _checked_inputs(lits, weights, max_var):
    lits = [index(lit) for lit in lits]
    if any(lit == 0 or abs(lit) > _INT32_MAX for lit in lits):
        raise ValueError("literals must be non-zero 32-bit integers")
    if weights is None:
        weights = [1] * len(lits)
    else:
        weights = [index(w) for w in weights]
        if len(weights) != len(lits):
            raise ValueError(f"{len(lits)} literals but {len(weights)} weights")
        if any(w < 0 for w in weights):
            raise ValueError("weights must not be negative")
    top = max(map(abs, lits), default=0)
    if max_var is not None:
        top = max(top, index(max_var))
    if top > _INT32_MAX - 1:
        raise ValueError(f"max_var {top} too large")
    return lits, weights, top


def _sum_at_most_clauses(bits, k):
    """Clauses over the sum bits (LSB first, 0 = always 0) forcing sum <= k."""
    if k < 0:
        return [[]]
    if k >> len(bits):
        return []
    kbits = [(k >> i) & 1 for i in range(len(bits))]
    clauses = []
    for i, bit in enumerate(bits):
        if kbits[i] or not bit:
            continue
        higher = [bits[j] for j in range(i + 1, len(bits)) if kbits[j]]
        if all(higher):
            clauses.append([-bit] + [-b for b in higher])
    return clauses


class _Counter:
    """The network over the literals that a bound leaves to count.

    Literals heavier than `bound` are forbidden outright (unit clauses);
    the others are counted by the network, their weights divided by their
    greatest common divisor. `sum_at_most(k)` gives the clauses that, with
    the initial clauses, force the weighted sum to at most k.
    """

    def __init__(self, lits, weights, bound, top, only_bound=False, network=None):
        self.units = []
        kept, kept_w = [], []
        for lit, w in zip(lits, weights):
            if w == 0:
                continue
            if bound is not None and w > bound:
                self.units.append([-lit])
            else:
                kept.append(lit)
                kept_w.append(w)
        too_large = weights_too_large(kept_w)
        if too_large:
            raise ValueError(too_large)
        self.scale = math.gcd(*kept_w) or 1
        kept_w = [w // self.scale for w in kept_w]
        self.bound = None if bound is None else bound // self.scale
        self.total = sum(kept_w)
        limit = self.total if bound is None else min(self.total, self.bound + 1)
        self.unary = counted_by_network(kept_w) if network is None else network
        if bound is not None and bound < 0:
            flat, starts, self.top, self.outputs = b"", b"", top, []
        elif self.unary:
            inputs = [lit for lit, w in zip(kept, kept_w) for _ in range(w)]
            first = limit - 1 if only_bound else 0
            self.top, flat, starts, self.outputs = _native.sorting_network(
                inputs, max(first, 0), limit, top)
        else:
            self.top, flat, starts, self.outputs = _native.adder_network(kept, kept_w, top)
        self.network = (flat, starts)

    def sum_at_most(self, k):
        if k < 0:
            return [[]]
        return self._scaled_at_most(k // self.scale)

    def _scaled_at_most(self, k):
        if k >= self.total or (self.bound is not None and k >= self.bound):
            return []
        if self.unary:
            return [[-self.outputs[k]]]
        return _sum_at_most_clauses(self.outputs, k)

    def initial_clauses(self):
        extra = list(self.units)
        if self.bound is not None:
            if self.bound < 0:
                extra.append([])
            elif self.bound < self.total:
                extra.extend(self._scaled_at_most_initial())
        return ClauseList(*self.network, extra=extra)

    def _scaled_at_most_initial(self):
        if self.unary:
            return [[-self.outputs[self.bound]]]
        return _sum_at_most_clauses(self.outputs, self.bound)


class IncrementalEncoder:
    """"Weighted sum of the true `lits` <= bound", lowered later by `extend`.

    `get_init_clauses()` gives (top, clauses) building the counter and
    enforcing the initial bound; `extend(k)` gives (top, clauses) that
    together with the initial clauses alone enforce sum <= k (they never
    depend on the clauses of an earlier `extend`). With unit weights, and
    total weights up to a few per literal, that is one unit clause.
    Auxiliary variables lie above `max_var`; `top` is the highest of them.
    `network` True counts with the sorting network, False with the adder;
    None chooses by `UNARY_LIMIT`.
    """

    def __init__(self, lits, bound, weights=None, max_var=None, network=None):
        lits, weights, top = _checked_inputs(lits, weights, max_var)
        bound = _as_bound(bound)
        self._counter = _Counter(lits, weights, bound, top, network=network)
        self.top = self._counter.top

    def get_init_clauses(self):
        return self.top, self._counter.initial_clauses()

    def extend(self, bound):
        k = _as_bound(bound)
        if k is None:
            return self.top, []
        return self.top, self._counter.sum_at_most(k)


class Encoder:
    """One-shot pseudo-Boolean encodings."""

    ENCODINGS = ("mtotalizer",)

    @staticmethod
    def at_most_k(lits, bound, weights=None, max_var=None, encoding="mtotalizer"):
        """(top, clauses): an assignment of `lits` extends to a model of the
        clauses exactly when the weighted sum of its true literals is at
        most `bound`; auxiliary variables lie above `max_var`."""
        if encoding not in Encoder.ENCODINGS:
            raise ValueError(f"unknown encoding {encoding!r}; "
                             f"choose one of {', '.join(Encoder.ENCODINGS)}")
        lits, weights, top = _checked_inputs(lits, weights, max_var)
        k = _as_bound(bound)
        if k is None or k >= sum(weights):
            return top, ClauseList()
        counter = _Counter(lits, weights, k, top, only_bound=True)
        return counter.top, counter.initial_clauses()
