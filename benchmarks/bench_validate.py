"""Validation speed on a complete suite of a real constrained model.

Builds a complete suite (IPOG when it is available, else a first-fit greedy
builder), then times `validate_test_suite` on it and counts its SAT calls,
which should be one per test plus one per uncovered tuple.

    python benchmarks/bench_validate.py [--model gcc] [--strength 3] [--builder auto]

Models are read from benchmarks/models/ or from the folder given with
--models-dir (NAME.orvane); --model also takes a path to an .orvane file.
"""

import argparse
import pathlib
import sys
import time

REPO = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO))

from orvane.sut import OrvaneParser
from orvane.sut.checkers import SatForbiddenTuplChecker
from orvane.sut.test_suite import KernTestSuite
from orvane.val import validate as validate_mod
from zelkor.solvers.sat import Glucose41
from bench_models import MODELS, model_file


class CountingSolver:
    """Passes every call to a solver and counts the solves."""

    def __init__(self, inner):
        self.inner = inner
        self.n_solves = 0

    def add_clauses(self, clauses):
        self.inner.add_clauses(clauses)

    def solve(self, assumptions=()):
        self.n_solves += 1
        return self.inner.solve(assumptions)

    def model(self):
        return self.inner.model()


class CountingChecker(SatForbiddenTuplChecker):
    """The validator's checker with a counting solver; the last one made is kept."""

    last = None

    def __init__(self, sut_model, solver=None):
        inner = Glucose41(seed=1)
        inner.set_incremental()
        super().__init__(sut_model, solver=CountingSolver(inner))
        CountingChecker.last = self


def greedy_suite(sut_model, strength):
    """A complete suite: each allowed tuple goes into the first test it fits."""
    checker = SatForbiddenTuplChecker(sut_model)
    suite = KernTestSuite(sut_model)
    for _, val_tupl in sut_model.iter_all_val_tuples(strength):
        if suite.is_covered(val_tupl)[0]:
            continue
        tupl = list(val_tupl)
        for indx, pairs, _ in suite.iter_candidate_tests(tupl):
            if checker.is_allowed(pairs + tupl):
                for p, v in tupl:
                    suite.fix_param(p, v, indx)
                break
        else:
            if checker.is_allowed(tupl):
                row = [None] * len(sut_model.params_domains)
                for p, v in tupl:
                    row[p] = v
                suite.add_test(row)
    return [checker.complete_test((p, v) for p, v in enumerate(row) if v != -1)
            for row in suite.test_suite()]


def ipog_suite(sut_model, strength):
    from orvane.alg.ca.ipog import IPOG
    return [list(test) for test in IPOG(sut_model, strength, verbose=False).run()]


def build_suite(sut_model, strength, builder):
    if builder in ("auto", "ipog"):
        try:
            return "ipog", ipog_suite(sut_model, strength)
        except ImportError:
            if builder == "ipog":
                raise
    return "greedy", greedy_suite(sut_model, strength)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--model", default="gcc")
    parser.add_argument("--strength", type=int, default=3)
    parser.add_argument("--builder", choices=("auto", "ipog", "greedy"), default="auto")
    parser.add_argument("--models-dir", type=pathlib.Path, default=MODELS)
    args = parser.parse_args()

    sut_model = OrvaneParser().parse_file(str(model_file(args.model, "orvane", args.models_dir)))
    start = time.perf_counter()
    builder, tests = build_suite(sut_model, args.strength, args.builder)
    build_seconds = time.perf_counter() - start
    print(f"model {args.model}, strength {args.strength}: {len(tests)} tests "
          f"built by {builder} in {build_seconds:.2f} s", flush=True)

    validate_mod.SatForbiddenTuplChecker = CountingChecker
    try:
        start = time.perf_counter()
        n_covered, n_forbidden = validate_mod.validate_test_suite(
            sut_model, tests, args.strength)
        seconds = time.perf_counter() - start
    finally:
        validate_mod.SatForbiddenTuplChecker = SatForbiddenTuplChecker

    n_calls = CountingChecker.last.solver.n_solves
    expected = len(tests) + n_forbidden  # a complete suite misses only forbidden tuples
    print(f"validation: {seconds:.3f} s, {n_calls} SAT calls "
          f"(tests + uncovered tuples = {expected}), "
          f"covered {n_covered}, forbidden {n_forbidden}", flush=True)
    return 0 if n_calls == expected else 1


if __name__ == "__main__":
    sys.exit(main())
