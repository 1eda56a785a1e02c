"""Local repair of a refinement window: a few tests at a time made fewer.

A MaxSAT formula over a whole window of recent tests is large (every window
tuple has a coverage chain over every test slot), and on big models the
solver often finds no model of it in the time given. Most of the gain,
though, is local: a test that covers few tuples on its own can often be
absorbed by a handful of tests close to covering them. `shrink_by_repair`
looks for such groups. It takes one test (the one that alone covers the
fewest window tuples first) and the k tests that come closest to covering
what only it covers; the window tuples that no test outside this group
covers must stay covered, and the window MaxSAT encoding over just those
tuples and k test slots, solved under a conflict budget, says whether k
tests can do it. Each success leaves the window at least one test shorter
and every window tuple covered; the search ends at a deadline or after a
number of tests in a row that no group could absorb.
"""
import random
import time

import numpy as np
from zelkor.formulas import CNF
from zelkor.solvers.sat import Glucose41


# Tests freed beside the one to absorb, tried in this order.
GROUP_SIZES = (0, 1, 2, 4, 8)
# Conflicts for one group's SAT call: a bound that keeps each call short
# and, unlike a time limit, gives the same answer on any machine.
CONFLICT_BUDGET = 20000
# Tests in a row that no group absorbs before the search gives up.
MAX_FAILURES = 8
# Kept tests whose unset values a group's SAT problem may use: those that
# can take the most of its tuples.
MAX_KEPT_SLOTS = 32
# Bound on tuples x slots of a group's SAT problem: a dense window (every
# test alone covering thousands of tuples) has nothing to gain from a group
# and would only spend the time of building it.
MAX_GROUP_CELLS = 200_000


class WindowCoverage:
    """Which window tests cover which window tuples, as a boolean matrix.

    Tuples are given as iterables of (p, v) pairs of one strength; rows are
    tests with -1 for an unset value (which covers nothing).
    """

    def __init__(self, tupls):
        # The window's own frozensets, not copies: a window may hold millions.
        self.tupls = [t if isinstance(t, frozenset) else frozenset(t) for t in tupls]
        strength = len(self.tupls[0]) if self.tupls else 0
        flat = np.fromiter((x for t in self.tupls for pair in sorted(t) for x in pair),
                           dtype=np.int32, count=2 * strength * len(self.tupls))
        flat = flat.reshape(len(self.tupls), strength, 2)
        self.params = np.ascontiguousarray(flat[:, :, 0])
        self.values = np.ascontiguousarray(flat[:, :, 1])

    def __len__(self):
        return len(self.tupls)

    def matrix(self, rows, wildcard=False):
        """(tuples x tests) of matched pairs: all of them (bool) or, with
        `wildcard`, the count of pairs each test matches or leaves unset."""
        a = np.asarray(rows, dtype=np.int32).reshape(len(rows), -1)
        count = np.zeros((len(self.tupls), len(rows)), dtype=np.int8)
        for j in range(self.params.shape[1]):
            cells = a[:, self.params[:, j]].T
            match = cells == self.values[:, j, None]
            if wildcard:
                match |= cells == -1
            count += match
        return count if wildcard else count == self.params.shape[1]


def shrink_by_repair(sut_model, tupls, rows, seed, deadline, max_absorbed=None):
    """Rows covering every tuple of `tupls` that `rows` covers, fewer when a
    group of tests could be absorbed; `rows` itself when none could.

    `deadline` is a `time.monotonic()` instant after which no new group is
    tried; the search also ends once `max_absorbed` groups (when given)
    were absorbed.
    """
    coverage = WindowCoverage(tupls)
    original = rows
    rows = _loosen(coverage, rows)
    rng = random.Random(seed)
    failures = 0
    absorbed = 0
    while failures < MAX_FAILURES and time.monotonic() < deadline and len(rows) > 1 \
            and absorbed != max_absorbed:
        covered = coverage.matrix(rows)
        n_covering = covered.sum(axis=1)
        alone = (covered & (n_covering == 1)[:, None]).sum(axis=0)
        for drop in np.argsort(alone, kind="stable").tolist():
            if failures >= MAX_FAILURES or time.monotonic() >= deadline:
                break
            new_rows = _absorb(sut_model, coverage, rows, covered, n_covering, alone, drop,
                               seed, rng, deadline)
            if new_rows is not None:
                rows = new_rows
                failures = 0
                absorbed += 1
                break
            failures += 1
        else:
            break
    return rows if len(rows) < len(original) else original


def _loosen(coverage, rows):
    """The rows with every value unset that no tuple needs: test by test,
    only the values of the tuples that no other test covers stay set.

    What one test gives up, the others still cover; and a part of a test
    that the constraints allow is still extendable to one. The freed values
    are where the repair puts tuples.
    """
    rows = [list(r) for r in rows]
    if not len(coverage):
        return rows
    covered = coverage.matrix(rows)
    n_covering = covered.sum(axis=1)
    for i, row in enumerate(rows):
        needed = np.flatnonzero(covered[:, i] & (n_covering == 1))
        keep = set(np.unique(coverage.params[needed]).tolist())
        rows[i] = [v if p in keep else -1 for p, v in enumerate(row)]
        still = coverage.matrix([rows[i]])[:, 0]
        n_covering -= covered[:, i] & ~still
        covered[:, i] = still
    return rows


def _absorb(sut_model, coverage, rows, covered, n_covering, alone, drop, seed, rng, deadline):
    """The rows with test `drop` and a group of others replaced by fewer
    tests, or None when no group size works.

    The tests kept may take the tuples in their unset values.
    """
    orphans = np.flatnonzero(covered[:, drop] & (n_covering == 1))
    near = np.zeros(len(rows), dtype=np.int64)
    if len(orphans):
        sub = WindowCoverage([coverage.tupls[i] for i in orphans])
        near = (sub.matrix(rows, wildcard=True) == sub.params.shape[1] - 1).sum(axis=0)
    others = [i for i in range(len(rows)) if i != drop]
    ties = {i: rng.random() for i in others}
    others.sort(key=lambda i: (-near[i], alone[i], ties[i]))
    for size in GROUP_SIZES:
        if time.monotonic() >= deadline or size > len(others):
            return None
        group = set([drop] + others[:size])
        inside = np.flatnonzero(n_covering == covered[:, sorted(group)].sum(axis=1))
        if len(inside) * (size + MAX_KEPT_SLOTS) > MAX_GROUP_CELLS:
            return None  # larger groups only hold more
        kept = [i for i in range(len(rows)) if i not in group]
        new_rows = _cover(sut_model, [coverage.tupls[i] for i in inside],
                          [rows[i] for i in kept], size, seed)
        if new_rows is not None:
            return new_rows
    return None


def _cover(sut_model, tupls, kept_rows, n_new, seed):
    """`kept_rows`, some unset values set, followed by `n_new` new tests,
    together covering every tuple of `tupls` and each extendable to a test
    that the constraints allow; None when not found within the budget.

    Only the values that cover a tuple are set, so that later repairs and
    placements keep the freedom of the others.
    """
    if not tupls:
        return [list(r) for r in kept_rows]
    need = WindowCoverage(tupls)
    strength = need.params.shape[1]
    partial = [i for i, row in enumerate(kept_rows) if -1 in row]
    fits = (need.matrix([kept_rows[i] for i in partial], wildcard=True) == strength
            if partial else np.zeros((len(tupls), 0), dtype=bool))
    # Slots: the kept tests that can take the most tuples, then the new tests.
    counts = fits.sum(axis=0)
    useful = [j for j in np.argsort(-counts, kind="stable")[:MAX_KEPT_SLOTS].tolist()
              if counts[j] > 0]
    partial = [partial[j] for j in useful]
    fits = np.hstack([fits[:, useful], np.ones((len(tupls), n_new), dtype=bool)])
    slots = [kept_rows[i] for i in partial] + [[-1] * sut_model.n_params] * n_new
    formula = CNF()
    formula.set_minimum_vars(sut_model.n_xvars(n_tests=len(slots)))
    for s, row in enumerate(slots):
        sut_model.constr2cnf(formula, test=s)
        formula.add_clauses([[sut_model.x(s, p, v)] for p, v in enumerate(row) if v != -1])
    choices = []
    for tupl, tupl_fits in zip(need.tupls, fits):
        options = []
        for s in np.flatnonzero(tupl_fits).tolist():
            cvar = formula.new_var()
            formula.add_clauses([[-cvar, sut_model.x(s, p, v)] for p, v in tupl])
            options.append((cvar, s))
        if not options:
            return None
        formula.add_clause([c for c, _ in options])
        choices.append(options)
    solver = Glucose41(seed=seed)
    solver.add_clauses(formula)
    solver.set_conf_budget(CONFLICT_BUDGET)
    if solver.solve_hard_limited([]) is not True:
        return None
    model = solver.model()
    slots = [list(row) for row in slots]
    for tupl, options in zip(need.tupls, choices):
        s = next(s for c, s in options if model[c - 1] > 0)
        for p, v in tupl:
            slots[s][p] = v
    changed = dict(zip(partial, slots))
    return [changed.get(i, list(r)) for i, r in enumerate(kept_rows)] + slots[len(partial):]

