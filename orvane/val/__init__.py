"""Test-suite validation."""

from orvane.val.validate import (
    ForbiddenTupleFoundError,
    TestSuiteValidationError,
    TupleNotFoundError,
    validate_test_suite,
)

__all__ = ["validate_test_suite", "TestSuiteValidationError", "TupleNotFoundError",
           "ForbiddenTupleFoundError"]
