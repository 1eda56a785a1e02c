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

    `test_suite` is a list of tests (None or -1 for unset values), which is
    loaded into a new KernTestSuite, or a KernTestSuite, which is validated in
    place: its window is deactivated and its covered count read and cleared.
    Returns (covered tuples, forbidden uncovered tuples) of the walked range
    from `start_tupl` to `end_tupl`.
    """
    if isinstance(test_suite, list):
        tests = test_suite
        test_suite = KernTestSuite(sut_model)
        for test in tests:
            test_suite.add_test(test)
    n_uncovered = 0
    n_forbidden = 0
    tupl_checker = SatForbiddenTuplChecker(sut_model)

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

    test_suite.deactivate_window()
    for _, uncov_tupl, _ in test_suite.iter_uncov_tupls(
            strength, start_tupl=start_tupl, end_tupl=end_tupl):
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
    return test_suite.num_covered, n_forbidden
