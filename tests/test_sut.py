import contextlib
import io
import itertools
import sys
import tempfile
import threading
import unittest
from random import Random

from hypothesis import HealthCheck, example, given, settings, strategies as st

from utils import rand_CNF
from zelkor.formulas import CNF
from zelkor.solvers.sat import Glucose41

from orvane.enc.utils import AMO_enc, _find_sym_breaking_tupls, regular_enc
from orvane.sut import ActsParseError, ActsParser, OrvaneParser, ParamVal, SystemUnderTest
from orvane.sut.backbone import extract_backbone
from orvane.sut.sut import nCr


def pv_tupl(params, values):
    """Value tuple pairing ``params`` and ``values`` position by position."""
    return frozenset(ParamVal(p, v) for p, v in zip(params, values))


def cnf_of(clauses):
    formula = CNF()
    for clause in clauses:
        formula.add_clause(clause)
    return formula


def stdout_of(func, *args, **kwargs):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = func(*args, **kwargs)
    return result, out.getvalue()


# Value tuples of the parameter tuple (0, 1, 3) of domains [2, 3, 2, 2] in the
# lazy counter order (parameter 0 fastest), written as values of 0, 1 and 3.
LAZY_013 = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 0), (0, 2, 0), (1, 2, 0),
            (0, 0, 1), (1, 0, 1), (0, 1, 1), (1, 1, 1), (0, 2, 1), (1, 2, 1)]
# Parameter tuples of strength 2 over four parameters in the lazy order.
LAZY_PT2 = [{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}]


class TestSUT(unittest.TestCase):

    # -- basic iteration ---------------------------------------------------

    def test_iter_params(self):
        self.assertEqual(list(SystemUnderTest([2, 3, 2]).iter_params()), [0, 1, 2])

    def test_iter_values(self):
        sut_model = SystemUnderTest([2, 3, 2, 4])
        for p, expected in enumerate([[0, 1], [0, 1, 2], [0, 1], [0, 1, 2, 3]]):
            self.assertEqual(list(sut_model.iter_values(p)), expected)

    def test_iter_param_tupls_strength_2(self):
        sut_model = SystemUnderTest([2, 3, 2, 2])
        self.assertEqual(set(sut_model.iter_param_tuples(strength=2)),
                         set(map(frozenset, itertools.combinations(range(4), 2))))

    def test_iter_param_tupls_strength_3(self):
        sut_model = SystemUnderTest([2, 3, 2, 2])
        self.assertEqual(set(sut_model.iter_param_tuples(strength=3)),
                         set(map(frozenset, itertools.combinations(range(4), 3))))

    def test_iter_param_tupls_strength_3_argsort(self):
        sut_model = SystemUnderTest([2, 3, 2, 2])
        plain = list(sut_model.iter_param_tuples(strength=3))
        sorted_ = list(sut_model.iter_param_tuples(strength=3, argsort=True))
        self.assertEqual(len(sorted_), len(plain))
        self.assertEqual(set(sorted_), set(plain))
        # The sequence by ascending domain size is 0, 2, 3, 1.
        self.assertEqual(sorted_, [frozenset(t) for t in
                                   [(0, 2, 3), (0, 2, 1), (0, 3, 1), (2, 3, 1)]])

    # -- lazy parameter tuples ---------------------------------------------

    def _check_lazy_agrees(self, domains, strength, count):
        sut_model = SystemUnderTest(domains)
        param_tupls_itertools = list(sut_model.iter_param_tuples(strength=strength))
        param_tupls_lazy = list(sut_model.iter_param_tuples_lazy(strength=strength))
        self.assertEqual(len(param_tupls_lazy), len(param_tupls_itertools))
        self.assertEqual(set(param_tupls_lazy), set(param_tupls_itertools))
        self.assertEqual(len(param_tupls_lazy), count)

    def test_iter_param_tupls_lazy_strength_2(self):
        self._check_lazy_agrees([2, 3, 2, 2], 2, 6)
        self.assertEqual(list(SystemUnderTest([2, 3, 2, 2]).iter_param_tuples_lazy(strength=2)),
                         [frozenset(t) for t in LAZY_PT2])

    def test_iter_param_tupls_lazy_strength_3(self):
        self._check_lazy_agrees([2, 3, 2, 2], 3, 4)

    def test_iter_param_tupls_lazy_strength_4(self):
        self._check_lazy_agrees([2, 3, 2, 2, 4, 5, 2], 4, 35)

    def test_iter_param_tupls_lazy_strength_5(self):
        self._check_lazy_agrees([2, 3, 2, 2, 4, 5, 2], 5, 21)

    def test_iter_param_tupls_lazy_start_and_end_in_same_tuple(self):
        sut_model = SystemUnderTest([2, 3, 2, 2])
        param_tupl = [3, 1]
        run = list(sut_model.iter_param_tuples_lazy(strength=2, start=param_tupl,
                                                    end=param_tupl))
        self.assertEqual(len(run), 1)
        self.assertEqual(frozenset(param_tupl), run[0])

    def _check_lazy_param_range(self, start=None, end=None, bounded_first=False):
        """The bounded run is the stretch of the unbounded run between its bounds."""
        sut_model = SystemUnderTest([2, 3, 2, 2])
        bounds = {k: frozenset(b) for k, b in (("start", start), ("end", end)) if b is not None}
        def unbounded():
            return list(sut_model.iter_param_tuples_lazy(strength=2))

        def bounded():
            return list(sut_model.iter_param_tuples_lazy(strength=2, **bounds))

        # Either order of the two runs gives the same: runs share no state.
        if bounded_first:
            limit_param_tupls_lazy, all_param_tupls_lazy = bounded(), unbounded()
        else:
            all_param_tupls_lazy, limit_param_tupls_lazy = unbounded(), bounded()
        lo = all_param_tupls_lazy.index(frozenset(start)) if start else 0
        hi = all_param_tupls_lazy.index(frozenset(end)) + 1 if end else 6
        self.assertEqual(all_param_tupls_lazy[lo:hi], limit_param_tupls_lazy)
        self.assertEqual(limit_param_tupls_lazy, [frozenset(t) for t in LAZY_PT2[lo:hi]])

    def test_iter_param_tupls_lazy_start(self):
        self._check_lazy_param_range(start={1, 3})

    def test_iter_param_tupls_lazy_end(self):
        self._check_lazy_param_range(end={1, 3})

    def test_iter_param_tupls_lazy_start_end(self):
        self._check_lazy_param_range(start={1, 2}, end={1, 3}, bounded_first=True)

    # -- value tuples ------------------------------------------------------

    def test_iter_val_tupls_strength_2(self):
        sut_model = SystemUnderTest([2, 3, 2, 2])
        val_tupls = set(sut_model.iter_val_tuples((0, 1)))
        expect_tupls = {pv_tupl((0, 1), v) for v in
                        [(0, 0), (0, 1), (0, 2), (1, 0), (1, 1), (1, 2)]}
        self.assertEqual(val_tupls, expect_tupls)

    def test_iter_val_tupls_strength_3(self):
        sut_model = SystemUnderTest([2, 3, 2, 2])
        val_tupls = set(sut_model.iter_val_tuples((0, 1, 3)))
        expected_tupls = [pv_tupl((0, 1, 3), (i, j, k))
                          for i in range(2) for j in range(3) for k in range(2)]
        self.assertEqual(val_tupls, set(expected_tupls))

    def test_iter_val_tupls_lazy_strength_2(self):
        sut_model = SystemUnderTest([2, 3, 2, 2])
        val_tupls_expect = list(sut_model.iter_val_tuples((0, 1)))
        val_tupls_actual = list(sut_model.iter_val_tuples_lazy((0, 1)))
        self.assertEqual(len(val_tupls_actual), len(val_tupls_expect))
        self.assertEqual(set(val_tupls_actual), set(val_tupls_expect))

    def test_iter_val_tupls_lazy_strength_3(self):
        sut_model = SystemUnderTest([2, 3, 2, 2])
        val_tupls_expect = list(sut_model.iter_val_tuples((0, 1, 3)))
        val_tupls_actual = list(sut_model.iter_val_tuples_lazy((0, 1, 3)))
        self.assertEqual(len(val_tupls_actual), len(val_tupls_expect))
        self.assertEqual(set(val_tupls_actual), set(val_tupls_expect))
        self.assertEqual(val_tupls_actual, [pv_tupl((0, 1, 3), v) for v in LAZY_013])

    def _lazy_013(self, start=None, end=None):
        sut_model = SystemUnderTest([2, 3, 2, 2])
        kwargs = {}
        if start is not None:
            kwargs["start_tupl"] = pv_tupl((0, 1, 3), start)
        if end is not None:
            kwargs["end_tupl"] = frozenset([ParamVal(0, end[0]), ParamVal(1, end[1]),
                                            ParamVal(3, end[2])])
        return list(sut_model.iter_val_tuples_lazy((0, 1, 3), **kwargs))

    def test_iter_val_tupls_lazy_strength_3_start(self):
        run = self._lazy_013(start=(1, 0, 0))
        self.assertNotIn(pv_tupl((0, 1, 3), (0, 0, 0)), set(run))
        self.assertEqual(run, [pv_tupl((0, 1, 3), v) for v in LAZY_013[1:]])

    def test_iter_val_tupls_lazy_strength_3_end(self):
        run = self._lazy_013(end=(0, 2, 1))
        for missing in [(1, 2, 1), (0, 2, 1)]:
            self.assertNotIn(pv_tupl((0, 1, 3), missing), set(run))
        self.assertEqual(run, [pv_tupl((0, 1, 3), v) for v in LAZY_013[:10]])

    def test_iter_val_tupls_lazy_strength_3_start_end(self):
        run = self._lazy_013(start=(1, 0, 0), end=(0, 2, 1))
        for missing in [(0, 0, 0), (1, 2, 1), (0, 2, 1)]:
            self.assertNotIn(pv_tupl((0, 1, 3), missing), set(run))
        self.assertEqual(run, [pv_tupl((0, 1, 3), v) for v in LAZY_013[1:10]])

    # -- all value tuples --------------------------------------------------

    def _expected_all(self, domains, param_tupls):
        return {(frozenset(pt), pv_tupl(pt, vals)) for pt in param_tupls
                for vals in itertools.product(*(range(domains[p]) for p in pt))}

    def test_iter_all_val_tupls_strength_2(self):
        params_domains = [2, 3, 2]
        sut_model = SystemUnderTest(params_domains)
        val_tupls = set(sut_model.iter_all_val_tuples(strength=2))
        expected = self._expected_all(params_domains, [(0, 1), (0, 2), (1, 2)])
        self.assertEqual(val_tupls, expected)
        self.assertEqual(len(expected), 16)

    def test_iter_all_val_tupls_strength_3(self):
        params_domains = [2, 3, 2, 2]
        sut_model = SystemUnderTest(params_domains)
        val_tupls = set(sut_model.iter_all_val_tuples(strength=3))
        expected = self._expected_all(params_domains,
                                      [(0, 1, 2), (0, 1, 3), (0, 2, 3), (1, 2, 3)])
        self.assertEqual(val_tupls, expected)
        self.assertEqual(len(expected), 44)

    def _check_all_agree(self, domains, reference, under_test, count, param_order=None):
        val_tupls_expect = list(reference(SystemUnderTest(domains)))
        val_tupls_actual = list(under_test(SystemUnderTest(domains)))
        self.assertEqual(len(val_tupls_actual), len(val_tupls_expect))
        self.assertEqual(set(val_tupls_actual), set(val_tupls_expect))
        self.assertEqual(len(val_tupls_actual), count)
        if param_order is not None:
            run = val_tupls_actual
            order = [pt for i, (pt, _) in enumerate(run) if i == 0 or run[i - 1][0] != pt]
            self.assertEqual(order, [frozenset(t) for t in param_order])

    # By ascending domain size the parameters of [2, 3, 2, 2] come as 0, 2, 3, 1.
    ARGSORT_PT3 = [(0, 2, 3), (0, 1, 2), (0, 1, 3), (1, 2, 3)]

    def test_iter_all_val_tupls_strength_3_argsort(self):
        self._check_all_agree(
            [2, 3, 2, 2], lambda s: s.iter_all_val_tuples(strength=3),
            lambda s: s.iter_all_val_tuples(strength=3, argsort=True), 44, self.ARGSORT_PT3)

    def test_iter_all_val_tupls_lazy_strength_2(self):
        self._check_all_agree(
            [2, 3, 2], lambda s: s.iter_all_val_tuples(strength=2),
            lambda s: s.iter_all_val_tuples_lazy(strength=2), 16)

    def test_iter_all_val_tupls_lazy_strength_3(self):
        self._check_all_agree(
            [2, 3, 2, 2], lambda s: s.iter_all_val_tuples(strength=3),
            lambda s: s.iter_all_val_tuples_lazy(strength=3), 44)

    def test_iter_all_val_tupls_lazy_strength_3_argsort(self):
        self._check_all_agree(
            [2, 3, 2, 2], lambda s: s.iter_all_val_tuples_lazy(strength=3),
            lambda s: s.iter_all_val_tuples_lazy(strength=3, argsort=True), 44,
            self.ARGSORT_PT3)

    START = pv_tupl((0, 1, 3), (1, 0, 0))
    END = pv_tupl((0, 2, 3), (0, 1, 1))

    def _assert_start_cut(self, val_tupls):
        self.assertNotIn(frozenset({0, 1, 2}), (pt for pt, _ in val_tupls))
        self.assertNotIn((frozenset({0, 1, 3}), pv_tupl((0, 1, 3), (0, 0, 0))), val_tupls)

    def _assert_end_cut(self, val_tupls):
        self.assertNotIn(frozenset({1, 2, 3}), (pt for pt, _ in val_tupls))
        self.assertNotIn((frozenset({0, 2, 3}), pv_tupl((0, 2, 3), (1, 1, 1))), val_tupls)
        self.assertNotIn((frozenset({0, 2, 3}), self.END), val_tupls)

    def _all_lazy_range(self, **bounds):
        return list(SystemUnderTest([2, 3, 2, 2]).iter_all_val_tuples_lazy(strength=3, **bounds))

    def test_iter_all_val_tupls_lazy_strength_3_start(self):
        run = self._all_lazy_range(start_tupl=self.START)
        self._assert_start_cut(set(run))
        self.assertEqual(len(run), 31)
        self.assertEqual(run[0], (frozenset({0, 1, 3}), self.START))
        self.assertEqual(run[-1], (frozenset({1, 2, 3}), pv_tupl((1, 2, 3), (2, 1, 1))))

    def test_iter_all_val_tupls_lazy_strength_3_end(self):
        run = self._all_lazy_range(end_tupl=self.END)
        self._assert_end_cut(set(run))
        self.assertEqual(len(run), 30)
        self.assertEqual(run[0], (frozenset({0, 1, 2}), pv_tupl((0, 1, 2), (0, 0, 0))))
        self.assertEqual(run[-1], (frozenset({0, 2, 3}), pv_tupl((0, 2, 3), (1, 0, 1))))

    def test_iter_all_val_tupls_lazy_strength_3_start_end(self):
        run = self._all_lazy_range(start_tupl=self.START, end_tupl=self.END)
        self._assert_start_cut(set(run))
        self._assert_end_cut(set(run))
        self.assertEqual(len(run), 17)
        self.assertEqual([pt for pt, _ in run],
                         [frozenset({0, 1, 3})] * 11 + [frozenset({0, 2, 3})] * 6)


class TestSUTConstraints(unittest.TestCase):

    def setUp(self):
        self.rng = Random(1)

    @given(st.lists(st.integers(min_value=2, max_value=30), min_size=3, max_size=200),
           st.integers(min_value=1, max_value=10))
    @example([2, 2, 2, 2], 1)
    @example([2, 2, 2, 3], 1)
    @example([3, 2, 4, 2, 2], 2)
    @settings(deadline=None, suppress_health_check=[HealthCheck.too_slow,
                                                     HealthCheck.data_too_large])
    def test_non_overlapping_x(self, params_domains, n_tests):
        sut_model = SystemUnderTest(params_domains)
        all_x_vars = set()
        for t in range(n_tests):
            for p in sut_model.iter_params():
                for v in sut_model.iter_values(p):
                    x = sut_model.x(t, p, v)
                    self.assertNotEqual(x, 0)
                    self.assertNotIn(x, all_x_vars,
                                     msg=f"Variable {x} repeated: test={t}; p={p}; v={v}")
                    all_x_vars.add(x)
        self.assertEqual(max(all_x_vars), sut_model._n_xvars_in_test * n_tests)

    @given(st.data())
    @settings(deadline=None, suppress_health_check=[
        HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much])
    def test_constr2cnf(self, data):
        params_domains = data.draw(st.lists(st.integers(min_value=2, max_value=30),
                                            min_size=3, max_size=200))
        test = data.draw(st.integers(min_value=0, max_value=11))
        sut_model = SystemUnderTest(params_domains)
        in_formula = data.draw(rand_CNF(sut_model))
        sut_model.set_constraints(in_formula)
        out_formula = sut_model.constr2cnf(test=test)
        # Every constraint clause comes first, whole and in order.
        self.assertGreaterEqual(len(out_formula.clauses), len(in_formula.clauses))
        for c_in, c_out in zip(in_formula.clauses, out_formula.clauses):
            self.assertEqual(len(c_in), len(c_out))
            for lit_in, lit_out in zip(c_in, c_out):
                self.assertNotEqual(lit_in, 0)
                self.assertNotEqual(lit_out, 0)
                if lit_in > 0:
                    self.assertTrue(lit_out > 0)
                    self.assertEqual(lit_in + sut_model.n_xvars(test), lit_out)
                else:
                    self.assertTrue(lit_out < 0)
                    self.assertEqual(-(abs(lit_in) + sut_model.n_xvars(test)), lit_out)


class TestActsParser(unittest.TestCase):
    ACTS_FOLDERS = ["${CA_PATH}/instances/marisk",
                    "${CA_PATH}/instances/dravon",
                    "${CA_PATH}/instances/tolvek",
                    "${CA_PATH}/instances/ravo"]

    def test_parse_empty_file(self):
        acts_inst = ""
        parser = ActsParser()
        self.assertRaisesRegex(ActsParseError, "No parameters found", parser.parse_file,
                               io.StringIO(acts_inst))

    def test_parse_no_constr(self):
        acts_inst = ("[Parameter]\nmyParam1 (int): 1,2\nmyPar2 (enum) : a, v, c , d\n"
                     "myPar3 (int): 0,2,3\n")
        parser = ActsParser()
        system = parser.parse_file(io.StringIO(acts_inst))
        self.assertEqual(system.params_domains, [2, 4, 3])
        self.assertEqual(system.params_names, ["myParam1", "myPar2", "myPar3"])
        self.assertEqual(system.params_values, {"myParam1": ["1", "2"],
                                                "myPar2": ["a", "v", "c", "d"],
                                                "myPar3": ["0", "2", "3"]})
        self.assertEqual(system.constraints.clauses, [])

    def test_parse_simpl_constr(self):
        acts_inst = ("[Parameter]\nP1 (enum): 0,1\nP2 (enum): 0,1,2,3\nP3 (enum): 0,1,2\n"
                     "[Constraint]\nC1: (P1 != 0 || P2 == 2)\nC2: (P2 == 1 || P3 == 1 || P1 != 0)\n")
        parser = ActsParser()
        system = parser.parse_file(io.StringIO(acts_inst))
        self.assertEqual(system.params_domains, [2, 4, 3])
        x = system.x
        clauses = [[-x(0, 0, 0), x(0, 1, 2)], [x(0, 1, 1), x(0, 2, 1), -x(0, 0, 0)]]
        self.assertEqual(system.constraints.clauses, clauses)
        # The default numbering pins the literals down.
        self.assertEqual(system.constraints.clauses, [[-1, 4], [3, 7, -1]])

    def test_parse_complx_constr(self):
        acts_inst = ("[Parameter]\nP1 (enum): 0,1\nP2 (enum): 0,1,2,3\nP3 (enum): 0,1,2\n"
                     "[Constraint]\nC1: P1 != 0 || P2 == 2\n"
                     'C2: (P2 == "1" || P3 == 1 || P1 != "0")\n')
        parser = ActsParser()
        system = parser.parse_file(io.StringIO(acts_inst))
        x = system.x
        clauses = [[-x(0, 0, 0), x(0, 1, 2)], [x(0, 1, 1), x(0, 2, 1), -x(0, 0, 0)]]
        self.assertEqual(system.constraints.clauses, clauses)

    def test_constr_param_fail(self):
        acts_inst = ("[Parameter]\nP1 (enum): 0,1\nP2 (enum): 0,1,2,3\n[Constraint]\n"
                     "C1: P1 != 0 || P3 == 2\n")
        parser = ActsParser()
        self.assertRaisesRegex(ActsParseError, "Parameter .+ not declared", parser.parse_file,
                               io.StringIO(acts_inst))

    def test_constr_val_fail(self):
        acts_inst = ("[Parameter]\nP1 (enum): 0,1\nP2 (enum): 0,1,2,3\n[Constraint]\n"
                     "C1: P1 != 2 || P2 == 2\n")
        parser = ActsParser()
        self.assertRaisesRegex(ActsParseError, "Value .+ of parameter .+ not declared",
                               parser.parse_file, io.StringIO(acts_inst))

    def test_bad_constr_1(self):
        acts_inst = ("[Parameter]\nP1 (enum): 0,1\nP2 (enum): 0,1,2,3\n[Constraint]\n"
                     "C1: P1 != 2 && P2 == 2\n")
        parser = ActsParser()
        self.assertRaisesRegex(ActsParseError, r"Only '\|\|' is supported", parser.parse_file,
                               io.StringIO(acts_inst))

    def test_bad_constr_2(self):
        acts_inst = ("[Parameter]\nP1 (enum): 0,1\nP2 (enum): 0,1,2,3\n[Constraint]\n"
                     "C1: P1 !! 2 || P2 == 2\n")
        parser = ActsParser()
        self.assertRaisesRegex(ActsParseError, "Wrong literal", parser.parse_file,
                               io.StringIO(acts_inst))


class TestOrvaneParser(unittest.TestCase):

    def _parse(self, inst):
        parser = OrvaneParser()
        tmp = tempfile.NamedTemporaryFile(mode="w+", delete=True)
        self.addCleanup(tmp.close)
        tmp.write(inst)
        tmp.flush()
        return parser.parse_file(tmp.name)

    def test_simple_constraints(self):
        inst = "c P1: 1,-1\nc P2: 2, -2\nc P3:  3,-3\np cnf 3 2\n1 2 3 0\n-1 -3 0\n"
        system = self._parse(inst)
        self.assertEqual(system.params_domains, [2, 2, 2])
        self.assertEqual(system.params_names, ["P1", "P2", "P3"])
        self.assertEqual(system.xvars, [[1, -1], [2, -2], [3, -3]])
        self.assertEqual(system.constraints.clauses, [[1, 2, 3], [-1, -3]])

    def test_constranints_with_aux(self):
        inst = "c P1: 1,-1\nc P2: 2, -2\nc P4:  4,-4\np cnf 4 3\n1 2 3 0\n-1 -3 0\n-4 3 2 0\n"
        system = self._parse(inst)
        self.assertEqual(system.params_domains, [2, 2, 2])
        self.assertEqual(system.params_names, ["P1", "P2", "P4"])
        self.assertEqual(system.xvars, [[1, -1], [2, -2], [4, -4]])
        self.assertEqual(system.constraints.clauses, [[1, 2, 3], [-1, -3], [-4, 3, 2]])


class TestRandCNF(unittest.TestCase):

    @given(st.data())
    @settings(deadline=None, suppress_health_check=[HealthCheck.too_slow])
    def test_draws_satisfiable_clauses_over_the_pool(self, data):
        sut_model = SystemUnderTest([2, 3, 2])
        formula, _ = stdout_of(data.draw, rand_CNF(sut_model, n_auxs=2))
        pool = {1, -1, 2, 3, 4, 5, -5, 6, -6, 7, -7}
        self.assertTrue(1 <= len(formula.clauses) <= 50)
        for clause in formula.clauses:
            self.assertTrue(set(clause) <= pool)
            self.assertEqual(len({abs(lit) for lit in clause}), len(clause))
        solver = Glucose41()
        solver.add_clauses(formula.clauses)
        solver.add_clauses(regular_enc([2, 3, 4], max_var=max(7, formula.max_var()))[1])
        self.assertIs(solver.solve(), True)


class TestModel(unittest.TestCase):

    def test_param_val_is_the_plain_pair(self):
        pv = ParamVal(1, 2)
        self.assertEqual(pv, (1, 2))
        self.assertEqual(hash(pv), hash((1, 2)))
        self.assertEqual((pv.p, pv.v), (1, 2))
        self.assertEqual(frozenset([ParamVal(0, 1), ParamVal(2, 0)]),
                         frozenset([(0, 1), (2, 0)]))
        self.assertEqual({(1, 2): "a"}[pv], "a")
        self.assertEqual(sorted([ParamVal(1, 0), (0, 5)]), [(0, 5), (1, 0)])
        with self.assertRaises(AttributeError):
            pv.p = 3
        with self.assertRaises(TypeError):
            ParamVal(1)

    def test_default_construction(self):
        cases = [  # domains, values lists, offsets, N
            ([2, 2, 3, 4], [["0", "1"], ["0", "1"], ["0", "1", "2"], ["0", "1", "2", "3"]],
             [0, 1, 2, 5], 9),
            ([1, 3, 5], [["0"], ["0", "1", "2"], ["0", "1", "2", "3", "4"]], [0, 1, 4], 9),
            ([], [], [], 0),
        ]
        for domains, values, offsets, n_xvars in cases:
            with self.subTest(domains=domains):
                sut_model = SystemUnderTest(domains)
                names = [f"p{i}" for i in range(len(domains))]
                self.assertIs(sut_model.params_domains, domains)
                self.assertEqual((sut_model.n_params, sut_model.n_values),
                                 (len(domains), sum(domains)))
                self.assertEqual(sut_model.params_names, names)
                self.assertEqual(sut_model.params_values, dict(zip(names, values)))
                self.assertEqual(sut_model._params_map,
                                 {n: {v: i for i, v in enumerate(vals)}
                                  for n, vals in zip(names, values)})
                self.assertEqual(sut_model._params_offsets, offsets)
                self.assertEqual(sut_model._n_xvars_in_test, n_xvars)
                self.assertFalse(hasattr(sut_model, "xvars"))
                self.assertEqual(sut_model.x, sut_model._x_gen)
                self.assertEqual(sut_model.constraints.clauses, [])

    def test_bad_domains_and_names_are_refused(self):
        for args, message in ((([1, 0, 5],), "domain 0"), (([2, -1],), "domain -1"),
                              (([2, 2], ["a", "a"], {"a": ["x", "y"]}), "'a' is given twice")):
            with self.subTest(args=args), self.assertRaisesRegex(ValueError, message):
                SystemUnderTest(*args)

    def test_explicit_numbering(self):
        xvars = [[1, -1], [2, -2], [4, -4]]
        names = ["a", "b", "c"]
        values = {"a": [1, -1], "b": [2, -2], "c": [4, -4]}
        sut_model = SystemUnderTest([2, 2, 2], names, values, xvars)
        self.assertIs(sut_model.xvars, xvars)
        self.assertEqual(sut_model._n_xvars_in_test, 4)
        self.assertEqual(sut_model.x, sut_model._x_lookup)
        self.assertFalse(hasattr(sut_model, "_params_offsets"))
        for no_xvars in (None, []):
            self.assertEqual(SystemUnderTest([2], ["a"], {"a": [1, 2]}, no_xvars).x.__func__,
                             SystemUnderTest._x_gen)
        with self.assertRaises(ValueError):
            SystemUnderTest([0, 0], ["a", "b"], {"a": [], "b": []}, [[], []])

    def test_names_and_values(self):
        sut_model = SystemUnderTest([2, 2], ["a", "b"], {"a": ["x", "y"], "b": [1, 2]})
        self.assertEqual(sut_model._params_map, {"a": {"x": 0, "y": 1}, "b": {"1": 0, "2": 1}})
        empty_names, empty_values = [], {}
        sut_model = SystemUnderTest([], empty_names, empty_values)
        self.assertIs(sut_model.params_names, empty_names)
        self.assertIs(sut_model.params_values, empty_values)
        self.assertEqual(sut_model._params_map, {})
        message = ("Both 'params_names' and 'params_values' must be specified, "
                   "not just one of them")
        for names, values in ((["a"], None), (None, {"a": ["x"]})):
            with self.assertRaises(ValueError) as ctx:
                SystemUnderTest([1], names, values)
            self.assertEqual(str(ctx.exception), message)
        with self.assertRaises(KeyError):
            SystemUnderTest([1], ["a"], {"b": ["x"]})


class TestEagerEnumerators(unittest.TestCase):

    def test_sorted_params(self):
        sut_model = SystemUnderTest([3, 2, 3, 2])
        self.assertEqual(sut_model.get_sorted_params(), [1, 3, 0, 2])
        self.assertEqual(sut_model.get_sorted_params(ascending=False), [2, 0, 3, 1])
        self.assertTrue(all(type(p) is int for p in sut_model.get_sorted_params()))

    def test_param_tuple_orders(self):
        cases = [  # domains, strength, keywords, ordered tuples
            ([2, 2, 3, 4], 2, dict(argsort=True),
             [(0, 1), (0, 2), (0, 3), (1, 2), (1, 3), (2, 3)]),
            ([2, 2, 3, 4], 2, dict(argsort=True, ascending=False),
             [(3, 2), (3, 1), (3, 0), (2, 1), (2, 0), (1, 0)]),
            ([3, 2, 3, 2], 2, dict(argsort=True),
             [(1, 3), (1, 0), (1, 2), (3, 0), (3, 2), (0, 2)]),
            ([3, 2, 3, 2], 2, dict(argsort=True, ascending=False),
             [(2, 0), (2, 3), (2, 1), (0, 3), (0, 1), (3, 1)]),
            ([2, 2, 2, 2], 2, dict(params=[3, 1, 2]), [(3, 1), (3, 2), (1, 2)]),
            ([2, 2, 2, 3], 3, dict(params=[3, 1], argsort=True),
             [(0, 1, 2), (0, 1, 3), (0, 2, 3), (1, 2, 3)]),
            ([2, 2, 2, 2], 1, dict(params=[]), []),
            ([2, 2], 0, {}, [()]),
            ([2, 2], 3, {}, []),
        ]
        for domains, strength, kwargs, expected in cases:
            with self.subTest(domains=domains, strength=strength, **kwargs):
                sut_model = SystemUnderTest(domains)
                self.assertEqual(list(sut_model.iter_param_tuples(
                    strength, use_frozenset=False, **kwargs)), expected)
                self.assertEqual(list(sut_model.iter_param_tuples(strength, **kwargs)),
                                 [frozenset(t) for t in expected])

    def test_value_tuple_order_follows_the_given_order(self):
        sut_model = SystemUnderTest([2, 2, 3, 4])
        self.assertEqual(list(sut_model.iter_val_tuples((1, 2))),
                         [pv_tupl((1, 2), v) for v in itertools.product(range(2), range(3))])
        self.assertEqual(list(sut_model.iter_val_tuples([2, 1])),
                         [pv_tupl((2, 1), v) for v in itertools.product(range(3), range(2))])
        self.assertEqual(list(sut_model.iter_val_tuples(())), [frozenset()])
        self.assertEqual(sut_model.num_tupls(()), 1)

    def test_counts_and_pairs(self):
        sut_model = SystemUnderTest([2, 2, 3, 4])
        self.assertEqual(list(sut_model.iter_pvs()),
                         [(0, 0), (0, 1), (1, 0), (1, 1), (2, 0), (2, 1), (2, 2),
                          (3, 0), (3, 1), (3, 2), (3, 3)])
        for strength, count in ((0, 1), (2, 44), (4, 48), (5, 0)):
            self.assertEqual(sut_model.total_num_tupls(strength), count)
            self.assertEqual(len(list(sut_model.iter_all_val_tuples(strength))), count)
        self.assertEqual(list(sut_model.iter_all_val_tuples(0)), [(frozenset(), frozenset())])
        self.assertEqual(sut_model.size_of_param_tupl(0), sys.getsizeof(frozenset()))
        self.assertEqual(sut_model.size_of_val_tupl(0), sys.getsizeof(frozenset()))

    def test_errors_surface_at_first_request(self):
        sut_model = SystemUnderTest([2, 2])
        for gen, error in ((sut_model.iter_values(5), IndexError),
                           (sut_model.iter_val_tuples((0, 7)), IndexError),
                           (sut_model.iter_param_tuples(-1), ValueError),
                           (sut_model.iter_all_val_tuples(-1), ValueError)):
            with self.assertRaises(error):
                next(gen)

    def test_nCr(self):
        # The last case is above 2**53: a float quotient would be off.
        for n, r, expected in ((5, 2, 10), (4, 0, 1), (4, 4, 1), (7, 5, 21),
                               (100, 50, 100891344545564193334812497256)):
            self.assertEqual(nCr(n, r), expected)
        for n, r in ((3, 5), (-1, 0)):
            with self.assertRaises(ValueError):
                nCr(n, r)


class TestLazyEnumerators(unittest.TestCase):

    def test_worked_orders(self):
        sut_model = SystemUnderTest([2, 3, 2, 2])
        self.assertEqual(list(sut_model.iter_param_tuples_lazy(2, argsort=True)),
                         [frozenset(t) for t in [{0, 2}, {0, 3}, {2, 3}, {0, 1}, {1, 2}, {1, 3}]])
        run = list(sut_model.iter_all_val_tuples_lazy(
            2, start_tupl=[(1, 2), (2, 0)], end_tupl=[(1, 1), (3, 1)]))
        expected = ([((1, 2), v) for v in [(2, 0), (0, 1), (1, 1), (2, 1)]]
                    + [((0, 3), v) for v in [(0, 0), (1, 0), (0, 1), (1, 1)]]
                    + [((1, 3), v) for v in [(0, 0), (1, 0), (2, 0), (0, 1)]])
        self.assertEqual(run, [(frozenset(pt), pv_tupl(pt, v)) for pt, v in expected])

        sut_model = SystemUnderTest([2, 2, 3, 4])
        self.assertEqual(list(sut_model.iter_param_tuples_lazy(2, start=(1, 2))),
                         [frozenset(t) for t in [{1, 2}, {0, 3}, {1, 3}, {2, 3}]])
        self.assertEqual(list(sut_model.iter_param_tuples_lazy(2, end=(0, 3))),
                         [frozenset(t) for t in [{0, 1}, {0, 2}, {1, 2}, {0, 3}]])
        self.assertEqual(list(sut_model.iter_all_val_tuples_lazy(2, start_tupl=[(2, 1), (3, 3)])),
                         [(frozenset({2, 3}), pv_tupl((2, 3), v)) for v in [(1, 3), (2, 3)]])
        self.assertEqual(list(sut_model.iter_all_val_tuples_lazy(2, end_tupl=[(0, 0), (1, 1)])),
                         [(frozenset({0, 1}), pv_tupl((0, 1), v)) for v in [(0, 0), (1, 0)]])

    def test_edge_ranges(self):
        sut_model = SystemUnderTest([1, 3, 2])
        self.assertEqual(list(sut_model.iter_all_val_tuples_lazy(2, end_tupl=[(0, 0), (1, 0)])),
                         [])
        self.assertEqual(list(sut_model.iter_val_tuples_lazy((1, 2), start_tupl=[(2, 1), (1, 2)])),
                         [pv_tupl((1, 2), (2, 1))])
        self.assertEqual(list(sut_model.iter_val_tuples_lazy((0, 1))),
                         [pv_tupl((0, 1), (0, v)) for v in range(3)])
        self.assertEqual(list(sut_model.iter_param_tuples_lazy(3)), [frozenset({0, 1, 2})])
        self.assertEqual(list(sut_model.iter_param_tuples_lazy(0)), [frozenset()])
        self.assertEqual(list(sut_model.iter_all_val_tuples_lazy(0)),
                         [(frozenset(), frozenset())])
        same = SystemUnderTest([3, 3, 3])
        self.assertEqual(list(same.iter_all_val_tuples_lazy(2, argsort=True)),
                         list(same.iter_all_val_tuples_lazy(2)))

    def test_bound_forms_are_equivalent(self):
        sut_model = SystemUnderTest([2, 3, 2, 2])
        forms = [[(3, 1), (0, 0), (1, 2)], ((ParamVal(1, 2), ParamVal(0, 0), ParamVal(3, 1))),
                 pv_tupl((0, 1, 3), (0, 2, 1))]
        runs = [list(sut_model.iter_all_val_tuples_lazy(3, start_tupl=f)) for f in forms]
        self.assertEqual(runs[0], runs[1])
        self.assertEqual(runs[0], runs[2])
        self.assertEqual(len(runs[0]), 2 + 8 + 12)

    def test_consecutive_ranges_join_without_repeats(self):
        sut_model = SystemUnderTest([2, 3, 2, 2])
        full = list(sut_model.iter_all_val_tuples_lazy(2))
        for cut, (_, bound) in enumerate(full):
            head = list(sut_model.iter_all_val_tuples_lazy(2, end_tupl=bound))
            tail = list(sut_model.iter_all_val_tuples_lazy(2, start_tupl=bound))
            self.assertEqual((head, tail), (full[:cut], full[cut:]))
        a, b = full[3][1], full[20][1]
        middle = list(sut_model.iter_all_val_tuples_lazy(2, start_tupl=a, end_tupl=b))
        self.assertEqual(middle, full[3:20])

    def test_bad_bounds_raise_at_the_first_request(self):
        sut_model = SystemUnderTest([2, 3, 2, 2])
        cases = [  # enumerator, keywords, error
            ("iter_val_tuples_lazy", dict(param_tupl=(0, 1), start_tupl=[(0, 0), (1, 3)]),
             ValueError),
            ("iter_val_tuples_lazy", dict(param_tupl=(0, 1), start_tupl=[(0, -1), (1, 0)]),
             ValueError),
            ("iter_val_tuples_lazy", dict(param_tupl=(0, 1), end_tupl=[(0, 0)]), ValueError),
            ("iter_val_tuples_lazy", dict(param_tupl=(0, 1), start_tupl=[(0, 0), (2, 0)]),
             ValueError),
            ("iter_val_tuples_lazy", dict(param_tupl=(0, 1), start_tupl=[(0, 1), (1, 2)],
                                          end_tupl=[(0, 0), (1, 0)]), ValueError),
            ("iter_param_tuples_lazy", dict(strength=2, start=[0]), ValueError),
            ("iter_param_tuples_lazy", dict(strength=2, end=[0, 1, 2]), ValueError),
            ("iter_param_tuples_lazy", dict(strength=2, start=[2, 3], end=[0, 1]), ValueError),
            ("iter_param_tuples_lazy", dict(strength=5), ValueError),
            ("iter_param_tuples_lazy", dict(strength=2, start=[0, 9]), IndexError),
            ("iter_all_val_tuples_lazy", dict(strength=2, start_tupl=[(0, 0), (1, 5)]),
             ValueError),
            ("iter_all_val_tuples_lazy", dict(strength=2, end_tupl=[(2, 0), (3, 7)]),
             ValueError),
            ("iter_all_val_tuples_lazy", dict(strength=2, end_tupl=[(0, 0), (1, 1), (2, 0)]),
             ValueError),
        ]
        for name, kwargs, error in cases:
            with self.subTest(name=name, **kwargs):
                gen = getattr(sut_model, name)(**kwargs)  # creating it raises nothing
                with self.assertRaises(error):
                    next(gen)
        with self.assertRaisesRegex(ValueError, r"^not enough values to unpack \(expected 2, got 0\)$"):
            next(sut_model.iter_val_tuples_lazy((0, 1), start_tupl=[]))

    def test_one_pass_bounds(self):
        sut_model = SystemUnderTest([2, 3, 2, 2])
        run = list(sut_model.iter_val_tuples_lazy(
            (0, 1, 3), start_tupl=iter([(1, 0), (0, 1), (3, 0)]),
            end_tupl=(pv for pv in pv_tupl((0, 1, 3), (0, 2, 1)))))
        self.assertEqual(run, [pv_tupl((0, 1, 3), v) for v in LAZY_013[1:10]])


def holds(clauses, true_lits):
    return all(any(lit in true_lits for lit in clause) for clause in clauses)


def satisfiable_over_aux(clauses, fixed, aux_vars):
    """Whether some assignment of ``aux_vars`` satisfies ``clauses`` with ``fixed``."""
    for bits in itertools.product((1, -1), repeat=len(aux_vars)):
        if holds(clauses, fixed | {b * a for b, a in zip(bits, aux_vars)}):
            return True
    return False


class TestCardinalityEncodings(unittest.TestCase):

    def test_worked_examples(self):
        cases = [  # encoder, lits, max_var, new highest, clauses
            (AMO_enc, [1, 2, 3], 3, 5, [[-1, -4], [-2, 4], [-2, -5], [-5, 4], [-3, 5]]),
            (regular_enc, [1, 2, 3], 3, 5,
             [[-1, -4], [1, 4], [-2, 4], [-2, -5], [2, -4, 5], [-5, 4], [-3, 5], [3, -5]]),
            (AMO_enc, [1, 2, 3, 4], 4, 7, [[-1, -5], [-2, 5], [-2, -6], [-6, 5], [-3, 6],
                                           [-3, -7], [-7, 6], [-4, 7]]),
            (regular_enc, (1, 2, 3, 4), 4, 7,
             [[-1, -5], [1, 5], [-2, 5], [-2, -6], [2, -5, 6], [-6, 5], [-3, 6], [-3, -7],
              [3, -6, 7], [-7, 6], [-4, 7], [4, -7]]),
            (AMO_enc, [4, 9], 20, 20, [[-4, -9]]),
            (regular_enc, [4, 9], 20, 20, [[4, 9], [-4, -9]]),
            (regular_enc, [-3, 8], "unused", "unused", [[-3, 8], [3, -8]]),
        ]
        for enc, lits, max_var, top, clauses in cases:
            with self.subTest(enc=enc.__name__, lits=lits):
                self.assertEqual((top, clauses), enc(lits, max_var))
                self.assertEqual((top, clauses), enc(lits=list(lits), max_var=max_var))

    def test_semantics(self):
        for n in range(2, 6):
            lits = [(-1) ** i * (i + 1) for i in range(n)]  # mixed signs
            for enc, allowed in ((AMO_enc, lambda k: k <= 1), (regular_enc, lambda k: k == 1)):
                top, clauses = enc(lits, n)
                aux_vars = list(range(n + 1, top + 1))
                self.assertEqual(len(aux_vars), n - 1 if n > 2 else 0)
                for bits in itertools.product((True, False), repeat=n):
                    fixed = {lit if bit else -lit for lit, bit in zip(lits, bits)}
                    with self.subTest(enc=enc.__name__, bits=bits):
                        self.assertEqual(allowed(sum(bits)),
                                         satisfiable_over_aux(clauses, fixed, aux_vars))

    def test_too_few_literals(self):
        for enc in (AMO_enc, regular_enc):
            for lits in ([], [7]):
                with self.assertRaises(ValueError) as ctx:
                    enc(lits, 10)
                self.assertEqual(str(ctx.exception),
                                 f"Number of literals must be >= 2: '{lits}'")


class TestNumbering(unittest.TestCase):

    def test_literals(self):
        sut_model = SystemUnderTest([2, 2, 3, 4])
        for args, lit in (((0, 1, 1), -2), ((0, 2, 2), 5), ((1, 3, 0), 15), ((2, 0, 0), 19),
                          ((0, 0, 0), 1), ((0, 3, 3), 9)):
            self.assertEqual(sut_model.x(*args), lit)
        self.assertEqual([sut_model.n_xvars(), sut_model.n_xvars(3), sut_model.n_xvars(0)],
                         [9, 27, 0])
        explicit = SystemUnderTest([2, 3], ["a", "b"], {"a": [1, -1], "b": [2, 3, 4]},
                                   [[1, -1], [2, 3, 4]])
        self.assertEqual((explicit.x(1, 0, 1), explicit.x(2, 1, 2), explicit.x(0, 1, 0)),
                         (-5, 12, 2))

    def test_set_constraints_widens_the_block(self):
        sut_model = SystemUnderTest([2, 3, 1])
        cnf = cnf_of([[1, -8], [3, 7]])
        _, out = stdout_of(sut_model.set_constraints, cnf)
        self.assertEqual(out, "c SUT constraints have 3 aux vars\n")
        self.assertIs(sut_model.constraints, cnf)
        self.assertEqual([sut_model.x(1, 0, 0), sut_model.x(1, 0, 1)]
                         + [sut_model.x(1, 1, v) for v in range(3)] + [sut_model.x(1, 2, 0)],
                         [9, -9, 10, 11, 12, 13])
        _, out = stdout_of(sut_model.set_constraints, cnf_of([[8]]))
        self.assertEqual((out, sut_model._n_xvars_in_test), ("", 8))
        sut_model.set_constraints(cnf)
        self.assertEqual(sut_model.constr2cnf(test=1).clauses[:2], [[9, -16], [11, 15]])

    def test_constr2cnf(self):
        cnf = SystemUnderTest([3]).constr2cnf()
        self.assertEqual(cnf.max_var(), 5)
        self.assertEqual(cnf.clauses, regular_enc([1, 2, 3], max_var=3)[1])
        given_formula = CNF()
        given_formula.set_minimum_vars(40)
        out = SystemUnderTest([3]).constr2cnf(given_formula, test=1)
        self.assertIs(out, given_formula)
        self.assertEqual(out.clauses, regular_enc([4, 5, 6], max_var=40)[1])
        # Worked example: domains [2, 3, 1], test 1. The one-valued parameter
        # gets a unit clause, else a model could leave it without a value.
        cnf = SystemUnderTest([2, 3, 1]).constr2cnf(test=1)
        self.assertEqual(cnf.clauses, [[-7, -11], [7, 11], [-8, 11], [-8, -12], [8, -11, 12],
                                       [-12, 11], [-9, 12], [9, -12], [10]])
        self.assertEqual(cnf.max_var(), 12)
        one_lit = SystemUnderTest([2, 1], ["a", "k"], {"a": [1, -1], "k": [-2]}, [[1, -1], [-2]])
        self.assertEqual(one_lit.constr2cnf(test=1).clauses, [[-4]])
        # A two-valued parameter on two variables gets its own rule; on one it does not.
        two_vars = SystemUnderTest([2], ["a"], {"a": ["x", "y"]}, [[3, 4]])
        self.assertEqual(two_vars.constr2cnf().clauses, [[3, 4], [-3, -4]])
        one_var = SystemUnderTest([2], ["a"], {"a": ["x", "y"]}, [[3, -3]])
        self.assertEqual(one_var.constr2cnf().clauses, [])
        with self.assertRaises(ValueError):
            SystemUnderTest([2, 0]).constr2cnf()

    def test_sat_model_to_ca(self):
        sut_model = SystemUnderTest([2, 3, 1])
        model = [1, -2, 3, -4, -5, -6, -7, -8, 9, 10]
        self.assertEqual(sut_model.sat_model_to_ca(model, 2), [[0, 1, None], [1, 2, 0]])
        self.assertEqual(sut_model.sat_model_to_ca(model, 0), [])
        two_hold = [1, 2, 3, 4, 5]
        self.assertEqual(sut_model.sat_model_to_ca(two_hold, 1), [[0, 2, 0]])
        with self.assertRaises(IndexError):
            sut_model.sat_model_to_ca(model[:7], 2)

    def test_models_decode_to_every_test(self):
        domains = [2, 3, 2, 4]
        sut_model = SystemUnderTest(domains)
        solver = Glucose41()
        solver.add_clauses(sut_model.constr2cnf(test=1).clauses)
        block = [sut_model.x(1, p, v) for p, v in sut_model.iter_pvs()]
        tests = set()
        while solver.solve():
            model = solver.model()
            tests.add(tuple(sut_model.sat_model_to_ca(model, 2)[1]))
            solver.add_clause([-model[abs(lit) - 1] for lit in block])
        self.assertEqual(tests, set(itertools.product(*(range(d) for d in domains))))


class ForbiddenPairs:
    """Checker stand-in: a value tuple is allowed unless it holds a forbidden set."""

    def __init__(self, *forbidden):
        self.forbidden = [frozenset(f) for f in forbidden]
        self.asked = []

    def is_allowed(self, val_tupl):
        self.asked.append(val_tupl)
        return not any(f <= val_tupl for f in self.forbidden)


class TestSymBreaking(unittest.TestCase):

    def test_unconstrained_takes_the_largest_domains(self):
        sut_model = SystemUnderTest([2, 3, 4])
        checker = ForbiddenPairs()
        tupls = _find_sym_breaking_tupls(sut_model, checker, 2)
        self.assertEqual(tupls, list(sut_model.iter_val_tuples(frozenset({1, 2}))))
        self.assertEqual(len(tupls), 12)
        self.assertEqual(checker.asked, tupls)  # the walk stopped at {0, 2}

    def test_forbidden_tuples_are_left_out(self):
        sut_model = SystemUnderTest([3, 3, 2])
        tupls = _find_sym_breaking_tupls(sut_model, ForbiddenPairs({(0, 0), (1, 0)}), 2)
        self.assertEqual(tupls, [t for t in sut_model.iter_val_tuples(frozenset({0, 1}))
                                 if t != {(0, 0), (1, 0)}])

    def test_walk_stops_at_the_first_small_product(self):
        # Products along the walk: {0,1} 20, {0,2} 15, {0,3} 10, {1,2} 12, ...
        # {0,1} keeps 11 tuples, {0,2} 9, so the walk stops at {0,3} and
        # never sees {1,2}, whose 12 tuples are all allowed.
        sut_model = SystemUnderTest([5, 4, 3, 2])
        forbidden = ([{(0, a), (1, b)} for a in (0, 1) for b in range(4)] + [{(0, 2), (1, 0)}]
                     + [{(0, a), (2, c)} for a in (0, 1) for c in range(3)])
        checker = ForbiddenPairs(*forbidden)
        tupls = _find_sym_breaking_tupls(sut_model, checker, 2)
        self.assertEqual(len(tupls), 11)
        self.assertEqual({frozenset(p for p, _ in t) for t in checker.asked},
                         {frozenset({0, 1}), frozenset({0, 2})})

    def test_strength_limits(self):
        sut_model = SystemUnderTest([2, 3])
        self.assertEqual(_find_sym_breaking_tupls(sut_model, ForbiddenPairs(), 3), [])
        with self.assertRaises(TypeError):
            _find_sym_breaking_tupls(sut_model, ForbiddenPairs(), 0)


def loaded_solver(clauses):
    solver = Glucose41()
    solver.set_incremental()
    solver.add_clauses(clauses)
    return solver


class BlockingSolver:
    """Solver stand-in: satisfiable at first, then every check runs until interrupted."""

    def __init__(self):
        self.stop = threading.Event()
        self.cleared = 0

    def max_var(self):
        return 2

    def solve(self, assumptions=()):
        if not assumptions:
            return True
        return None if self.stop.wait(10) else True

    def model(self):
        return [1, -2]

    def clear_interrupt(self):
        self.cleared += 1
        self.stop.clear()

    def interrupt(self):
        self.stop.set()


class TestBackbone(unittest.TestCase):

    def test_backbones(self):
        cases = [  # clauses, keywords, expected as a sorted list
            ([[1], [2, 3]], {}, [1]),
            ([[1], [2, 3]], dict(return_vars=False), [1]),
            ([[-1], [2, 3]], {}, [1]),
            ([[-1], [2, 3]], dict(return_vars=False), [-1]),
            ([[1], [-2], [3]], dict(return_vars=False), [-2, 1, 3]),
            ([[1], [-2], [3]], dict(vars=[2, 2], return_vars=False), [-2]),
            ([[1, 2], [-1, 2], [3, 4]], {}, [2]),
        ]
        for clauses, kwargs, expected in cases:
            with self.subTest(clauses=clauses, **kwargs):
                self.assertEqual(sorted(extract_backbone(loaded_solver(clauses), **kwargs)),
                                 expected)
        self.assertEqual(extract_backbone(Glucose41()), [])

    def test_unsat(self):
        with self.assertRaises(ValueError) as ctx:
            extract_backbone(loaded_solver([[1], [-1]]))
        self.assertEqual(str(ctx.exception),
                         "Formula in the solver is UNSAT, cannot compute backbone")

    def test_interrupted_checks_are_undecided(self):
        solver = BlockingSolver()
        result = extract_backbone(solver, timeout=0.01, return_vars=False)
        self.assertEqual(sorted(result), [-2, 1])
        self.assertEqual(solver.cleared, 2)


class TestSimplify(unittest.TestCase):

    def test_worked_example(self):
        values = {"p0": ["a", "b", "c"], "p1": ["u", "w"], "p2": ["y", "z"]}
        sut_model = SystemUnderTest([3, 2, 2], ["p0", "p1", "p2"], values)
        # The last clause loses its two false literals and keeps the rest.
        sut_model.set_constraints(cnf_of([[-2], [4], [-1, 5], [2, 1, 3, -4]]))
        (new_sut, constants), out = stdout_of(sut_model.simplify)
        self.assertEqual(out, "c Found 2 forbidden values\nc Parameter 'p1' is constant\n")
        self.assertEqual(constants, {"p1": (1, 0)})
        self.assertEqual(new_sut.params_domains, [2, 2])
        self.assertEqual(new_sut.params_names, ["p0", "p2"])
        self.assertEqual(new_sut.params_values, {"p0": ["a", "c"], "p2": ["y", "z"]})
        self.assertEqual(new_sut.xvars, [[1, 3], [5, -5]])
        self.assertEqual(new_sut.constraints.clauses, [[-1, 5], [1, 3]])
        self.assertIs(new_sut.params_values["p2"], values["p2"])
        self.assertEqual(values["p0"], ["a", "b", "c"])  # the given SUT is unchanged

    def test_empty_backbone_and_unsat(self):
        sut_model = SystemUnderTest([2, 3])
        (same, constants), out = stdout_of(sut_model.simplify)
        self.assertEqual((same, constants, out), (sut_model, {}, ""))
        sut_model.set_constraints(cnf_of([[1], [-1, 2], [-2]]))
        with self.assertRaises(ValueError):
            sut_model.simplify()

    def test_one_valued_parameter_is_a_constant_or_unsat(self):
        # Its literal holds in every test: it is a constant, and constraints
        # that forbid its value leave no test at all.
        sut_model = SystemUnderTest([2, 3, 1])
        (new_sut, constants), out = stdout_of(sut_model.simplify)
        self.assertEqual((new_sut.params_names, constants), (["p0", "p1"], {"p2": (2, 0)}))
        self.assertEqual(out, "c Found 0 forbidden values\nc Parameter 'p2' is constant\n")
        sut_model.set_constraints(cnf_of([[-5]]))
        with self.assertRaises(ValueError):
            sut_model.simplify()

    @given(st.data())
    @settings(deadline=None, suppress_health_check=[
        HealthCheck.too_slow, HealthCheck.filter_too_much])
    def test_allowed_tests_are_kept(self, data):
        domains = data.draw(st.lists(st.integers(1, 4), min_size=2, max_size=5))
        sut_model = SystemUnderTest(domains)
        sut_model.set_constraints(data.draw(rand_CNF(sut_model)))
        (new_sut, constants), _ = stdout_of(sut_model.simplify)
        mapped_back = set()
        for test in allowed_tests(new_sut):
            test = list(test)
            for name, (p, v) in sorted(constants.items(), key=lambda c: c[1][0]):
                test.insert(p, sut_model.params_values[name][v])
            mapped_back.add(tuple(test))
        self.assertEqual(mapped_back, set(allowed_tests(sut_model)))


def allowed_tests(sut_model):
    """Complete tests (as value names) that satisfy the constraints of test 0."""
    for test in itertools.product(*(range(d) for d in sut_model.params_domains)):
        true_lits = set()
        for p, chosen in enumerate(test):
            for v in sut_model.iter_values(p):
                lit = sut_model.x(0, p, v)
                true_lits.add(lit if v == chosen else -lit)
        if holds(sut_model.constraints.clauses, true_lits):
            yield tuple(sut_model.params_values[sut_model.params_names[p]][v]
                        for p, v in enumerate(test))
