"""Validation of a test suite as a covering array with constraints."""

from orvane.sut.checkers import SatForbiddenTuplChecker
from orvane.sut.sut import ParamVal
from orvane.sut.test_suite import KernTestSuite


class TestSuiteValidationError(Exception):
    """Base of every validation failure."""

    __test__ = False  # not a pytest class, whatever its name says


class TupleNotFoundError(TestSuiteValidationError):
    """An allowed tuple is covered by no test."""


class ForbiddenTupleFoundError(TestSuiteValidationError):
    """A test violates the constraints."""


def validate_test_suite(sut_model, test_suite, strength, start_tupl=None, end_tupl=None,
                        fail_first=True):
    """Checks that no test violates the constraints and every allowed tuple is covered.

    `test_suite` is any iterable of tests (None or -1 for unset values; a
    list, tuple, numpy array, generator or pure TestSuite), whose tests are
    loaded into a new KernTestSuite, or a
    KernTestSuite, which is validated in place: its window is deactivated and
    its covered count read and cleared.
    Returns (covered tuples, forbidden uncovered tuples) of the walked range
    from `start_tupl` to `end_tupl`. The solver answers one query per test
    and one per uncovered tuple; covered tuples never reach it.
    """
    if strength < 1:
        raise ValueError(f"Strength must be at least 1, not {strength!r}")
    if not isinstance(test_suite, KernTestSuite):
        # Any other collection of rows (a list, a tuple, a numpy array, a
        # generator, a pure TestSuite, which has no window and no native
        # walk) is loaded into a native suite.
        test_suite = _load_tests(sut_model, test_suite)
    tupl_checker = SatForbiddenTuplChecker(sut_model)
    _check_tests(test_suite, tupl_checker, strength)
    test_suite.deactivate_window()
    uncov_tupls = test_suite.iter_uncov_tupls(strength, start_tupl=start_tupl, end_tupl=end_tupl)
    n_forbidden = _check_uncovered(uncov_tupls, tupl_checker, strength, fail_first)
    return test_suite.num_covered, n_forbidden


def _load_tests(sut_model, tests):
    test_suite = KernTestSuite(sut_model)
    for test in tests:
        test_suite.add_test([None if v is None else int(v) for v in test])
    return test_suite


def _check_tests(test_suite, tupl_checker, strength):
    """Raises for the first test whose set values the constraints do not allow."""
    for i, row in enumerate(test_suite.test_suite(start=0)):
        test_tupl = [ParamVal(p, v) for p, v in enumerate(row) if v != -1 and v is not None]
        is_allowed = tupl_checker.is_allowed(test_tupl)
        if is_allowed is None:
            raise TestSuiteValidationError(
                f"Constraints could not be decided for test case '{row}' (index={i}) "
                f"for 'strength={strength}'")
        if not is_allowed:
            raise ForbiddenTupleFoundError(
                f"Forbidden tuple found in test case '{row}' (index={i}) "
                f"for 'strength={strength}'")


def _check_uncovered(uncov_tupls, tupl_checker, strength, fail_first):
    """Sorts the uncovered tuples into missing and forbidden; returns the forbidden count.

    A missing (allowed) tuple raises at once with `fail_first`, else their
    number is raised after the walk.
    """
    n_uncovered = 0
    n_forbidden = 0
    for _, uncov_tupl, _ in uncov_tupls:
        is_allowed = tupl_checker.is_allowed(uncov_tupl)
        if is_allowed is None:
            raise TestSuiteValidationError(
                f"Constraints could not be decided for tuple '{uncov_tupl}' "
                f"for 'strength={strength}'")
        if is_allowed:
            n_uncovered += 1
            if fail_first:
                raise TupleNotFoundError(
                    f"Tuple '{uncov_tupl}' not found within test suite "
                    f"for 'strength={strength}'")
        else:
            n_forbidden += 1
    if n_uncovered > 0:
        raise TupleNotFoundError(f"Not found {n_uncovered} tuples for 'strength={strength}'")
    return n_forbidden
