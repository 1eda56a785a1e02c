"""Which refinement attempts of a run are worth their time.

On a large model every new test fills the window again, so a run makes one
refinement attempt per test, and an attempt that cannot win costs as much
as one that can. Two rules keep the losing ones short:

- After an attempt that found no smaller window, the next attempt is
  skipped (the oldest window test is fixed at once, as for a window without
  free tests); after another such attempt the next two, then four, and so
  on up to `MAX_SKIPPED`. An attempt that finds a smaller window ends the
  skipping.
- A MaxSAT solve over the whole window that found no model in its time is
  not tried again while the window's size estimate (literals of its
  formula) stays above half of that window's; a solve that finds a model
  lifts the rule. The last refinement of the run tries it all the same: the
  tests at the end of a run are sparser, and a window of them can be
  solved where an early window of the same size could not.
- A whole-window MaxSAT solve is never made on a window whose estimate
  passes `MAX_SOLVE_ESTIMATE` (twice the default window bound): such a
  formula takes over a GB in the SAT solver and its first model is out of
  reach in minutes. A larger window bound then serves the local repair.
  A run under a memory bound may lower that limit (`max_solve_estimate`).

The last refinement of a run is never skipped.
"""


class RefineAttempts:

    MAX_SKIPPED = 16
    MAX_SOLVE_ESTIMATE = 15_000_000

    def __init__(self, max_solve_estimate=MAX_SOLVE_ESTIMATE):
        self._max_solve_estimate = max_solve_estimate
        self._to_skip = 0
        self._next_skip = 1
        self._failed_estimate = None

    def skip(self):
        """True when this attempt is to be skipped."""
        if self._to_skip <= 0:
            return False
        self._to_skip -= 1
        return True

    def gained(self):
        self._to_skip = 0
        self._next_skip = 1

    def gained_nothing(self):
        self._to_skip = self._next_skip
        self._next_skip = min(2 * self._next_skip, self.MAX_SKIPPED)

    def worth_solving(self, estimate, final=False):
        """Whether to solve a window of this estimate with MaxSAT as a whole
        (`final`: in the last refinement of the run)."""
        if estimate > self._max_solve_estimate:
            return False
        return final or self._failed_estimate is None or 2 * estimate < self._failed_estimate

    def solved(self, estimate, found_model):
        self._failed_estimate = None if found_model else estimate
