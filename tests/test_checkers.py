import itertools
import unittest

from orvane.sut import ActsParser, ParamVal, SystemUnderTest
from orvane.sut.checkers import SatForbiddenTuplChecker
from zelkor.solvers.sat import Glucose41


def constrained_sut(domains, forbidden_tuples):
    """A SUT over `domains` whose constraints forbid each given value tuple."""
    constraints = [tuple((p, v, False) for p, v in val_tupl) for val_tupl in forbidden_tuples]
    sut_model = SystemUnderTest(domains)
    sut_model.set_constraints(ActsParser.sut_constraints2cnf(sut_model, constraints))
    return sut_model


class RecordingSolver:
    """Wraps a solver and records the calls the checker makes on it."""

    def __init__(self, inner, answer=None):
        self.inner = inner
        self.answer = answer  # when set, every solve answers this instead
        self.calls = []

    def add_clauses(self, clauses):
        self.calls.append("add_clauses")
        self.inner.add_clauses(clauses)

    def add_clause(self, clause):
        self.calls.append("add_clause")
        self.inner.add_clause(clause)

    def set_incremental(self):
        self.calls.append("set_incremental")
        self.inner.set_incremental()

    def solve(self, assumptions=()):
        self.calls.append("solve")
        if self.answer is not None:
            return self.answer()
        return self.inner.solve(assumptions)

    def model(self):
        return self.inner.model()


def assert_exact_answers(tc, forbidden_tupl, strength, counts):
    """Every value t-tuple gets True, or False exactly when it holds the
    forbidden tuple (never None); `counts` is (allowed, forbidden)."""
    sut_model = constrained_sut([2, 3, 4], {forbidden_tupl})
    tupl_checker = SatForbiddenTuplChecker(sut_model)
    answers = [(tupl_checker.is_allowed(val_tupl), not forbidden_tupl.issubset(val_tupl))
               for _, val_tupl in sut_model.iter_all_val_tuples(strength=strength)]
    for answer, expected in answers:
        tc.assertIs(answer, expected)
    expectations = [expected for _, expected in answers]
    tc.assertEqual((expectations.count(True), expectations.count(False)), counts)


FORBIDDEN_PAIR = frozenset({ParamVal(0, 0), ParamVal(1, 0)})
FORBIDDEN_TRIPLE = frozenset({ParamVal(0, 0), ParamVal(1, 0), ParamVal(2, 0)})


class TestSatForbiddenTuplChecker(unittest.TestCase):
    """Every value tuple is held to the exact answer: True or False, never None."""

    def test_no_constraints(self):
        sut_model = SystemUnderTest([2, 3, 4])
        tupl_checker = SatForbiddenTuplChecker(sut_model)
        n_pairs = 0
        for _, val_tupl in sut_model.iter_all_val_tuples(strength=2):
            self.assertIs(tupl_checker.is_allowed(val_tupl), True, val_tupl)
            n_pairs += 1
        self.assertEqual(n_pairs, 26)

    def test_with_constraints_strength_2(self):
        assert_exact_answers(self, FORBIDDEN_PAIR, 2, (25, 1))

    def test_with_constraints_strength_3(self):
        assert_exact_answers(self, FORBIDDEN_PAIR, 3, (20, 4))

    def test_with_not_affected_constraints_strength_2(self):
        assert_exact_answers(self, FORBIDDEN_TRIPLE, 2, (26, 0))


class TestCheckerQueries(unittest.TestCase):

    def test_forbidden_pair_blocks_only_itself(self):
        # p0=0 with p1=0 is forbidden; each alone extends to a test with other values.
        sut_model = constrained_sut([2, 3, 4], [[(0, 0), (1, 0)]])
        tupl_checker = SatForbiddenTuplChecker(sut_model)
        self.assertIs(tupl_checker.is_allowed([(0, 0), (2, 3)]), True)
        self.assertIs(tupl_checker.is_allowed([(1, 0), (2, 0)]), True)
        self.assertIs(tupl_checker.is_allowed([(0, 0), (1, 0), (2, 1)]), False)
        # Two values for one parameter: a two-valued one (a literal and its
        # negation) and a three-valued one (the exactly-one clauses).
        self.assertIs(tupl_checker.is_allowed([(0, 0), (0, 1)]), False)
        self.assertIs(tupl_checker.is_allowed([(1, 1), (1, 2)]), False)

    def test_empty_and_unset_tuples(self):
        # Forbid both values of parameter 0: the SUT has no valid test at all.
        unsat_sut = constrained_sut([2, 3], [[(0, 0)], [(0, 1)]])
        cases = [
            (SystemUnderTest([2, 3]), True),
            (unsat_sut, False),
        ]
        for sut_model, expected in cases:
            tupl_checker = SatForbiddenTuplChecker(sut_model)
            for tupl in ([], [(0, None), (1, None)]):
                with self.subTest(expected=expected, tupl=tupl):
                    self.assertIs(tupl_checker.is_allowed(tupl), expected)

    def test_none_values_are_ignored(self):
        sut_model = constrained_sut([2, 3, 4], [[(0, 0), (1, 0)]])
        tupl_checker = SatForbiddenTuplChecker(sut_model)
        self.assertIs(tupl_checker.is_allowed([(0, 0), (1, None), (2, 0)]), True)
        self.assertIs(tupl_checker.is_allowed([(0, 0), (1, 0), (2, None)]), False)

    def test_bad_pair_raises_unpacking_error(self):
        tupl_checker = SatForbiddenTuplChecker(SystemUnderTest([2, 3]))
        with self.assertRaisesRegex(ValueError, "too many values to unpack"):
            tupl_checker.is_allowed([(0, 1, 2)])

    def test_values_outside_the_domains_raise(self):
        # Without the check, x(0, 1, 3) on domains [2, 3, 4] is a literal of
        # parameter 2 and the answer would be about the wrong value.
        tupl_checker = SatForbiddenTuplChecker(constrained_sut([2, 3, 4], [[(0, 0), (1, 0)]]))
        for tupl in ([(1, 3)], [(1, -1)], [(3, 0)], [(0, 0), (2, 4)]):
            with self.subTest(tupl=tupl), self.assertRaisesRegex(ValueError, "No value"):
                tupl_checker.is_allowed(tupl)

    def test_complete_test(self):
        sut_model = constrained_sut([2, 3, 4], [[(0, 0), (1, 0)], [(1, 1), (2, 3)]])
        tupl_checker = SatForbiddenTuplChecker(sut_model)
        partial = [ParamVal(0, 0), ParamVal(2, 3)]
        full = tupl_checker.complete_test(partial)
        self.assertEqual(len(full), 3)
        self.assertEqual((full[0], full[2]), (0, 3))
        # The only valid value left for parameter 1 is 2.
        self.assertEqual(full[1], 2)
        self.assertIs(tupl_checker.is_allowed(enumerate(full)), True)
        self.assertEqual(partial, [ParamVal(0, 0), ParamVal(2, 3)])
        # Parameters that no clause mentions are completed too.
        for domains in ([2, 2], [3, 2, 2]):
            with self.subTest(domains=domains):
                full = SatForbiddenTuplChecker(SystemUnderTest(domains)).complete_test([])
                self.assertTrue(all(v in range(d) for v, d in zip(full, domains)), full)

    def test_complete_test_keeps_only_params(self):
        tupl_checker = SatForbiddenTuplChecker(SystemUnderTest([2, 3, 4]))
        self.assertEqual(tupl_checker.complete_test([(1, 2)], params=set()), [None] * 3)
        kept = tupl_checker.complete_test([(1, 2)], params={1, 2})
        self.assertIsNone(kept[0])
        self.assertEqual(kept[1], 2)
        self.assertIn(kept[2], range(4))

    def test_complete_test_not_extensible(self):
        sut_model = constrained_sut([2, 3, 4], [[(0, 0), (1, 0)]])
        tupl_checker = SatForbiddenTuplChecker(sut_model)
        with self.assertRaisesRegex(AssertionError, "^Test case is not extensible$"):
            tupl_checker.complete_test([(0, 0), (1, 0), (2, None)])
        # The checker keeps answering after the failure.
        self.assertIs(tupl_checker.is_allowed([(0, 1), (1, 0)]), True)
        self.assertEqual(tupl_checker.complete_test([(0, 1), (1, 0)])[:2], [1, 0])

    def test_complete_test_undecided_is_not_extensible(self):
        solver = RecordingSolver(Glucose41(seed=1), answer=lambda: None)
        tupl_checker = SatForbiddenTuplChecker(SystemUnderTest([2, 3]), solver=solver)
        self.assertIsNone(tupl_checker.is_allowed([(0, 0)]))
        with self.assertRaisesRegex(AssertionError, "^Test case is not extensible$"):
            tupl_checker.complete_test([(0, 0)])

    def test_one_solver_loaded_once(self):
        sut_model = constrained_sut([2, 3, 4], [[(0, 0), (1, 0)]])
        solver = RecordingSolver(Glucose41(seed=1))
        solver.inner.set_incremental()
        tupl_checker = SatForbiddenTuplChecker(sut_model, solver=solver)
        self.assertIs(tupl_checker.solver, solver)
        queries = list(itertools.product(range(2), range(3)))
        for v0, v1 in queries:
            tupl_checker.is_allowed([(0, v0), (1, v1)])
        tupl_checker.complete_test([(0, 1)])
        # A solver passed in is used unchanged (not switched to incremental
        # here), gets the clauses once, and then only answers queries.
        self.assertEqual(solver.calls, ["add_clauses"] + ["solve"] * (len(queries) + 1))
        self.assertIs(tupl_checker.solver, solver)

    def test_default_solver_is_kept(self):
        tupl_checker = SatForbiddenTuplChecker(SystemUnderTest([2, 3]))
        solver = tupl_checker.solver
        for v in range(3):
            tupl_checker.is_allowed([(1, v)])
        tupl_checker.complete_test([(1, 2)])
        self.assertIs(tupl_checker.solver, solver)

    def test_solver_passed_in_keeps_its_clauses(self):
        sut_model = SystemUnderTest([2, 3])
        solver = Glucose41(seed=1)
        solver.set_incremental()
        solver.add_clauses([[-sut_model.x(0, 1, 2)]])
        tupl_checker = SatForbiddenTuplChecker(sut_model, solver=solver)
        self.assertIs(tupl_checker.is_allowed([(1, 2)]), False)
        self.assertIs(tupl_checker.is_allowed([(1, 1)]), True)

    def test_propagate_test_not_implemented(self):
        tupl_checker = SatForbiddenTuplChecker(SystemUnderTest([2, 3]))
        with self.assertRaisesRegex(NotImplementedError, "^TODO: Need adaptation$"):
            tupl_checker.propagate_test([0, 1])


if __name__ == "__main__":
    unittest.main()
