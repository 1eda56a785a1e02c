import contextlib
import io
import itertools
import os
import random
import tempfile
import unittest

from hypothesis import assume, given, settings, strategies as st

from utils import rand_CNF
from zelkor.formulas import CNF
from zelkor.solvers.sat import Glucose41, Cadical, Cadical152
from orvane.alg.ca.vudev import PRBOTits, nCr
from orvane.alg.ca import run_maxsat_its, run_maxsat_mcac, run_calot
from orvane.alg.ca.ipog import IPOG
from orvane.alg.ca.ipog import test_case as ipog_tc
from orvane.alg.ca.ipog import ipog as ipog_mod
from orvane.alg.ca.ipog.pool import TuplesPool, TuplesPoolKern
from orvane.alg.ca.ipog.scope import ConstraintScope
from orvane.sut import SystemUnderTest, ActsParser, OrvaneParser, ParamVal as PV
from orvane.sut.checkers import SatForbiddenTuplChecker
from orvane.val import ForbiddenTupleFoundError, TupleNotFoundError, validate_test_suite


# By default the solver-based classes draw fewer and smaller SUTs (their
# `EXAMPLES` and `FAST_DOMAINS`); the thorough profile uses the full settings.
THOROUGH = os.environ.get("HYPOTHESIS_PROFILE") == "thorough"
CHECKS = ("test_no_constr", "test_constr", "test_constr_with_auxs")


def _copy_function(func, owner):
    """A new function object running `func`, named as a method of `owner`."""
    def check(self, data):
        return func(self, data)
    check.__name__ = func.__name__
    check.__qualname__ = f"{owner.__qualname__}.{func.__name__}"
    check.__module__ = owner.__module__
    return check


class BaseTestCases:

    class BaseAlgCaTest(unittest.TestCase):

        # Examples per check (None: as the hypothesis profile says), and the
        # domains drawn by the fast profile (None: as the thorough one).
        EXAMPLES = None
        FAST_DOMAINS = None

        def __init_subclass__(cls, **kwargs):
            # The three checks below are plain functions here: every concrete
            # class gets them under a @given of its own, as hypothesis
            # recommends for tests that subclasses share (one executor per
            # test function), with its own example count.
            super().__init_subclass__(**kwargs)
            limits = {} if cls.EXAMPLES is None else {"max_examples": cls.EXAMPLES}
            for name in CHECKS:
                check = _copy_function(BaseTestCases.BaseAlgCaTest.__dict__[name], cls)
                setattr(cls, name, given(st.data())(settings(deadline=None, **limits)(check)))

        def setUp(self):
            self.HYP_DOMAINS = st.lists(st.integers(min_value=2, max_value=5), min_size=3, max_size=10)
            if not THOROUGH and self.FAST_DOMAINS is not None:
                self.HYP_DOMAINS = self.FAST_DOMAINS
            self.HYP_STRENGTH = st.integers(min_value=2, max_value=4)

        def run_alg(self, sut_model, strength):
            raise NotImplementedError("Abstract method")

        def _draw_sut(self, data):
            params_domains = data.draw(self.HYP_DOMAINS)
            strength = data.draw(self.HYP_STRENGTH)
            assume(len(params_domains) >= strength)
            return SystemUnderTest(params_domains), strength

        def test_no_constr(self, data):
            sut_model, strength = self._draw_sut(data)
            self.run_alg(sut_model, strength)

        def test_constr(self, data):
            sut_model, strength = self._draw_sut(data)
            sut_model.set_constraints(data.draw(rand_CNF(sut_model)))
            self.run_alg(sut_model, strength)

        def test_constr_with_auxs(self, data):
            sut_model, strength = self._draw_sut(data)
            n_auxs = data.draw(st.integers(1, 100))
            sut_model.set_constraints(data.draw(rand_CNF(sut_model, n_auxs=n_auxs)))
            self.run_alg(sut_model, strength)


def _run_prbotits(test, sut_model, strength, **init_kwargs):
    bot = PRBOTits(sut_model, strength=strength, **init_kwargs,
                   **test.get_vudev_init_kwargs(sut_model, strength))
    test_suite = bot.run(verbose=False, **test.get_vudev_kwargs(sut_model, strength))
    validate_test_suite(sut_model, test_suite, strength)
    print("Validation OK:", len(test_suite), flush=True)


def _half_pool(sut_model, strength):
    return {"max_pool_size": int(sut_model.total_num_tupls(strength) / 2)}


def _refinement(sut_model, strength):
    tupls_per_test = nCr(sut_model.n_params, strength)
    return {"maxsat_timeout": 10, "maxsat_lits_threshold": tupls_per_test * 3 * strength,
            "refine_min_free_tests": 25}


# What the VUDEV-its classes draw by default.
VUDEV_FAST_DOMAINS = st.lists(st.integers(min_value=2, max_value=4), min_size=3, max_size=8)


class TestBOT(BaseTestCases.BaseAlgCaTest):

    FAST_DOMAINS = VUDEV_FAST_DOMAINS

    def run_alg(self, sut_model, strength):
        _run_prbotits(self, sut_model, strength)

    def get_vudev_kwargs(self, sut_model, strength):
        return {}

    def get_vudev_init_kwargs(self, sut_model, strength):
        return {}


class TestBOT_ipog_heur(TestBOT):

    def get_vudev_init_kwargs(self, sut_model, strength):
        return {"pv_heuristic": "ipog"}


class TestPBOT(TestBOT):

    def get_vudev_kwargs(self, sut_model, strength):
        return _half_pool(sut_model, strength)


class TestRBOT(TestBOT):

    # A refinement may spend its whole MaxSAT budget (10 s) on one window.
    EXAMPLES = None if THOROUGH else 10

    def get_vudev_kwargs(self, sut_model, strength):
        return _refinement(sut_model, strength)


class TestRBOTFinalRefinement(TestRBOT):

    def get_vudev_kwargs(self, sut_model, strength):
        kwargs = super().get_vudev_kwargs(sut_model, strength)
        kwargs["refine_min_free_tests"] = 10000000
        return kwargs


class TestVUDEV(TestRBOT):

    def get_vudev_kwargs(self, sut_model, strength):
        return {**super().get_vudev_kwargs(sut_model, strength), **_half_pool(sut_model, strength)}


class TestVUDEVFinalRefinement(TestRBOTFinalRefinement):

    def get_vudev_kwargs(self, sut_model, strength):
        return {**super().get_vudev_kwargs(sut_model, strength), **_half_pool(sut_model, strength)}


class TestBOTKern(BaseTestCases.BaseAlgCaTest):
    """The native pool manager, for what it supports: plain runs, both
    heuristics and a bounded pool."""

    def run_alg(self, sut_model, strength):
        _run_prbotits(self, sut_model, strength, pool_impl="kern")

    def get_vudev_kwargs(self, sut_model, strength):
        return {}

    def get_vudev_init_kwargs(self, sut_model, strength):
        return {}


class TestBOT_ipog_heur_kern(TestBOTKern):

    def get_vudev_init_kwargs(self, sut_model, strength):
        return {"pv_heuristic": "ipog"}


class TestPBOT_kern(TestBOTKern):

    def get_vudev_kwargs(self, sut_model, strength):
        return _half_pool(sut_model, strength)


class TestRBOT_kern(TestBOTKern):
    """The native pool manager has no refinement window and no tuple range:
    asking for either fails before any test is built, with a clear error."""

    def run_alg(self, sut_model, strength):
        kwargs = self.get_vudev_kwargs(sut_model, strength)
        bot = PRBOTits(sut_model, strength=strength, pool_impl="kern")
        out = io.StringIO()
        with contextlib.redirect_stdout(out), self.assertRaisesRegex(
                NotImplementedError, "^Refinement not implemented yet in Kern pool$"):
            bot.run(verbose=False, **kwargs)
        first = next(sut_model.iter_all_val_tuples(strength))[1]
        for bounds in ({"start_tupl": first}, {"end_tupl": first}):
            bot = PRBOTits(sut_model, strength=strength, pool_impl="kern", **bounds)
            with contextlib.redirect_stdout(out), self.assertRaisesRegex(
                    NotImplementedError,
                    "^Start tupl and end tupl not implemented yet for Kern pool$"):
                bot.run(verbose=False)
        self.assertEqual(out.getvalue(), "")

    def get_vudev_kwargs(self, sut_model, strength):
        return _refinement(sut_model, strength)


# The refinement variants mirror the default-pool family, so each of them
# checks the same refusal.
class TestRBOTFinalRefinement_kern(TestRBOT_kern):

    def get_vudev_kwargs(self, sut_model, strength):
        kwargs = super().get_vudev_kwargs(sut_model, strength)
        kwargs["refine_min_free_tests"] = 10000000
        return kwargs


class TestVUDEV_kern(TestRBOT_kern):

    def get_vudev_kwargs(self, sut_model, strength):
        return {**super().get_vudev_kwargs(sut_model, strength), **_half_pool(sut_model, strength)}


class TestVUDEVFinalRefinement_kern(TestRBOTFinalRefinement_kern):

    def get_vudev_kwargs(self, sut_model, strength):
        return {**super().get_vudev_kwargs(sut_model, strength), **_half_pool(sut_model, strength)}


class TestIPOG(BaseTestCases.BaseAlgCaTest):

    def run_alg(self, sut_model, strength):
        ipog = IPOG(sut_model, strength, verbose=False)
        test_suite = ipog.run()
        validate_test_suite(sut_model, test_suite, strength)


# What the solver-based classes draw by default.
SMALL_DOMAINS = st.lists(st.integers(min_value=2, max_value=4), min_size=3, max_size=7)


class TestMaxSATits(BaseTestCases.BaseAlgCaTest):

    EXAMPLES = 30 if THOROUGH else 4
    FAST_DOMAINS = SMALL_DOMAINS

    def setUp(self) -> None:
        super().setUp()
        self.HYP_STRENGTH = st.integers(min_value=2, max_value=2)

    def run_alg(self, sut_model, strength):
        test_suite = run_maxsat_its(sut_model, strength)
        validate_test_suite(sut_model, test_suite, strength)
        print("Validation OK:", len(test_suite), flush=True)


class TestMaxSATits_param_tupls(TestMaxSATits):

    def run_alg(self, sut_model, strength):
        test_suite = run_maxsat_its(sut_model, strength, soft_param_tupls=True)
        validate_test_suite(sut_model, test_suite, strength)
        print("Validation OK:", len(test_suite), flush=True)


class TestMaxSATits_param_tupls_all_tupls(TestMaxSATits):

    def run_alg(self, sut_model, strength):
        test_suite = run_maxsat_its(sut_model, strength, soft_param_tupls=True,
                                    filter_allowed=False)
        validate_test_suite(sut_model, test_suite, strength)
        print("Validation OK:", len(test_suite), flush=True)


class UbBaseTestCases:

    class UbBaseAlgCaTest(BaseTestCases.BaseAlgCaTest):

        EXAMPLES = 30 if THOROUGH else 4
        FAST_DOMAINS = SMALL_DOMAINS
        # Seconds for one algorithm call.
        TIMEOUT = 30 if THOROUGH else 4

        def setUp(self) -> None:
            super().setUp()
            self.HYP_STRENGTH = st.integers(min_value=2, max_value=3)

        def run_alg(self, sut_model, strength):
            ipog = IPOG(sut_model, strength, verbose=False)
            ub = len(ipog.run())
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                test_suite = self._gen_test_suite(sut_model, strength, ub)
            if len(test_suite) == 0:
                # A suite of `ub` tests exists (IPOG built one): only a time
                # limit reached before the first one may leave none.
                self.assertRegex(out.getvalue(), r"(?m)^[cs] UNKNOWN$")
                return
            self.assertLessEqual(len(test_suite), ub)
            validate_test_suite(sut_model, test_suite, strength)
            print("c Validation OK:", len(test_suite), flush=True)

        def _gen_test_suite(self, sut_model, strength, ub):
            raise NotImplementedError("Abstract method")


class TestMaxSATMCAC_ccx(UbBaseTestCases.UbBaseAlgCaTest):

    def _gen_test_suite(self, sut_model, strength, ub):
        return run_maxsat_mcac(sut_model, strength, ub, timeout=self.TIMEOUT, enc="ccx")


class TestMaxSATMCAC_cx(UbBaseTestCases.UbBaseAlgCaTest):

    def _gen_test_suite(self, sut_model, strength, ub):
        return run_maxsat_mcac(sut_model, strength, ub, timeout=self.TIMEOUT, enc="cx")


class TestMaxSATMCAC_ccx_a1(UbBaseTestCases.UbBaseAlgCaTest):

    def _gen_test_suite(self, sut_model, strength, ub):
        return run_maxsat_mcac(sut_model, strength, ub, timeout=self.TIMEOUT, enc="ccx-a1")


class TestCALOTGlucose41(UbBaseTestCases.UbBaseAlgCaTest):

    def _gen_test_suite(self, sut_model, strength, ub):
        return run_calot(sut_model, strength, ub, timeout=self.TIMEOUT, solver_cls=Glucose41)


class TestCALOTCadical(UbBaseTestCases.UbBaseAlgCaTest):

    def _gen_test_suite(self, sut_model, strength, ub):
        return run_calot(sut_model, strength, ub, timeout=self.TIMEOUT, solver_cls=Cadical)


class TestCALOTCadical152(UbBaseTestCases.UbBaseAlgCaTest):

    def _gen_test_suite(self, sut_model, strength, ub):
        return run_calot(sut_model, strength, ub, timeout=self.TIMEOUT, solver_cls=Cadical152)


class TestSimplify(unittest.TestCase):

    @given(st.data())
    @settings(deadline=None)
    def test_simplify(self, data):
        params_domains = data.draw(st.lists(st.integers(min_value=2, max_value=5),
                                            min_size=3, max_size=10))
        strength = data.draw(st.integers(min_value=2, max_value=min(4, len(params_domains))))
        sut_model = SystemUnderTest(params_domains)
        sut_model.set_constraints(data.draw(rand_CNF(sut_model)))
        new_sut, constants = sut_model.simplify()
        # Random constraints often fix most parameters: with fewer than
        # `strength` left, a suite of every combination of those left (the
        # one empty test when none is) still covers the whole SUT.
        inner = min(strength, new_sut.n_params)
        if inner:
            test_suite = IPOG(new_sut, inner, verbose=False).run()
            validate_test_suite(new_sut, test_suite, inner)
        else:
            test_suite = [()]
        new_test_suite = []
        for tc in test_suite:
            tc_str = list(new_sut.convert_test_case(tc))
            for p, v in sorted(constants.values()):
                p_name = sut_model.params_names[p]
                tc_str.insert(p, sut_model.params_values[p_name][v])
            new_test_suite.append(sut_model.test_case_to_indxs(tc_str))
        validate_test_suite(sut_model, new_test_suite, strength)


def _read_sut(fmt, text):
    """A SUT read by the reader of `fmt` from `text`."""
    if fmt == "acts":
        return ActsParser().parse_file(io.StringIO(text))
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "m.orvane")
        with open(path, "w") as fh:
            fh.write(text)
        with contextlib.redirect_stdout(io.StringIO()):
            return OrvaneParser().parse_file(path)


class TestOneValuedParameter(unittest.TestCase):
    """A, K, B with K of one value: every test holds K's value, and a
    constraint against it leaves no test at all."""

    MODELS = [  # format, parameters, constraint against K's only value, no constraint
        ("acts", "[Parameter]\nA (enum) : a0,a1\nK (enum) : only\nB (enum) : b0,b1\n",
         "[Constraint]\nK != only\n", ""),
        ("orvane", "c A: 1, -1\nc K: -2\nc B: 3, -3\n", "p cnf 3 1\n2 0\n", "p cnf 3 0\n"),
    ]
    # The suite that a free K literal let through: every test leaves K unset.
    K_UNSET = [[a, None, b] for a in (0, 1) for b in (0, 1)]

    def test_constraint_against_the_only_value_allows_no_test(self):
        for fmt, params, constraint, _ in self.MODELS:
            with self.subTest(fmt=fmt):
                sut_model = _read_sut(fmt, params + constraint)
                self.assertEqual(IPOG(sut_model, 2, verbose=False).run(), [])
                self.assertEqual(validate_test_suite(sut_model, [], 2), (0, 8))
                self.assertFalse(SatForbiddenTuplChecker(sut_model).is_allowed([]))
                with self.assertRaises(ForbiddenTupleFoundError):
                    validate_test_suite(sut_model, self.K_UNSET, 2)

    def test_every_test_holds_the_only_value(self):
        for fmt, params, _, free in self.MODELS:
            with self.subTest(fmt=fmt):
                sut_model = _read_sut(fmt, params + free)
                for strength in (1, 2, 3):
                    suite = IPOG(sut_model, strength, verbose=False).run()
                    self.assertEqual({tc[1] for tc in suite}, {0})
                    validate_test_suite(sut_model, suite, strength)
                self.assertEqual(SatForbiddenTuplChecker(sut_model).complete_test([])[1], 0)
                with self.assertRaises(TupleNotFoundError):
                    validate_test_suite(sut_model, self.K_UNSET, 2, fail_first=False)


def _constrained_sut(domains, forbidden):
    """A SUT whose constraints forbid each of the given value tuples."""
    sut_model = SystemUnderTest(domains)
    clauses = [tuple((p, v, False) for p, v in tupl) for tupl in forbidden]
    sut_model.set_constraints(ActsParser.sut_constraints2cnf(sut_model, clauses))
    return sut_model


def _partial_test(sut_model, pairs):
    tc = ipog_tc.TestCase(sut_model)
    tc.fix_tuple(pairs)
    return tc


class TestIPOGDriver(unittest.TestCase):

    def _run(self, ipog, **kwargs):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            suite = ipog.run(**kwargs)
        return suite, out.getvalue().splitlines()

    def test_param_order(self):
        sut_model = SystemUnderTest([2, 3, 3, 2, 4])
        self.assertEqual(IPOG(sut_model, 2, break_param_ties=False).params, [4, 1, 2, 0, 3])
        for seed in range(5):
            params = IPOG(sut_model, 2, seed=seed).params
            self.assertEqual(params, IPOG(sut_model, 2, seed=seed).params)
            self.assertEqual(params[0], 4)
            self.assertEqual(set(params[1:3]), {1, 2})
            self.assertEqual(set(params[3:]), {0, 3})

    def test_row_scan_lists_and_matrix_agree(self):
        # The suite's rows start as lists and move into a matrix once there
        # are enough of them; both must find the same compatible tests.
        rng = random.Random(3)
        rows = [[rng.choice([-1, 0, 1, 2]) for _ in range(5)]
                for _ in range(3 * ipog_mod._NUMPY_ROWS)]
        small = ipog_mod._Rows([], 5)
        big = ipog_mod._Rows([], 5)
        for row in rows[:ipog_mod._NUMPY_ROWS]:
            big.append(row)
        self.assertIsNotNone(big.data)
        for row in rows[ipog_mod._NUMPY_ROWS:]:
            big.append(row)
        for row in rows[:ipog_mod._NUMPY_ROWS - 1]:
            small.append(row)
        self.assertIsNone(small.data)
        for _ in range(200):
            qs = rng.sample(range(5), 2)
            vs = [rng.randrange(3) for _ in qs]
            expected = [i for i, row in enumerate(rows)
                        if all(row[q] in (v, -1) for q, v in zip(qs, vs))]
            self.assertEqual(big.compatible(qs, vs), expected)
            self.assertEqual(small.compatible(qs, vs),
                             [i for i in expected if i < ipog_mod._NUMPY_ROWS - 1])
        big.set(0, [0, 1], [2, 2])
        small.set(0, [0, 1], [2, 2])
        self.assertEqual(big.compatible([0, 1], [2, 2])[0], 0)
        self.assertEqual(small.compatible([0, 1], [2, 2])[0], 0)

    def test_strength_outside_1_to_n_is_refused(self):
        sut_model = SystemUnderTest([2, 3, 3])
        for strength in (0, -1, 4):
            with self.subTest(strength=strength), self.assertRaisesRegex(ValueError, "Strength"):
                IPOG(sut_model, strength)
        self.assertEqual(len(IPOG(sut_model, 3, verbose=False).run()), 18)

    def test_progress_lines(self):
        sut_model = SystemUnderTest([2, 3, 3, 2, 4])
        suite, lines = self._run(IPOG(sut_model, 2, break_param_ties=False, break_val_ties=False))
        self.assertEqual(lines[:3], ["c Params domains: [2, 3, 3, 2, 4]",
                                     "c Fixing first parameters: [4, 1]", "c Num tests: 12"])
        self.assertEqual(lines[3], "c ***** Extending parameter '2' (3 of 5 params; domain: 3) *****")
        self.assertTrue(lines[4].startswith("c Num tuples: 21"))
        self.assertEqual(sum(line.startswith("c Horizontal extension. Num covered: ")
                             for line in lines), 3)
        validate_test_suite(sut_model, suite, 2)
        suite, lines = self._run(IPOG(sut_model, 2, verbose=False))
        self.assertEqual(lines, [])

    def test_strength_equals_n_params(self):
        sut_model = _constrained_sut([2, 3], [[(0, 1), (1, 2)]])
        suite, lines = self._run(IPOG(sut_model, 2, break_param_ties=False))
        # Parameter 1 (3 values) comes first, so parameter 0 varies fastest.
        self.assertEqual(suite, [(0, 0), (1, 0), (0, 1), (1, 1), (0, 2)])
        self.assertFalse(any("Extending" in line for line in lines))

    def test_no_allowed_test(self):
        sut_model = SystemUnderTest([2, 2, 2])
        cnf = CNF()
        cnf.add_clause([1])
        cnf.add_clause([-1])
        sut_model.set_constraints(cnf)
        suite, lines = self._run(IPOG(sut_model, 2))
        self.assertEqual(suite, [])
        self.assertIn("c Num tests: 0", lines)

    def test_fill_tests(self):
        # Parameter 1 only pairs with the tuples it must cover, leaving gaps.
        sut_model = SystemUnderTest([3, 3, 2, 2, 2, 2])
        raw = IPOG(sut_model, 2, verbose=False, break_val_ties=False).run(fill_tests=False)
        self.assertTrue(any(-1 in tc for tc in raw))
        filled = IPOG(sut_model, 2, verbose=False, break_val_ties=False).run()
        self.assertEqual(len(raw), len(filled))
        for r, f in zip(raw, filled):
            self.assertNotIn(-1, f)
            self.assertTrue(all(a in (-1, b) for a, b in zip(r, f)))
        validate_test_suite(sut_model, filled, 2)

    def test_cover_p_copy(self):
        sut_model = SystemUnderTest([2, 2, 3])
        ipog = IPOG(sut_model, 2, verbose=False, break_param_ties=False)
        suite = [_partial_test(sut_model, [(2, a), (0, b)]) for a in range(3) for b in range(2)]
        rows = [list(tc.test_case) for tc in suite]
        fixed = [2, 0]
        new = ipog._cover_p(1, fixed, suite, copy=True)
        self.assertIsNot(new, suite)
        self.assertEqual([tc.test_case for tc in suite], rows)
        self.assertEqual(fixed, [2, 0])
        self.assertEqual(len(suite), 6)
        self.assertGreaterEqual(len(new), 6)
        same = ipog._cover_p(1, fixed, suite, copy=False)
        self.assertIs(same, suite)

    def test_extra_arguments_ignored(self):
        sut_model = SystemUnderTest([2, 2, 2])
        a = IPOG(sut_model, 2, 1, True, True, False, "x", foo=3).run()
        b = IPOG(sut_model, 2, verbose=False).run()
        self.assertEqual(a, b)


class TestIPOGExtension(unittest.TestCase):
    """Horizontal extension and vertical growth on hand-built suites."""

    def _ipog(self, sut_model):
        return IPOG(sut_model, 2, verbose=False, break_param_ties=False, break_val_ties=False)

    def test_horizontal_choice(self):
        sut_model = _constrained_sut([2, 2, 3], [[(0, 0), (2, 0)]])
        ipog = self._ipog(sut_model)
        suite = [_partial_test(sut_model, [(0, 0), (1, 0)]),
                 _partial_test(sut_model, [(0, 1), (1, 1)])]
        pool = TuplesPoolKern(sut_model, 2, prev_params=[0, 1], p=2)
        pool.remove_tuples([0, -1, -1], PV(2, 1))
        pool.remove_tuples([0, -1, -1], PV(2, 2))
        cov, vals = ipog._horizontal_extension(2, pool, suite)
        # Test 0: value 0 would cover two tuples but is forbidden with (0, 0);
        # values 1 and 2 cover one each and the lower wins. Test 1: all
        # values cover two, value 0 wins.
        self.assertEqual(vals, [1, 0])
        self.assertEqual(cov, 3)
        self.assertEqual([tc.test_case for tc in suite], [[0, 0, 1], [1, 1, 0]])
        self.assertEqual(pool.num_covered(), 5)
        self.assertEqual(ipog._horizontal_extension(2, pool, []), (0, []))

    def test_horizontal_stops_when_pool_covered(self):
        sut_model = SystemUnderTest([2, 2])
        ipog = self._ipog(sut_model)
        suite = [_partial_test(sut_model, [(0, v)]) for v in (0, 1, 0, 1, 0)]
        pool = TuplesPoolKern(sut_model, 2, prev_params=[0], p=1)
        cov, vals = ipog._horizontal_extension(1, pool, suite, fix_param=False)
        self.assertEqual((cov, vals), (4, [0, 0, 1, 1]))
        self.assertTrue(all(tc.test_case[1] == -1 for tc in suite))
        self.assertEqual(pool.num_covered(), 4)
        pool = TuplesPoolKern(sut_model, 2, prev_params=[0], p=1)
        cov, vals = ipog._horizontal_extension(1, pool, suite)
        self.assertEqual((cov, vals), (4, [0, 0, 1, 1]))
        self.assertEqual([tc.test_case for tc in suite],
                         [[0, 0], [1, 0], [0, 1], [1, 1], [0, -1]])
        cov, vals = ipog._horizontal_extension(1, pool, suite)
        self.assertEqual((cov, vals), (0, [None] * 5))

    def test_vertical_growth(self):
        # Parameter 2 takes value 2 only with (0, 1); (1, 0) with (2, 0) is forbidden.
        sut_model = _constrained_sut([2, 2, 3], [[(1, 0), (2, 0)], [(0, 0), (2, 2)]])
        ipog = self._ipog(sut_model)
        suite = [_partial_test(sut_model, [(0, 0), (1, 0), (2, 1)]),
                 _partial_test(sut_model, [(0, 1), (1, 1)])]
        pool = TuplesPoolKern(sut_model, 2, prev_params=[0, 1], p=2)
        for tc in suite:
            if tc.test_case[2] != -1:
                pool.remove_tuples(tc, PV(2, tc.test_case[2]))
        self.assertEqual(ipog._vertical_growth(pool, suite), (4, 2, 2, 2))
        self.assertEqual([tc.test_case for tc in suite],
                         [[0, 0, 1], [1, 1, 0], [0, -1, 0], [1, 1, 1], [1, 0, 2], [-1, 1, 2]])
        for tc in suite:
            self.assertTrue(SatForbiddenTuplChecker(sut_model).is_allowed(tc.pv_set))
        # Every allowed tuple of the pool now has a test.
        for tupl in pool.iter_tuples():
            if SatForbiddenTuplChecker(sut_model).is_allowed(tupl):
                self.assertTrue(any(tupl <= tc.pv_set for tc in suite), tupl)

    def test_vertical_growth_empty_pool_and_fit_in_new(self):
        sut_model = SystemUnderTest([2, 2, 2])
        ipog = self._ipog(sut_model)
        pool = TuplesPoolKern(sut_model, 2, prev_params=[0, 1], p=2)
        suite = []
        # The four tuples with parameter 0 make tests; those with 1 fit into them.
        self.assertEqual(ipog._vertical_growth(pool, suite), (4, 0, 4, 0))
        self.assertEqual(len(suite), 4)
        for tc in suite:
            pool.remove_tuples(tc, PV(2, tc.test_case[2]))
        self.assertEqual(ipog._vertical_growth(pool, suite), (0, 0, 0, 0))


# Native-format SUT whose A and B share variable 1 (A = 0 is B != 0) and
# whose formula has no clause: only the numbering ties them.
SHARED_VAR_SUT = "c A: 1, 2, 3\nc B: -1, 4, 5\nc C: 6, -6\np cnf 6 0\n"
# The same shapes, where A's first two values stand on one variable.
SELF_SHARED_VAR_SUT = "c A: 1, -1, 2\nc B: 3, 4, 5\nc C: 6, -6\np cnf 6 0\n"


@st.composite
def explicit_sut(draw):
    """A SUT with explicit literals of one to four values per parameter; some
    literals reuse a variable of an earlier parameter or of the same one,
    with either sign."""
    domains = draw(st.lists(st.integers(1, 4), min_size=2, max_size=6))
    xvars = []
    n_vars = 0
    for d in domains:
        if d == 2 and draw(st.booleans()):
            n_vars += 1
            xvars.append([n_vars, -n_vars])
            continue
        lits = []
        for _ in range(d):
            # Any literal not yet among this parameter's own, so also the
            # negation of one of them (1, -1, 2: a value that never holds).
            reuse = [s * v for v in range(1, n_vars + 1) for s in (1, -1) if s * v not in lits]
            if reuse and draw(st.integers(0, 2)) == 0:
                lits.append(draw(st.sampled_from(reuse)))
            else:
                n_vars += 1
                lits.append(n_vars if draw(st.booleans()) else -n_vars)
        xvars.append(lits)
    names = [f"p{p}" for p in range(len(domains))]
    return SystemUnderTest(domains, names, dict(zip(names, xvars)), xvars)


@st.composite
def scope_sut(draw, domains):
    """An `explicit_sut` or a SUT of default numbering with ``domains``; half
    of them with random constraints (and auxiliary variables)."""
    if draw(st.booleans()):
        sut_model = draw(explicit_sut())
    else:
        sut_model = SystemUnderTest(draw(domains))
    if draw(st.booleans()):
        n_auxs = draw(st.integers(0, 5))
        sut_model.set_constraints(draw(rand_CNF(sut_model, n_auxs=n_auxs)))
    return sut_model


class TestConstraintScope(unittest.TestCase):
    """The scope leaves out only pairs that cannot change the checker's answer."""

    def _assert_same_answers(self, sut_model, pair_sets):
        checker = SatForbiddenTuplChecker(sut_model)
        scope = ConstraintScope(sut_model, checker)
        for pairs in pair_sets:
            self.assertEqual(scope.is_allowed(pairs), bool(checker.is_allowed(pairs)), pairs)

    @given(st.data())
    @settings(deadline=None)
    def test_same_answers_as_checker(self, data):
        sut_model = data.draw(scope_sut(st.lists(st.integers(2, 5), min_size=2, max_size=8)))
        domains = sut_model.params_domains
        pair_sets = []
        for _ in range(20):
            params = data.draw(st.lists(st.integers(0, len(domains) - 1), unique=True,
                                        min_size=1, max_size=len(domains)))
            pair_sets.append([PV(p, data.draw(st.integers(0, domains[p] - 1))) for p in params])
        self._assert_same_answers(sut_model, pair_sets)

    def test_parameters_sharing_a_variable_are_constrained(self):
        # (SUT, values of A and B that no test may hold)
        cases = ((SHARED_VAR_SUT, (0, 0)),
                 # A's own literals 1 and -1: one of them always holds, so A = 2 never.
                 (SELF_SHARED_VAR_SUT, (2, None)))
        for text, (a, b) in cases:
            with self.subTest(sut=text):
                sut_model = _read_sut("orvane", text)
                every_set = [[PV(p, v) for p, v in enumerate(choice) if v is not None]
                             for choice in itertools.product([None, 0, 1, 2], [None, 0, 1, 2],
                                                             [None, 0, 1])]
                self._assert_same_answers(sut_model, every_set)
                for strength in (2, 3):
                    suite = IPOG(sut_model, strength, verbose=False).run()
                    self.assertFalse([tc for tc in suite if tc[0] == a and b in (None, tc[1])])
                    validate_test_suite(sut_model, suite, strength)


class TestInitialTests(unittest.TestCase):
    """The command line refuses an IPOG run by this bound: it must never
    count more first tests than the run builds."""

    @given(st.data())
    @settings(deadline=None)
    def test_bound_of_the_first_tests(self, data):
        sut_model = data.draw(scope_sut(st.lists(st.integers(1, 4), min_size=2, max_size=6)))
        strength = data.draw(st.integers(1, min(3, sut_model.n_params)))
        ipog = IPOG(sut_model, strength, verbose=False)
        allowed = sum(1 for tupl in sut_model.iter_val_tuples(ipog.params[:strength])
                      if ipog.checker.is_allowed(tupl))
        n_tests, test_bytes = ipog.initial_tests()
        self.assertEqual(n_tests, allowed)
        self.assertLessEqual(ipog.initial_tests(exact_below=1)[0], allowed)
        self.assertEqual(test_bytes > 0, allowed > 0)


class TestIPOGTestCase(unittest.TestCase):

    def test_fix_replace_remove(self):
        sut_model = SystemUnderTest([2, 3, 2])
        tc = ipog_tc.TestCase(sut_model)
        self.assertEqual((tc.test_case, len(tc), tc.is_complete(), tc.to_pv_list()),
                         ([-1, -1, -1], 0, False, []))
        self.assertEqual(list(tc.iter_tuples(1)), [])
        tc.fix_param(2, 1)
        tc.fix_param(0, 0)
        self.assertEqual(tc.test_case, [0, -1, 1])
        self.assertEqual((tc.param_fix_order, tc.pv_list), ([2, 0], [(2, 1), (0, 0)]))
        self.assertEqual(tc.params_domains, [0, 3, 0])
        self.assertEqual(list(tc.iter_tuples(2)), [frozenset({(2, 1), (0, 0)})])
        self.assertEqual(list(tc.iter_tuples(0)), [frozenset()])
        self.assertEqual(repr(tc), "[0, -1, 1]")
        tc.replace_value(2, 0)
        self.assertEqual((tc.param_fix_order, tc.pv_list), ([0, 2], [(0, 0), (2, 0)]))
        tc.remove_param(0)
        self.assertEqual((tc.test_case, tc.params_domains[0], tc.pv_set), ([-1, -1, 0], 2, {(2, 0)}))
        with self.assertRaises(ValueError):
            tc.remove_param(1)
        pvs = tc.to_pv_list()
        pvs.append(PV(1, 1))
        self.assertEqual(tc.pv_list, [(2, 0)])
        self.assertEqual(list(tc.get_unfixed_params()), [0, 1])

    def test_update_domains(self):
        sut_model = SystemUnderTest([2, 3, 2])
        tc = ipog_tc.TestCase(sut_model)
        tc.fix_param(2, 0)
        tc.update_domains([(1, 0), (1, 0), (2, 1)])
        self.assertEqual(tc.params_domains, [2, 2, 0])
        self.assertEqual(tc.neg_prop_pvs, {(1, 0), (2, 1)})
        tc.update_domains([(1, 0)])
        self.assertEqual(tc.params_domains, [2, 2, 0])
        tc.remove_param(2)
        tc.update_domains([(2, 1)])
        self.assertEqual(tc.params_domains, [2, 2, 2])
        self.assertTrue(ipog_tc.TestCase(SystemUnderTest([])).is_complete())


class _RecordingRng:
    def __init__(self):
        self.calls = []

    def shuffle(self, seq):
        self.calls.append(list(seq))
        seq.reverse()


class TestTuplesPools(unittest.TestCase):
    """Both pool classes against the same expectations."""

    POOLS = (TuplesPoolKern, TuplesPool)

    def test_sizes_counts_and_marking(self):
        sut_model = SystemUnderTest([2, 3, 4, 2])
        for cls in self.POOLS:
            with self.subTest(cls=cls.__name__):
                pool = cls(sut_model, 3, [0, 1, 2], 3)
                self.assertEqual((pool.num_tuples(), pool.num_covered()), (52, 0))
                self.assertFalse(pool.is_empty(0))
                row = _partial_test(sut_model, [(0, 1), (1, 2), (2, 3)])
                _, counts = pool.select_best_value(row, [PV(3, 0)], None)
                self.assertEqual(counts, [3])
                partial = _partial_test(sut_model, [(0, 1), (1, 2)])
                pool.remove_tuples(partial, PV(3, 1))
                self.assertEqual(pool.num_covered(), 1)
                self.assertNotIn(frozenset({(0, 1), (1, 2), (3, 1)}), set(pool.iter_tuples()))
                self.assertEqual(len(list(pool.iter_tuples())), 51)
        kern = TuplesPoolKern(sut_model, 3, [0, 1, 2], 3)
        self.assertEqual(kern.check_coverage([1, 2, 3, -1], PV(3, 0)), 3)
        self.assertEqual(kern.remove_tuples([1, 2, -1, -1], PV(3, 1)), 1)
        self.assertEqual(kern.remove_tuples([1, 2, -1, -1], PV(3, 1)), 0)
        self.assertTrue(kern.is_empty(52))
        array = TuplesPool(sut_model, 3, [0, 1, 2], 3)
        self.assertEqual(array.param_tupls, [(0, 1), (0, 2), (1, 2)])
        self.assertEqual(array.param_tupl_indxs, [0, 12, 28])
        self.assertEqual(array._pack((0, 1), [1, 2], 1), 11)
        self.assertEqual(array._unpack((0, 1, 3), 11), (1, 2, 1))
        self.assertIsNone(array._pack((0, 2), [1, -1], 0))

    def test_iteration_order(self):
        sut_model = SystemUnderTest([2, 2, 3])
        expected = [frozenset({(q, x), (2, v)}) for q in (0, 1) for x in range(2) for v in range(3)]
        for cls in self.POOLS:
            with self.subTest(cls=cls.__name__):
                pool = cls(sut_model, 2, [0, 1], 2)
                self.assertEqual(list(pool.iter_tuples()), expected)
                one = cls(sut_model, 1, [0, 1], 2)
                self.assertEqual(list(one.iter_tuples()), [frozenset({(2, v)}) for v in range(3)])
        short = TuplesPool(sut_model, 3, [0], 2)
        self.assertEqual((short.num_tuples(), list(short.iter_tuples())), (0, []))
        self.assertTrue(short.is_empty(5))
        # Sub-tuple orders differ for four earlier parameters at strength 3.
        sut4 = SystemUnderTest([2, 2, 2, 2, 2])

        def sub_order(pool):
            return [tuple(sorted(q for q, _ in t if q != 4)) for t in pool.iter_tuples()][::8]
        self.assertEqual(sub_order(TuplesPoolKern(sut4, 3, [0, 1, 2, 3], 4))[:4],
                         [(0, 1), (0, 2), (1, 2), (0, 3)])
        self.assertEqual(sub_order(TuplesPool(sut4, 3, [0, 1, 2, 3], 4))[:4],
                         [(0, 1), (0, 2), (0, 3), (1, 2)])

    def test_ranking(self):
        sut_model = SystemUnderTest([2, 2, 4])
        pvs = [PV(2, v) for v in range(4)]
        row = _partial_test(sut_model, [(0, 0), (1, 0)])
        for cls in self.POOLS:
            with self.subTest(cls=cls.__name__):
                pool = cls(sut_model, 2, [0, 1], 2)
                # Counts 2, 0, 2, 1 for values 0..3.
                pool.remove_tuples(_partial_test(sut_model, [(0, 0), (1, 0)]), PV(2, 1))
                pool.remove_tuples(_partial_test(sut_model, [(0, 0), (1, 1)]), PV(2, 3))
                ranked, counts = pool.select_best_value(row, pvs, None)
                self.assertEqual((ranked, counts), ([pvs[0], pvs[2], pvs[3], pvs[1]], [2, 2, 1, 0]))
                rng = _RecordingRng()
                ranked, counts = pool.select_best_value(row, pvs, rng, True)
                self.assertEqual(rng.calls, [[0, 2], [3], [1]])
                self.assertEqual(ranked, [pvs[2], pvs[0], pvs[3], pvs[1]])
                self.assertEqual(pool.select_best_value(row, [], rng, True), ([], []))
                self.assertEqual(len(rng.calls), 3)

    def test_counts_agree_on_random_rows(self):
        rng = random.Random(3)
        domains = [3, 2, 4, 2, 3, 2]
        sut_model = SystemUnderTest(domains)
        kern = TuplesPoolKern(sut_model, 3, [0, 1, 2, 3, 4], 5)
        array = TuplesPool(sut_model, 3, [0, 1, 2, 3, 4], 5)
        pvs = [PV(5, 0), PV(5, 1)]
        for _ in range(60):
            row = [rng.choice([-1] + list(range(d))) for d in domains[:5]] + [-1]
            tc = ipog_tc.TestCase(sut_model)
            tc.test_case = row
            self.assertEqual(kern.select_best_value(tc, pvs, None)[1],
                             array.select_best_value(tc, pvs, None)[1])
            v = rng.randrange(2)
            kern.remove_tuples(tc, PV(5, v))
            array.remove_tuples(tc, PV(5, v))
            self.assertEqual(kern.num_covered(), array.num_covered())
        self.assertEqual(set(kern.iter_tuples()), set(array.iter_tuples()))


class TestMsatFormula(unittest.TestCase):

    def test_forced_and_free_tests(self):
        sut_model = SystemUnderTest([2, 2, 3])
        pool = TuplesPoolKern(sut_model, 2, [0, 1], 2)
        tests = [_partial_test(sut_model, [(0, 0), (1, 0)]),
                 _partial_test(sut_model, [(0, 0), (1, 1)]),
                 _partial_test(sut_model, [(0, 1), (1, 0)])]
        with contextlib.redirect_stdout(io.StringIO()) as out:
            formula, vals, n_skipped, vars_map = pool.build_msat_formula(
                2, list(zip(tests, [[0, 1, 2], [1], [0, 2]])))
        self.assertEqual(vals, [None, 1, None])
        self.assertEqual(vars_map, {1: (0, 0), 2: (0, 1), 3: (0, 2), 6: (1, 1),
                                    7: (2, 0), 8: (2, 2)})
        self.assertIn([-7, -8], [list(c) for c in formula.hard_clauses])
        self.assertEqual(formula.max_var(), 8)
        # The forced test 1 covers (0,0)(2,1) and (1,1)(2,1): both skipped.
        self.assertEqual(n_skipped, 2)
        self.assertEqual({w for w, _ in formula.soft_clauses}, {1})
        soft = sorted(sorted(c) for _, c in formula.soft_clauses)
        # (1,0)(2,0) is offered by tests 0 and 2, (1,0)(2,2) likewise.
        self.assertEqual(soft, [[1], [1, 7], [2], [3], [3, 8], [7], [8]])
        self.assertEqual(tests[1].test_case, [0, 1, 1])
        self.assertEqual(pool.num_covered(), 2)
        self.assertIn("c Num encoded tupls: 7", out.getvalue())
        self.assertIn("c Num skipped tupls: 2", out.getvalue())


if __name__ == "__main__":
    unittest.main()
