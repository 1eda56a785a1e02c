"""The SUT model, its readers and writers, test suites and constraint checking."""
from orvane.sut.sut import SystemUnderTest, ParamVal, ActsParser, ActsParseError, OrvaneParser
from orvane.sut import checkers
from orvane.sut import test_suite
