import re
import unittest
from unittest import mock

from orvane import sut
from orvane import val
from orvane.sut.checkers import SatForbiddenTuplChecker
from orvane.sut.test_suite import KernTestSuite, TestSuite

# Strength 2, domains [2, 3, 2, 4]: 44 pairs.
TABLE_1_WITHOUT_CONSTRAINTS = [
    [1, 0, 0, 0], [0, 0, 0, 1], [1, 0, 0, 2], [0, 0, 1, 3],
    [1, 1, 1, 0], [0, 1, 0, 1], [0, 1, 0, 2], [0, 1, 0, 3],
    [0, 2, 0, 0], [1, 2, 1, 1], [1, 2, 1, 2], [1, 2, 1, 3],
]
# Never sets p0 = 0 and p1 = 0 together; covers the other 43 pairs.
TABLE_1_WITH_CONSTRAINTS = [
    [1, 0, 1, 0], [1, 0, 1, 1], [1, 0, 0, 2], [1, 0, 1, 3],
    [1, 1, 1, 0], [0, 1, 0, 1], [0, 1, 0, 2], [0, 1, 0, 3],
    [0, 2, 0, 0], [0, 2, 1, 1], [1, 2, 1, 2], [1, 2, 1, 3],
]
# Test 3 holds the forbidden pair; all 44 pairs are covered.
TABLE_1_FORBIDDEN_TUPLE_COVERED = [
    [1, 0, 1, 0], [1, 0, 1, 1], [1, 0, 0, 2], [0, 0, 1, 3],
    [1, 1, 1, 0], [0, 1, 0, 1], [0, 1, 0, 2], [0, 1, 0, 3],
    [0, 2, 0, 0], [0, 2, 1, 1], [1, 2, 1, 2], [1, 2, 1, 3],
]
# Table 1 without constraints with test 0 changed from [1, 0, 0, 0]: misses
# exactly the pair p1 = 0, p3 = 0.
TABLE_A = [
    [1, 0, 0, 1], [0, 0, 0, 1], [1, 0, 0, 2], [0, 0, 1, 3],
    [1, 1, 1, 0], [0, 1, 0, 1], [0, 1, 0, 2], [0, 1, 0, 3],
    [0, 2, 0, 0], [1, 2, 1, 1], [1, 2, 1, 2], [1, 2, 1, 3],
]

# Strength 3, domains [2, 3, 2, 2]: 44 triples.
TABLE_2_WITHOUT_CONSTRAINTS = [
    [0, 0, 0, 1], [0, 0, 1, 0], [0, 1, 0, 0], [0, 1, 1, 0], [0, 2, 0, 0],
    [0, 2, 1, 1], [1, 0, 0, 0], [1, 0, 1, 1], [1, 1, 0, 0], [1, 1, 1, 1],
    [1, 2, 0, 0], [1, 2, 1, 0], [0, 1, 0, 0], [0, 1, 0, 1], [0, 1, 1, 0],
    [0, 1, 1, 1], [1, 2, 0, 0], [1, 2, 0, 1], [1, 2, 1, 0], [1, 2, 1, 1],
]
# Never sets p0 = 0 and p1 = 0 together; leaves exactly the 4 triples holding
# that pair uncovered.
TABLE_2_WITH_CONSTRAINTS = [
    [0, 1, 0, 1], [0, 1, 1, 0], [0, 2, 0, 0], [0, 2, 1, 1], [1, 0, 0, 0],
    [1, 0, 1, 0], [1, 1, 0, 0], [1, 1, 1, 1], [1, 2, 0, 0], [1, 2, 1, 0],
    [1, 0, 0, 1], [1, 0, 1, 1], [0, 1, 0, 0], [0, 1, 0, 1], [0, 1, 1, 0],
    [0, 1, 1, 1], [1, 2, 0, 0], [1, 2, 0, 1], [1, 2, 1, 0], [1, 2, 1, 1],
]
# Test 15 is [0, 0, 1, 1] and holds the forbidden pair; 2 forbidden triples
# stay uncovered.
TABLE_2_FORBIDDEN_TUPLE_COVERED = [
    [0, 1, 0, 1], [0, 1, 1, 0], [0, 2, 0, 0], [0, 2, 1, 1], [1, 0, 0, 0],
    [1, 0, 1, 0], [1, 1, 0, 0], [1, 1, 1, 1], [1, 2, 0, 0], [1, 2, 1, 0],
    [1, 0, 0, 1], [1, 0, 1, 1], [0, 1, 0, 0], [0, 1, 0, 1], [0, 1, 1, 0],
    [0, 0, 1, 1], [1, 2, 0, 0], [1, 2, 0, 1], [1, 2, 1, 0], [1, 2, 1, 1],
]
# Table 2 without constraints with test 9 changed from [1, 1, 1, 1]: misses
# exactly the triple p0 = 1, p1 = 1, p2 = 1.
TABLE_B = [
    [0, 0, 0, 1], [0, 0, 1, 0], [0, 1, 0, 0], [0, 1, 1, 0], [0, 2, 0, 0],
    [0, 2, 1, 1], [1, 0, 0, 0], [1, 0, 1, 1], [1, 1, 0, 0], [1, 1, 0, 1],
    [1, 2, 0, 0], [1, 2, 1, 0], [0, 1, 0, 0], [0, 1, 0, 1], [0, 1, 1, 0],
    [0, 1, 1, 1], [1, 2, 0, 0], [1, 2, 0, 1], [1, 2, 1, 0], [1, 2, 1, 1],
]

FORBIDDEN_PAIR = ((0, 1), (0, 0))  # p0 = 0 together with p1 = 0


def make_sut(domains, forbidden_tuples=()):
    """A SUT over `domains` whose constraints forbid each (params, values) entry."""
    sut_model = sut.SystemUnderTest(domains)
    constraints = [tuple((p, v, False) for p, v in zip(param_tupl, val_tupl))
                   for param_tupl, val_tupl in forbidden_tuples]
    if constraints:
        sut_model.set_constraints(sut.ActsParser.sut_constraints2cnf(sut_model, constraints))
    return sut_model


def fresh(table):
    return [list(test) for test in table]


def pairs_in(message):
    """The (p, v) pairs named in a validation message."""
    return {(int(p), int(v)) for p, v in re.findall(r"\((\d+), (\d+)\)", message)}


def assert_validates(tc, domains, strength, forbidden_tuples, table, expected):
    """The suite validates with (covered, forbidden) = `expected`: uncovered
    forbidden tuples are counted as forbidden, never as missing."""
    sut_model = make_sut(domains, forbidden_tuples)
    result = val.validate_test_suite(sut_model, fresh(table), strength=strength)
    tc.assertEqual(result, expected)


def assert_misses_exactly(tc, domains, strength, table, missing):
    """The suite misses one allowed tuple, `missing`, and no other."""
    sut_model = make_sut(domains)
    with tc.assertRaises(val.TupleNotFoundError) as cm:
        val.validate_test_suite(sut_model, fresh(table), strength=strength)
    message = str(cm.exception)
    tc.assertRegex(message, rf"^Tuple '.*' not found within test suite for 'strength={strength}'$")
    tc.assertEqual(pairs_in(message), missing)
    with tc.assertRaisesRegex(val.TupleNotFoundError,
                              rf"^Not found 1 tuples for 'strength={strength}'$"):
        val.validate_test_suite(sut_model, fresh(table), strength=strength, fail_first=False)


def assert_forbidden_test(tc, domains, strength, table, index):
    """Test `index` holds the forbidden pair; it is reported whatever `fail_first` is."""
    row = str(tuple(table[index]))
    for fail_first in (True, False):
        with tc.subTest(fail_first=fail_first):
            sut_model = make_sut(domains, [FORBIDDEN_PAIR])
            with tc.assertRaises(val.ForbiddenTupleFoundError) as cm:
                val.validate_test_suite(sut_model, fresh(table), strength=strength,
                                        fail_first=fail_first)
            tc.assertEqual(str(cm.exception),
                           f"Forbidden tuple found in test case '{row}' (index={index}) "
                           f"for 'strength={strength}'")


class TestValidateTestSuite(unittest.TestCase):

    # strength -> domains, then per outcome its table and what is expected:
    # (covered, forbidden) of a valid suite without and with the forbidden
    # pair, the one tuple a suite misses, the index of the forbidden test.
    CASES = {
        2: ([2, 3, 2, 4], (TABLE_1_WITHOUT_CONSTRAINTS, (44, 0)),
            (TABLE_1_WITH_CONSTRAINTS, (43, 1)), (TABLE_A, {(1, 0), (3, 0)}),
            (TABLE_1_FORBIDDEN_TUPLE_COVERED, 3)),
        3: ([2, 3, 2, 2], (TABLE_2_WITHOUT_CONSTRAINTS, (44, 0)),
            (TABLE_2_WITH_CONSTRAINTS, (40, 4)), (TABLE_B, {(0, 1), (1, 1), (2, 1)}),
            (TABLE_2_FORBIDDEN_TUPLE_COVERED, 15)),
    }

    def test_valid_suites(self):
        for strength, (domains, free, constrained, _, _) in self.CASES.items():
            with self.subTest(strength=strength):
                assert_validates(self, domains, strength, [], *free)
                assert_validates(self, domains, strength, [FORBIDDEN_PAIR], *constrained)

    def test_fails_when_tuple_not_covered(self):
        for strength, (domains, _, _, missing, _) in self.CASES.items():
            with self.subTest(strength=strength):
                assert_misses_exactly(self, domains, strength, *missing)

    def test_fails_when_forbidden_tuple_covered(self):
        for strength, (domains, _, _, _, forbidden) in self.CASES.items():
            with self.subTest(strength=strength):
                assert_forbidden_test(self, domains, strength, *forbidden)


class TestValidationDetails(unittest.TestCase):

    def test_first_forbidden_test_is_reported(self):
        sut_model = make_sut([2, 3, 2, 4], [FORBIDDEN_PAIR])
        test_suite = fresh(TABLE_1_WITH_CONSTRAINTS) + [[0, 0, None, None], [0, 0, 1, 1]]
        with self.assertRaisesRegex(val.ForbiddenTupleFoundError, r"'\(0, 0, -1, -1\)' \(index=12\)"):
            val.validate_test_suite(sut_model, test_suite, strength=2, fail_first=False)

    def test_unset_values_pass_when_extensible(self):
        sut_model = make_sut([2, 3, 2, 4], [FORBIDDEN_PAIR])
        test_suite = fresh(TABLE_1_WITH_CONSTRAINTS) + [[0, None, 1, None], [-1, -1, -1, -1]]
        self.assertEqual(val.validate_test_suite(sut_model, test_suite, strength=2), (43, 1))

    def test_empty_suite_counts_every_allowed_tuple(self):
        sut_model = make_sut([2, 3, 2, 4], [FORBIDDEN_PAIR])
        with self.assertRaisesRegex(val.TupleNotFoundError, r"^Not found 43 tuples for 'strength=2'$"):
            val.validate_test_suite(sut_model, [], strength=2, fail_first=False)
        with self.assertRaisesRegex(val.TupleNotFoundError, r"^Tuple '"):
            val.validate_test_suite(sut_model, [], strength=2)

    def test_kern_test_suite_is_validated_in_place(self):
        sut_model = make_sut([2, 3, 2, 4], [FORBIDDEN_PAIR])
        test_suite = KernTestSuite(sut_model, activate_window=True)
        for test in TABLE_1_WITH_CONSTRAINTS:
            test_suite.add_test(test)
        self.assertEqual(val.validate_test_suite(sut_model, test_suite, strength=2), (43, 1))
        self.assertEqual(test_suite.num_covered, 0)
        # The window stays off: only the uncovered forbidden pair is yielded.
        items = list(test_suite.iter_uncov_tupls(2))
        self.assertEqual(items, [(frozenset({0, 1}), frozenset({(0, 0), (1, 0)}), -1)])

    def test_pure_test_suite_is_loaded_like_a_list(self):
        sut_model = make_sut([2, 3, 2, 4], [FORBIDDEN_PAIR])
        test_suite = TestSuite(sut_model)
        for test in TABLE_1_WITH_CONSTRAINTS + [[0, None, 1, None]]:
            test_suite.add_test(test)
        self.assertEqual(val.validate_test_suite(sut_model, test_suite, strength=2), (43, 1))
        with self.assertRaisesRegex(val.TupleNotFoundError, r"^Not found 12 tuples for 'strength=2'$"):
            val.validate_test_suite(sut_model, TestSuite(sut_model), strength=2,
                                    end_tupl=[(3, 0), (0, 0)], fail_first=False)

    def test_any_iterable_of_rows_and_strength_at_least_1(self):
        import numpy as np

        sut_model = make_sut([2, 3, 2, 4], [FORBIDDEN_PAIR])
        for rows in (tuple(map(tuple, TABLE_1_WITH_CONSTRAINTS)),
                     np.array(TABLE_1_WITH_CONSTRAINTS),
                     (row for row in TABLE_1_WITH_CONSTRAINTS)):
            with self.subTest(kind=type(rows).__name__):
                self.assertEqual(val.validate_test_suite(sut_model, rows, strength=2), (43, 1))
        for strength in (0, -1):
            with self.subTest(strength=strength), self.assertRaisesRegex(ValueError, "Strength"):
                val.validate_test_suite(sut_model, TABLE_1_WITH_CONSTRAINTS, strength)

    def test_bounds_narrow_the_walk(self):
        # Bounded walks order the parameters 3, 1, 0, 2, so {1, 3} comes first;
        # Table A misses its pair p1 = 0, p3 = 0.
        sut_model = make_sut([2, 3, 2, 4])
        after_13 = [(3, 0), (0, 0)]
        self.assertEqual(
            val.validate_test_suite(sut_model, fresh(TABLE_A), 2, start_tupl=after_13),
            (8 + 6 + 8 + 6 + 4, 0))
        with self.assertRaisesRegex(val.TupleNotFoundError, r"^Not found 1 tuples"):
            val.validate_test_suite(sut_model, fresh(TABLE_A), 2, end_tupl=after_13,
                                    fail_first=False)

    def test_one_sat_call_per_test_and_uncovered_tuple(self):
        cases = [
            ([2, 3, 2, 4], 2, TABLE_1_WITH_CONSTRAINTS, 12 + 1),
            ([2, 3, 2, 2], 3, TABLE_2_WITH_CONSTRAINTS, 20 + 4),
        ]
        for domains, strength, table, n_calls in cases:
            with self.subTest(strength=strength):
                sut_model = make_sut(domains, [FORBIDDEN_PAIR])
                with mock.patch.object(SatForbiddenTuplChecker, "is_allowed", autospec=True,
                                       side_effect=SatForbiddenTuplChecker.is_allowed) as spy:
                    val.validate_test_suite(sut_model, fresh(table), strength=strength)
                self.assertEqual(spy.call_count, n_calls)

    def test_undecided_answer_is_an_error(self):
        # An undecided answer for a test (4 pairs) or for a tuple (2 pairs)
        # must neither pass nor count as forbidden.
        sut_model = make_sut([2, 3, 2, 4], [FORBIDDEN_PAIR])
        real = SatForbiddenTuplChecker.is_allowed
        cases = [
            (4, r"^Constraints could not be decided for test case '\(1, 0, 1, 0\)' \(index=0\) "
                r"for 'strength=2'$"),
            (2, r"^Constraints could not be decided for tuple '.*' for 'strength=2'$"),
        ]
        for size, message in cases:
            def undecided(checker, tupl, size=size):
                tupl = list(tupl)
                return None if len(tupl) == size else real(checker, tupl)
            for fail_first in (True, False):
                with self.subTest(size=size, fail_first=fail_first):
                    with mock.patch.object(SatForbiddenTuplChecker, "is_allowed", undecided):
                        with self.assertRaisesRegex(val.TestSuiteValidationError, message) as cm:
                            val.validate_test_suite(sut_model, fresh(TABLE_1_WITH_CONSTRAINTS),
                                                    strength=2, fail_first=fail_first)
                    self.assertIs(type(cm.exception), val.TestSuiteValidationError)


if __name__ == "__main__":
    unittest.main()
