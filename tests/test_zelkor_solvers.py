"""The incremental SAT solvers of zelkor, one table of semantics per engine."""

import gzip
import itertools
import random
import threading
import time

import pytest

from zelkor.formulas import CNF
from zelkor.solvers.sat import Cadical, Cadical152, Glucose41, ZelkorSolver

ENGINES = [Glucose41, Cadical, Cadical152]
CADICAL_ENGINES = [Cadical, Cadical152]


def pigeonhole(holes):
    """holes + 1 pigeons into `holes` holes: unsatisfiable, hard for resolution."""
    pigeons = holes + 1

    def var(p, h):
        return p * holes + h + 1

    clauses = [[var(p, h) for h in range(holes)] for p in range(pigeons)]
    for h in range(holes):
        for a, b in itertools.combinations(range(pigeons), 2):
            clauses.append([-var(a, h), -var(b, h)])
    return clauses


def satisfies(model, clauses):
    true = set(model)
    return all(any(lit in true for lit in clause) for clause in clauses)


def planted_3cnf(n_vars, n_clauses, seed):
    rng = random.Random(seed)
    hidden = {v: rng.random() < 0.5 for v in range(1, n_vars + 1)}
    clauses = []
    while len(clauses) < n_clauses:
        clause = [v if rng.random() < 0.5 else -v for v in rng.sample(range(1, n_vars + 1), 3)]
        if any((lit > 0) == hidden[abs(lit)] for lit in clause):
            clauses.append(clause)
    return clauses


# (clauses, assumptions, expected answer)
SEMANTICS = {
    "sat": ([[1, 2], [-1, 2]], [], True),
    "sat under assumptions": ([[1, 2], [-1, 2]], [-1], True),
    "unsat under assumptions": ([[1, 2], [-1, 2], [3, 4]], [-3, -2, -4], False),
    "contradictory assumptions": ([[1, 2]], [3, 1, -3], False),
    "unsat formula": (pigeonhole(3), [1], False),
    "empty clause": ([[1], []], [1], False),
    "variables only in assumptions": ([[1]], [7, -9], True),
    "duplicate and tautological literals": ([[1, 1, -2], [2, -2], [-1, -1]], [-2], True),
    "repeated assumptions": ([[1, 2], [-1, 2], [3, 4]], [-3, -2, -3, -4, -2, -4], False),
    # Expected None: the same solve once more after an interrupt.
    "interrupted after a model": ([[1, 2]], [1], None),
    "interrupted after a core": ([[1, 2]], [-1, -2], None),
}


@pytest.mark.parametrize("cls", ENGINES)
@pytest.mark.parametrize("case", SEMANTICS, ids=str)
def test_solve_model_and_core(cls, case):
    clauses, assumptions, expected = SEMANTICS[case]
    solver = cls(bootstrap_with=clauses)
    if expected is None:
        # The model or core of the earlier answer must not outlive the
        # interrupted solve.
        assert solver.solve(assumptions) is not None
        solver.interrupt()
    answer = solver.solve(assumptions)
    assert answer is expected
    top = max(abs(lit) for lit in itertools.chain(assumptions, *clauses))
    assert solver.max_var() == top
    if expected:
        model = solver.model()
        assert [abs(lit) for lit in model] == list(range(1, top + 1))
        assert satisfies(model, clauses + [[a] for a in assumptions])
        assert solver.core() is None
    elif expected is False:
        core = solver.core()
        assert solver.model() is None
        assert set(core) <= set(assumptions)  # the literals as given, not negated
        assert len(core) == len(set(core))  # a repeated assumption is listed once
        assert cls(bootstrap_with=clauses).solve(core) is False
    else:
        assert solver.model() is None and solver.core() is None


@pytest.mark.parametrize("cls", ENGINES)
def test_assumptions_last_one_call_and_model_survives_changes(cls):
    solver = cls()
    solver.set_incremental()
    solver.add_clause([1, 2])
    assert solver.solve([-1]) is True
    model = solver.model()
    assert model == [-1, 2]
    # Changing the solver keeps the last model readable.
    solver.add_clause([-2, 3])
    solver.new_var()
    assert solver.model() == model
    assert solver.solve() is True
    assert solver.solve([-1, -3]) is False
    assert solver.core() and set(solver.core()) <= {-1, -3}
    assert solver.solve([-1]) is True
    assert solver.model()[:3] == [-1, 2, 3]


@pytest.mark.parametrize("cls", ENGINES)
def test_model_covers_declared_and_undeclared_variables(cls):
    solver = cls()
    assert [solver.new_var() for _ in range(3)] == [1, 2, 3]
    solver.add_clauses([[2], [-6, 2]])
    assert solver.solve([5]) is True
    model = solver.model()
    assert len(model) == solver.max_var() == 6
    assert model[1] == 2 and model[4] == 5
    assert solver.new_var() == 7
    # A formula's variables are all declared, also those of no clause.
    formula = CNF()
    formula.set_minimum_vars(9)
    formula.add_clause([-8])
    solver.add_clauses(formula)
    assert solver.solve() is True and len(solver.model()) == 9


@pytest.mark.parametrize("cls", ENGINES)
def test_conflict_budget_binds_only_limited_solves(cls):
    solver = cls(bootstrap_with=pigeonhole(6))
    solver.set_conf_budget(1)
    assert solver.solve_hard_limited() is None
    assert solver.solve() is False  # no budget on a plain solve
    easy = cls(bootstrap_with=[[1, 2]])
    for budget in (-1, 10**30):  # none, and more than 64 bits
        easy.set_conf_budget(budget)
        assert easy.solve_hard_limited([-1]) is True


@pytest.mark.parametrize("cls", ENGINES)
def test_interrupt_from_timer_stays_pending_until_cleared(cls):
    solver = cls(bootstrap_with=pigeonhole(11))
    seen = []

    def stop():
        # Another call is refused while the solve runs (probed read-only
        # until the solve has started).
        deadline = time.monotonic() + 5
        while not seen and time.monotonic() < deadline:
            try:
                solver.get_trail(0)
                time.sleep(0.01)
            except RuntimeError as exc:
                seen.append(exc)
        solver.interrupt()

    timer = threading.Timer(0.1, stop)
    timer.start()
    start = time.monotonic()
    try:
        assert solver.solve() is None
    finally:
        timer.cancel()
    assert time.monotonic() - start < 10
    assert len(seen) == 1
    assert solver.solve([1]) is None  # still pending
    solver.clear_interrupt()
    # Pigeons 0 and 1 both in hole 0: refuted at once.
    assert solver.solve([1, 12]) is False
    assert set(solver.core()) == {1, 12}


@pytest.mark.parametrize("cls", ENGINES)
@pytest.mark.parametrize("call, error", [
    (lambda s: s.add_clause([1, 0]), ValueError),
    (lambda s: s.add_clause([1, "2"]), TypeError),
    (lambda s: s.add_clause([2**40]), ValueError),
    (lambda s: s.add_clause([2**30]), ValueError),
    (lambda s: s.add_clauses([[1], [-1, 0]]), ValueError),
    (lambda s: s.add_clauses([[1], 2]), TypeError),
    (lambda s: s.solve([0]), ValueError),
    (lambda s: s.solve([1.5]), TypeError),
    (lambda s: s.get_trail(-1), ValueError),
    (lambda s: s.set("restarts", 1), ValueError),
    (lambda s: s.set("rnd-freq", 1.5), ValueError),
    (lambda s: s.set_decision_var(0, True), ValueError),
], ids=["zero", "text", "beyond int", "beyond max var", "zero in batch", "non-list clause",
        "zero assumption", "float assumption", "negative level", "unknown option",
        "frequency above 1", "variable 0"])
def test_bad_arguments_raise_and_change_nothing(cls, call, error):
    solver = cls(bootstrap_with=[[3]])
    with pytest.raises(error):
        call(solver)
    # A refused batch adds none of its clauses, not even the good ones.
    assert solver.max_var() == 3
    assert solver.solve([-1]) is True


def test_solver_base_class_is_abstract():
    with pytest.raises(TypeError):
        ZelkorSolver()


@pytest.mark.parametrize("cls", CADICAL_ENGINES)
@pytest.mark.parametrize("call, operation", [
    (lambda s: s.propagate([1]), "propagate"),
    (lambda s: s.num_conflicts(), "num_conflicts"),
    (lambda s: s.set_decision_var(1, False), "set_decision_var"),
    (lambda s: s.set("rnd-freq", 0.5), "rnd-freq"),
    (lambda s: s.set("seed", 3), "seed"),
], ids=["propagate", "num_conflicts", "set_decision_var", "rnd-freq", "seed after clauses"])
def test_cadical_refuses_what_it_cannot_do(cls, call, operation):
    solver = cls(bootstrap_with=[[1, 2]])
    with pytest.raises(NotImplementedError) as info:
        call(solver)
    assert operation in str(info.value) and cls.__name__ in str(info.value)
    assert solver.solve() is True


@pytest.mark.parametrize("cls", ENGINES)
def test_engines_print_nothing_and_follow_phase_hints(cls, capfd):
    solver = cls(seed=1, bootstrap_with=[[1, 2, 3], [-1, -2]])
    solver.add_clause([4])
    solver.add_clause([-4])  # falsified at the root
    assert solver.solve() is False
    assert capfd.readouterr() == ("", "")
    # Each hint is followed where the clauses allow it; the clauses win.
    solver = cls(seed=1, bootstrap_with=[[1, 2, 3], [-1, -2]])
    for hint in ([1, 2, -3], [-1, -2, -3], [-1, 2, 3]):
        solver.set_phases(hint)
        assert solver.solve() is True
        model = solver.model()
        assert satisfies(model, [[1, 2, 3], [-1, -2]])
        assert sum(lit in model for lit in hint) >= 2
    assert cls.SKIPS_DECISIONS is (cls is Glucose41)


@pytest.mark.parametrize("cls", CADICAL_ENGINES)
def test_cadical_root_trail_and_seed_before_clauses(cls):
    solver = cls(seed=7)
    solver.set("seed", -5)
    solver.set_decision_var(2, True)
    solver.add_clauses([[1], [-1, 2], [3, 4]])
    assert solver.solve() is True
    assert {1, 2} <= set(solver.get_trail(0)) <= {1, 2, 3, 4, -3, -4}
    assert solver.get_trail(1) == []


def test_glucose_propagate_and_root_trail():
    solver = Glucose41(bootstrap_with=[[1], [-1, 2], [-3, 4], [-4, 5], [-5, -6]])
    assert solver.get_trail(0) == [1, 2]
    status, implied = solver.propagate([3])
    assert status is True and set(implied) == {3, 4, 5, -6}
    status, implied = solver.propagate([2, 2, 4])  # a root-level assumption is listed once
    assert status is True and sorted(implied) == [-6, 2, 4, 5]
    status, _ = solver.propagate([3, 6])
    assert status is False
    status, implied = solver.propagate([9])  # an unknown variable is declared
    assert status is True and implied == [9] and solver.max_var() == 9
    # Propagation leaves the solver at the root.
    assert solver.get_trail(0) == [1, 2]
    assert solver.solve([3]) is True


def test_glucose_conflicts_seed_and_random_frequencies():
    solver = Glucose41(use_timer=True)
    solver.add_clauses(pigeonhole(6))
    assert solver.num_conflicts() == 0
    assert solver.solve() is False
    assert solver.num_conflicts() > 0
    assert 0 < solver.time() <= solver.time_accum()
    # A loose formula with many models: random choices seeded differently differ.
    clauses = planted_3cnf(40, 60, seed=1)
    models = set()
    for seed in range(6):
        solver = Glucose41(bootstrap_with=clauses)
        solver.set("rnd-freq", 0.5)
        solver.set("rnd-pol-freq", 1.0)
        solver.set("seed", seed)
        assert solver.solve() is True
        assert satisfies(solver.model(), clauses)
        models.add(tuple(solver.model()))
    assert len(models) > 1


@pytest.mark.parametrize("cls", ENGINES)
def test_random_polarity_follows_the_seed(cls):
    # Dense enough that the search has to decide (CaDiCaL's fixed-phase
    # attempts before its search would solve a looser one alike every time).
    clauses = planted_3cnf(100, 400, seed=2)

    def model(seed, freq):
        solver = cls(seed=seed)
        solver.set("rnd-pol-freq", freq)
        solver.add_clauses(clauses)
        assert solver.solve() is True and solver.solve([1]) in (True, False)
        assert solver.solve() is True and satisfies(solver.model(), clauses)
        return tuple(solver.model())

    assert model(3, 1.0) == model(3, 1.0)  # reproducible
    assert len({model(seed, 1.0) for seed in range(6)}) > 1
    assert len({model(seed, 0.0) for seed in range(6)}) == 1


def test_glucose_never_decides_on_excluded_variable():
    solver = Glucose41(bootstrap_with=[[1, 2]])
    solver.set_decision_var(1, False)
    assert solver.solve() is True
    # Only variable 2 can be decided (false first), so 1 comes from propagation.
    assert solver.model() == [1, -2]


@pytest.mark.parametrize("clauses, expected", [
    ([[1, 2], [1, -2], [-1, 2], [-1, -2], [3]], False),  # nothing left to decide, yet unsatisfiable
    ([[1, 2], [3]], True),  # 1 and 2 stay open: false for both breaks a clause
    ([[-1, -2], [3]], True),  # false for both works
])
def test_glucose_excluded_variables_never_give_a_wrong_answer(clauses, expected):
    solver = Glucose41(bootstrap_with=clauses)
    solver.set_decision_var(1, False)
    solver.set_decision_var(2, False)
    assert solver.solve() is expected
    if expected:
        assert satisfies(solver.model(), clauses)


@pytest.mark.parametrize("cls", ENGINES)
@pytest.mark.parametrize("compressed", [False, True], ids=["plain", "gzip"])
def test_load_cnf_fills_solver_and_returns_formula(cls, compressed, tmp_path):
    text = "c two clauses over five variables\np cnf 5 2\n1 -2 0\n2 3 0\n"
    path = tmp_path / ("f.cnf.gz" if compressed else "f.cnf")
    if compressed:
        with gzip.open(path, "wt") as out:
            out.write(text)
    else:
        path.write_text(text)
    solver = cls()
    formula = solver.load_cnf(str(path))
    assert formula.clauses == [[1, -2], [2, 3]]
    assert solver.max_var() == 5  # declared variables count even when unused
    assert solver.solve([-1]) is True
    assert solver.model()[:3] == [-1, -2, 3] and len(solver.model()) == 5
    assert cls().load_cnf(path, return_complete=False) is None
    assert cls(bootstrap_with=formula).solve([-2, -3]) is False
