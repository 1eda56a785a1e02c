"""Variable counter shared by a formula and the code that builds it."""

from operator import index


class VarManager:
    """Hands out DIMACS variable numbers; variables 1..max_var() are taken."""

    def __init__(self, max_var=0):
        self._top = 0
        self.set_minimum_vars(max_var)

    def max_var(self):
        """The highest variable used or reserved (0 when none is)."""
        return self._top

    def new_var(self):
        """Reserves and returns the next free variable."""
        self._top += 1
        return self._top

    def set_minimum_vars(self, n):
        """Makes variables 1..n count as taken; never lowers the count."""
        n = index(n)
        if n > self._top:
            self._top = n

    def extend_vars(self, k):
        """Reserves k more variables and returns the new highest variable."""
        k = index(k)
        if k < 0:
            raise ValueError(f"cannot reserve a negative number of variables ({k})")
        self._top += k
        return self._top

    def __repr__(self):
        return f"VarManager(max_var={self._top})"
