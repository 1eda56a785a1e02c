"""The package's linear-search MaxSAT solvers."""
import contextlib
import itertools
import threading
import time
from unittest import mock

import pytest
from hypothesis import given, strategies as st

from zelkor import free_memory
from zelkor.encoders import pb
from zelkor.encoders.pb_size import counter_bytes
from zelkor.formulas import WCNF
from zelkor.solvers.sat import Cadical, Glucose41

from orvane.enc import linear
from orvane.enc.linear import IncrementalLinearMaxSat, LinearMaxSat, NoModelError

from enc_helpers import brute_force_maxsat, satisfies


def wcnf(hard=(), soft=()):
    formula = WCNF()
    for clause in hard:
        formula.add_clause(clause)
    for weight, clause in soft:
        formula.add_clause(clause, weight=weight)
    return formula


def pigeonhole(holes):
    var = lambda p, h: p * holes + h + 1  # noqa: E731
    clauses = [[var(p, h) for h in range(holes)] for p in range(holes + 1)]
    clauses += [[-var(a, h), -var(b, h)] for h in range(holes)
                for a, b in itertools.combinations(range(holes + 1), 2)]
    return clauses


class ScriptedSolver:
    """A real solver whose answers can be replaced: `answers` maps the index
    of a solve call to what that call returns instead (None: "stopped")."""

    def __init__(self, inner, answers=None, fail_at=None):
        self.inner = inner
        self.answers = answers or {}
        self.fail_at = fail_at
        self.calls = 0
        self.decision_off = []
        self.timers_seen = []

    def solve(self, assumptions=None):
        i, self.calls = self.calls, self.calls + 1
        self.timers_seen.extend(timer_threads())
        if i == self.fail_at:
            raise RuntimeError("engine failure")
        if i in self.answers:
            return self.answers[i]
        return self.inner.solve(assumptions)

    def set_decision_var(self, v, decide):
        self.decision_off.append(v)
        self.inner.set_decision_var(v, decide)

    def __getattr__(self, name):
        return getattr(self.inner, name)


def timer_threads():
    """Timers still waiting to fire (a cancelled or fired one is finished)."""
    return [t for t in threading.enumerate()
            if isinstance(t, threading.Timer) and not t.finished.is_set()]


# Unit soft clauses over 3 variables, hard clauses forcing at least two of
# them false: the optimum 5 keeps the heaviest one true.
STEPPED = dict(hard=[[-1, -2], [-1, -3], [-2, -3]], soft=[(2, [1]), (3, [2]), (4, [3])])


@contextlib.contextmanager
def network_limit(max_bytes):
    """`LinearMaxSat` counts with the sorting network only up to `max_bytes`
    (-1: never; it takes the adder and the first model from the hard
    clauses alone)."""
    with mock.patch.object(linear, "NETWORK_MAX_BYTES", max_bytes):
        yield


# How `LinearMaxSat` goes about a soft part: the sorting network before the
# first SAT call (a small part), the network after a first model of the hard
# clauses alone (a larger one), or the adder after that model.
PATHS = {"network first": {}, "network after": {"UNARY_LIMIT": 0},
         "adder after": {"NETWORK_MAX_BYTES": -1}}


@contextlib.contextmanager
def search_path(name):
    with contextlib.ExitStack() as stack:
        for attribute, value in PATHS[name].items():
            stack.enter_context(mock.patch.object(
                pb if attribute == "UNARY_LIMIT" else linear, attribute, value))
        yield


@given(data=st.data())
def test_optimum_matches_brute_force(data):
    """Every road of the search, small and large weights: whatever the first
    model, the relaxed soft clauses and the bounds reach the solver."""
    n = data.draw(st.integers(1, 6))
    lit = st.integers(1, n).flatmap(lambda v: st.sampled_from([v, -v]))
    clause = st.lists(lit, min_size=1, max_size=3)
    weight = data.draw(st.sampled_from([st.integers(1, 5), st.integers(1, 3000)]))
    hard = data.draw(st.lists(clause, max_size=6))
    soft = data.draw(st.lists(st.tuples(weight, clause), max_size=6))
    formula = wcnf(hard, soft)
    formula.set_minimum_vars(n)
    solver_cls = data.draw(st.sampled_from([Glucose41, Cadical]))
    msat = LinearMaxSat(formula, solver=solver_cls(seed=data.draw(st.integers(0, 9))),
                        verbose=False)
    with search_path(data.draw(st.sampled_from(sorted(PATHS)))):
        cost = msat.solve()
    assert cost == brute_force_maxsat(n, hard, soft)
    assert msat.status == ("UNSATISFIABLE" if cost is None else "OPTIMUM FOUND")
    if cost is None:
        with pytest.raises(NoModelError):
            msat.get_model()
    else:
        model = msat.get_model()
        assert len(model) == n and satisfies(model, hard)
        assert formula.cost(model) == cost


def test_verbose_trace_and_callback(capsys):
    calls = []
    msat = LinearMaxSat(wcnf(**STEPPED), solver=Glucose41(seed=1),
                        opt_callback_func=lambda *a: calls.append(a))
    cost = msat.solve()
    out = capsys.readouterr().out.splitlines()
    assert cost == 5 == brute_force_maxsat(3, STEPPED["hard"], STEPPED["soft"])
    assert out[0] == "c Not deciding over [] vars"
    assert out[1].startswith("c Cost: ") and out[1].endswith("; Best Cost: inf")
    assert out[-1] == "s OPTIMUM FOUND"
    costs = [int(line[2:]) for line in out if line.startswith("o ")]
    assert costs == sorted(costs, reverse=True) and costs[-1] == cost
    assert [c for c, _, _ in calls] == costs
    assert len({start for _, _, start in calls}) == 1


def test_no_soft_clauses_ends_at_the_first_model(capsys):
    msat = LinearMaxSat(wcnf(hard=[[1, 2]]))
    assert msat.status is None and msat.solve() == 0 and msat.status == "OPTIMUM FOUND"
    assert capsys.readouterr().out.splitlines() == [
        "c Not deciding over [] vars", "c Cost: 0; Best Cost: inf", "o 0", "s OPTIMUM FOUND"]


def test_relaxation_draws_block_variables_only_for_long_clauses():
    formula = wcnf(hard=[[1, 2, 3]], soft=[(1, [-1]), (2, [2, 3]), (1, [1, -2, 3])])
    msat = LinearMaxSat(formula, verbose=False)
    msat.solve()
    assert msat.block_vars == [1, 4, 5] and formula.max_var() == 5
    assert len(msat.get_model()) == 3


def test_none_from_the_solver_is_never_an_optimum(capsys):
    """A SAT call stopped before the timer could record it still ends the
    search as unknown, with the best model found so far."""
    for answers, expected in (({1: None}, "s UNKNOWN"), ({0: None}, "s UNKNOWN")):
        solver = ScriptedSolver(Glucose41(seed=1), answers)
        msat = LinearMaxSat(wcnf(**STEPPED), solver=solver, verbose=False)
        cost = msat.solve()
        out = capsys.readouterr().out.splitlines()
        assert out[0] == expected == "s " + msat.status
        if 0 in answers:
            assert cost is None and out[1] == "o None"
        else:
            assert cost is not None and msat.get_model() is not None


def test_timeout_interrupts_and_timers_end():
    msat = LinearMaxSat(wcnf(hard=pigeonhole(10), soft=[(1, [1])]), verbose=False)
    start = time.monotonic()
    assert msat.solve(timeout=0.3, intermediate_timeout=0.2) is None
    assert time.monotonic() - start < 10
    assert timer_threads() == []


def test_timers_are_daemons_cancelled_when_the_solver_fails():
    solver = ScriptedSolver(Glucose41(), fail_at=1)
    msat = LinearMaxSat(wcnf(**STEPPED), solver=solver, verbose=False)
    with pytest.raises(RuntimeError, match="engine failure"):
        msat.solve(timeout=60, intermediate_timeout=60)
    # A timer left behind must never keep the interpreter from exiting.
    assert solver.timers_seen and all(t.daemon for t in solver.timers_seen)
    assert timer_threads() == []


def test_decision_variables():
    solver = ScriptedSolver(Glucose41(seed=1))
    formula = wcnf(**STEPPED)
    msat = LinearMaxSat(formula, solver=solver, not_decide_vars=[-2],
                        decide_card_vars=False, verbose=False)
    assert msat.solve() == 5
    card_vars = [v for v in solver.decision_off if v != 2]
    assert solver.decision_off.count(2) == 1
    assert card_vars and all(v > 3 for v in card_vars)


@pytest.mark.parametrize("kwargs", [dict(not_decide_vars=[-2]), dict(decide_card_vars=False)])
def test_decision_options_refused_up_front_without_a_solver_that_skips_decisions(
        kwargs, capsys):
    for solver in (None, Cadical(seed=1)):
        with pytest.raises(ValueError, match="such as Glucose41; Cadical cannot"):
            LinearMaxSat(wcnf(**STEPPED), solver=solver, **kwargs)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("kwargs", [dict(timeout=-1), dict(intermediate_timeout=-0.5),
                                    dict(timeout=float("nan"))])
def test_negative_timeouts_are_refused_before_any_work(kwargs):
    solver = ScriptedSolver(Glucose41())
    msat = LinearMaxSat(wcnf(**STEPPED), solver=solver)
    with pytest.raises(ValueError, match="seconds >= 0"):
        msat.solve(**kwargs)
    assert solver.calls == 0


def test_one_search_per_object():
    msat = LinearMaxSat(wcnf(**STEPPED), verbose=False)
    msat.solve()
    with pytest.raises(RuntimeError, match="one search"):
        msat.solve()


class RecordingSolver(ScriptedSolver):
    """Also records every batch of clauses it is given, and which batches
    had arrived at each solve call."""

    def __init__(self, inner, answers=None):
        super().__init__(inner, answers)
        self.batches = []
        self.seen_at_call = []

    def add_clauses(self, clauses):
        self.batches.append([list(c) for c in clauses])
        self.inner.add_clauses(self.batches[-1])

    def add_clause(self, clause):
        self.add_clauses([clause])

    def solve(self, assumptions=None):
        self.seen_at_call.append(len(self.batches))
        return super().solve(assumptions)


def many_soft_clauses(n_vars=60, n_soft=6000, seed=3, length=3):
    """Easy hard clauses and thousands of soft clauses."""
    import random
    rng = random.Random(seed)
    hard = [[v, v + 1] for v in range(1, n_vars, 2)]
    soft = [(1, [v if rng.random() < 0.5 else -v
                 for v in rng.sample(range(1, n_vars + 1), length)])
            for _ in range(n_soft)]
    return hard, soft


def test_counter_chosen_by_its_size_in_memory(monkeypatch):
    """A soft part past the small ones: the first model comes from the hard
    clauses alone; then the sorting network bounds the cost wherever it fits
    (a quarter of the memory available, and NETWORK_MAX_BYTES), else the
    adder (its full adders have clauses of four literals; the network none).
    5 variables and 4,200 soft clauses: the network proves the optimum in a
    second or two, the adder not in a minute."""
    hard, soft = many_soft_clauses(n_vars=5, n_soft=4200, length=2)
    need = counter_bytes([w for w, _ in soft], True, Glucose41.ENGINE)
    for memory, limit, by_network in ((64 << 30, linear.NETWORK_MAX_BYTES, True),
                                      (4 * need, need, True),
                                      (4 * need - 1, linear.NETWORK_MAX_BYTES, False),
                                      (64 << 30, need - 1, False)):
        monkeypatch.setattr(free_memory, "available_memory", lambda: memory)
        solver = RecordingSolver(Glucose41(seed=1), answers={1: None})
        with network_limit(limit):
            LinearMaxSat(wcnf(hard, soft), solver=solver, verbose=False).solve()
        assert solver.seen_at_call == [1, 3] and solver.batches[0] == hard
        relaxed, bound = solver.batches[1:]
        assert len(relaxed) == len(soft)
        assert (max(map(len, bound)) <= 3) == by_network


def test_large_soft_part_first_model_from_the_hard_clauses_and_linear_bound(capsys):
    """Beyond the network: the first SAT call sees the hard clauses alone,
    so a model comes at once; a search stopped afterwards ends with that
    model; and the bound over thousands of soft clauses costs a few clauses
    per soft clause."""
    hard, soft = many_soft_clauses()
    solver = RecordingSolver(Glucose41(seed=1), answers={1: None})
    msat = LinearMaxSat(wcnf(hard, soft), solver=solver, verbose=False)
    with network_limit(-1):
        cost = msat.solve()
    assert solver.seen_at_call[0] == 1 and solver.batches[0] == hard
    assert msat.status == "UNKNOWN" and capsys.readouterr().out.splitlines() == [
        "s UNKNOWN", f"o {cost}"]
    model = msat.get_model()
    assert cost == msat.formula.cost(model) and satisfies(model, hard)
    added = sum(len(batch) for batch in solver.batches)
    assert added <= len(hard) + 16 * len(soft)


def test_time_limit_counts_while_the_soft_clauses_enter_the_solver():
    """A limit that passes while the relaxed soft clauses are added ends the
    search there, with the first model, before any further SAT call."""
    class SlowLoading(RecordingSolver):
        def __init__(self, inner):
            super().__init__(inner)
            self.fired = threading.Event()

        def add_clauses(self, clauses):
            super().add_clauses(clauses)
            if len(self.batches) == 2:
                assert self.fired.wait(60)

        def interrupt(self):
            self.inner.interrupt()
            self.fired.set()

    hard, soft = many_soft_clauses()
    solver = SlowLoading(Glucose41(seed=1))
    msat = LinearMaxSat(wcnf(hard, soft), solver=solver, verbose=False)
    with network_limit(-1):
        cost = msat.solve(timeout=0.2)
    assert solver.calls == 1 and len(solver.batches) == 2
    assert msat.status == "UNKNOWN" and cost == msat.formula.cost(msat.get_model())
    assert timer_threads() == []


@given(data=st.data())
def test_incremental_calls_match_brute_force(data):
    """Repeated searches under different assumptions on one object: no bound
    of one call leaks into the next, with unit bounds (small weights) and
    guarded multi-clause bounds (weights beyond the unary counter)."""
    n = data.draw(st.integers(1, 6))
    lit = st.integers(1, n).flatmap(lambda v: st.sampled_from([v, -v]))
    clause = st.lists(lit, min_size=1, max_size=3)
    weight = data.draw(st.sampled_from([st.integers(1, 5), st.integers(1, 3000)]))
    hard = data.draw(st.lists(clause, max_size=5))
    soft = data.draw(st.lists(st.tuples(weight, clause), max_size=7))
    formula = wcnf(hard, soft)
    formula.set_minimum_vars(n)
    msat = IncrementalLinearMaxSat(formula, solver=Glucose41(seed=1), verbose=False)
    for assumptions in data.draw(st.lists(st.lists(lit, max_size=3), min_size=1, max_size=4)):
        cost = msat.solve(assumptions)
        assert cost == brute_force_maxsat(n, hard + [[a] for a in assumptions], soft)
        if cost is None:
            with pytest.raises(NoModelError):
                msat.get_model()
        else:
            model = msat.get_model()
            assert satisfies(model, hard + [[a] for a in assumptions])
            assert formula.cost(model) == cost


@pytest.mark.parametrize("soft, growth", [
    ([(1, [1]), (1, [2]), (1, [3]), (1, [4])], 0),
    ([(1, [1]), (1, [2, 3]), (1, [-3, 4]), (1, [4])], 2)])
def test_incremental_grows_the_formula_by_its_block_variables_only(soft, growth):
    formula = wcnf(hard=[[-1, -2], [-3, -4]], soft=soft)
    formula.set_minimum_vars(4)
    msat = IncrementalLinearMaxSat(formula, solver=Glucose41(seed=1), verbose=False)
    for assumptions in ([], [-1], [-4]):
        msat.solve(assumptions)
    assert formula.max_var() == 4 + growth


def test_incremental_bounds_bind_only_their_call(capsys):
    # Weights beyond the unary counter: each bound is several clauses.
    soft = [(3001, [1]), (2003, [2]), (1009, [3])]
    solver = ScriptedSolver(Glucose41(seed=1))
    msat = IncrementalLinearMaxSat(wcnf(hard=STEPPED["hard"], soft=soft), solver=solver)
    assert msat.solve() == 3012 and msat.status == "OPTIMUM FOUND"
    assert msat.solve([-1]) == 4010 and msat.solve() == 3012
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "c Cost: {}; Best Cost: inf".format(out[1][2:])
    assert out.count("s OPTIMUM FOUND") == 3
    # What the assumptions fix is no search: the first model is optimal.
    calls = solver.calls
    assert msat.solve([-1, -2, -3]) == 6013 and solver.calls == calls + 1


def test_incremental_clears_a_stale_interrupt_and_reads_none_as_unknown(capsys):
    solver = ScriptedSolver(Glucose41(seed=1), answers={1: None})
    msat = IncrementalLinearMaxSat(wcnf(**STEPPED), solver=solver, verbose=False)
    first = msat.solve()
    assert capsys.readouterr().out.splitlines()[0] == "s UNKNOWN"
    assert first is not None and len(msat.get_model()) == 3
    solver.inner.interrupt()  # left pending, e.g. by a timer of an earlier call
    assert msat.solve() == 5
    assert capsys.readouterr().out.splitlines() == ["s OPTIMUM FOUND", "o 5"]
    msat.solve(timeout=60, intermediate_timeout=60)
    assert timer_threads() == []
    with pytest.raises(ValueError):
        msat.solve(timeout=-1)


def test_a_timer_firing_as_a_search_ends_does_not_stop_the_next_one(capsys):
    """The timer fires during the first call, but its interrupt reaches the
    engine only after that call has found its optimum; leaving the search
    waits for it, so the second call's clear_interrupt removes it."""
    class SlowInterrupt(ScriptedSolver):
        def solve(self, assumptions=None):
            time.sleep(0.3 if self.calls == 0 else 0.6)
            return super().solve(assumptions)

        def interrupt(self):
            time.sleep(0.5)
            self.inner.interrupt()

    msat = IncrementalLinearMaxSat(wcnf(hard=[[1, 2]]), solver=SlowInterrupt(Glucose41()),
                                   verbose=False)
    assert msat.solve(timeout=0.05) == 0
    assert msat.solve() == 0
    assert capsys.readouterr().out.splitlines() == ["s OPTIMUM FOUND", "o 0"] * 2
