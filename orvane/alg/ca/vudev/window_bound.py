"""How large a refinement window may grow within a memory bound.

A window bound of L literals (about strength x tests x tuples) lets the
window hold fewer than 2 L / strength tuples (the test that fills it comes
on top of fewer than that), never more than the tuple space, and the MaxSAT
formula of a whole-window solve pass L by less than as much again.
"""

# What one window tuple costs: its record in Python objects (two frozensets
# and the window's dict entry, about 600 B at strength 3; the pairs are
# shared), with room for the lists a refinement makes of them; and what one
# literal of the MaxSAT formula costs in the solver.
WINDOW_TUPL_BYTES = 800
FORMULA_LIT_BYTES = 32


def window_bytes(strength, n_space, bound, max_solve=None):
    """Bytes of a window under the bound `bound` over a tuple space of
    `n_space` tuples, with its largest whole-window formula (at most
    `max_solve` estimated literals when given)."""
    n_tupls = min(2 / max(strength, 1) * bound, n_space)
    # A window of N tuples has at most N tests.
    largest_solve = min(2 * bound, strength * n_space * n_space)
    if max_solve is not None:
        largest_solve = min(largest_solve, max_solve)
    return n_tupls * WINDOW_TUPL_BYTES + largest_solve * FORMULA_LIT_BYTES


def largest_window_bound(strength, n_space, bound, max_window_bytes, max_solve=None):
    """The largest window bound, at most `bound` and at least 1, whose
    window and formula fit in `max_window_bytes`."""
    if window_bytes(strength, n_space, bound, max_solve) <= max_window_bytes:
        return bound
    low, high = 1, bound
    while low < high:
        mid = (low + high + 1) // 2
        fits = window_bytes(strength, n_space, mid, max_solve) <= max_window_bytes
        low, high = (mid, high) if fits else (low, mid - 1)
    return low


def window_bound_line(bound, max_window_bytes):
    """The line that tells a lowered window bound."""
    return (f"c [REFINE] The window holds at most {bound} literals, to fit in "
            f"{max_window_bytes / 2 ** 20:.0f} MiB")
