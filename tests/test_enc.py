import pathlib
import unittest

from hypothesis import given, example, strategies as st
from zelkor.solvers.sat import Glucose41

from orvane.enc.ca.sat import encode_sat
from orvane.enc.ca.maxsat import encode_maxsat
from orvane.enc.utils import _find_sym_breaking_tupls, regular_enc, AMO_enc
from orvane.enc.linear import LinearMaxSat
from orvane.sut import SystemUnderTest, ActsParser, ParamVal as PV
from orvane.sut.checkers import SatForbiddenTuplChecker
from orvane.val import validate_test_suite

from test_checkers import constrained_sut

# Value pairs (a, b) of parameters 1 and 3 that the constrained SUTs forbid:
# together they rule out value 0 of both parameters and the pair (1, 1).
SEVEN_PAIRS = ((0, 0), (0, 1), (0, 2), (0, 3), (1, 0), (1, 1), (2, 0))


def _solve_cnf(formula):
    solver = Glucose41()
    solver.add_clauses(formula.clauses)
    return solver, solver.solve()


class TestCA_SAT(unittest.TestCase):

    def _assert_sat_covering(self, params_domains, strength, ub):
        sut_model = SystemUnderTest(params_domains)
        _, formula, _ = encode_sat(sut_model, ub=ub, strength=strength)
        solver, is_sat = _solve_cnf(formula)
        self.assertTrue(is_sat)
        test_suite = sut_model.sat_model_to_ca(solver.model(), num_t=ub)
        validate_test_suite(sut_model, test_suite, strength)

    def _assert_unsat(self, params_domains, strength, ub):
        _, formula, _ = encode_sat(SystemUnderTest(params_domains), ub=ub, strength=strength)
        self.assertFalse(_solve_cnf(formula)[1])

    def test_sat_enc_no_constr_strenth_2_sat(self):
        self._assert_sat_covering([2, 3, 2, 4], 2, 12)

    def test_sat_enc_no_constr_strenth_2_unsat(self):
        self._assert_unsat([2, 3, 2, 4], 2, 11)

    def test_sat_enc_no_constr_strenth_3_sat(self):
        self._assert_sat_covering([2, 3, 2, 2], 3, 20)
        # The lower bound 12 is tight: a 12-test array of strength 3 exists.
        self._assert_sat_covering([2, 3, 2, 2], 3, 12)

    def test_sat_enc_no_constr_strenth_3_unsat(self):
        self._assert_unsat([2, 3, 2, 2], 3, 11)

    def _assert_constrained(self, params_domains, strength, ub):
        forbidden_tuples = {((0, 1), (0, 0))}
        constraints = []
        for param_tupl, val_tupl in forbidden_tuples:
            constraints.append(tuple((p, v, False) for p, v in zip(param_tupl, val_tupl)))
        sut_model = SystemUnderTest(params_domains)
        sut_model.set_constraints(ActsParser.sut_constraints2cnf(sut_model, constraints))
        _, formula, _ = encode_sat(sut_model, ub=ub, strength=strength)
        solver, is_sat = _solve_cnf(formula)
        self.assertTrue(is_sat)
        ca_tests = sut_model.sat_model_to_ca(solver.model(), num_t=ub)
        for test in ca_tests:
            for param_tupl, val_tupl in forbidden_tuples:
                self.assertNotEqual(tuple(test[p] for p in param_tupl), val_tupl)
        validate_test_suite(sut_model, ca_tests, strength=strength)

    def test_sat_enc_with_constr_strength_2(self):
        self._assert_constrained([2, 3, 2, 4], 2, 12)

    def test_sat_enc_with_constr_strength_3(self):
        self._assert_constrained([2, 3, 2, 2], 3, 20)


class TestCA_SymBreakTuples(unittest.TestCase):

    def _sym_tupls(self, forbidden_tupls):
        sut_model = constrained_sut([2, 3, 2, 4], forbidden_tupls)
        tupls_checker = SatForbiddenTuplChecker(sut_model)
        return _find_sym_breaking_tupls(sut_model, tupls_checker, strength=2)

    def _param_tupl(self, tupls):
        return set(p for p, _ in tupls[0])

    def test_no_constr_strength_2(self):
        tupls = self._sym_tupls([])
        self.assertEqual(12, len(tupls))
        self.assertEqual({1, 3}, self._param_tupl(tupls))

    def test_remove_1_tupl_strength_2(self):
        tupls = self._sym_tupls([(PV(1, 0), PV(3, 0))])
        self.assertEqual(11, len(tupls))
        self.assertEqual({1, 3}, self._param_tupl(tupls))

    # With the seven pairs, parameters 1 and 3 keep 5 allowed pairs and lose
    # to parameters 2 and 3 (6 pairs; {0, 3} ties later and does not replace
    # them): the chosen parameter tuple is exactly {2, 3}.
    def _assert_limited(self, extra_pairs):
        forbidden_tupls = [(PV(1, a), PV(3, b)) for a, b in SEVEN_PAIRS]
        forbidden_tupls.extend(extra_pairs)
        tupls = self._sym_tupls(forbidden_tupls)
        self.assertEqual(6, len(tupls))
        self.assertEqual({2, 3}, self._param_tupl(tupls))

    def test_limit_max_domain_strength_2(self):
        self._assert_limited([])

    def test_limit_2_max_domains_strength_2(self):
        self._assert_limited([(PV(0, 0), PV(1, 0))])

    def test_limit_2_max_domains_strength_2_v2(self):
        self._assert_limited([(PV(2, 0), PV(1, 0))])

    def test_Concurrency_inst_strength_3(self):
        parser = ActsParser()
        instance = pathlib.Path(__file__).parent / "Concurrency.acts"
        sut_model = parser.parse_file(instance.resolve())
        tupls_checker = SatForbiddenTuplChecker(sut_model)
        tupls = _find_sym_breaking_tupls(sut_model, tupls_checker, strength=3)
        self.assertEqual(8, len(tupls))


class TestCA_MaxSAT_ccx(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.enc = "ccx"

    def _solve(self, sut_model, ub, strength, expected_lb=None, expected_opt=None,
               num_t=None):
        lb, formula = encode_maxsat(sut_model, ub=ub, strength=strength, enc=self.enc)
        if expected_lb is not None:
            self.assertEqual(expected_lb, lb)
        msat = LinearMaxSat(formula, verbose=False)
        opt = msat.solve()
        if expected_opt is not None:
            self.assertEqual(expected_opt, opt)
        test_suite = sut_model.sat_model_to_ca(msat.get_model(),
                                               num_t=opt + lb if num_t is None else num_t)
        validate_test_suite(sut_model, test_suite, strength)

    def _constrained_sut(self):
        return constrained_sut([2, 3, 2, 4], [((1, a), (3, b)) for a, b in SEVEN_PAIRS])

    def test_maxsatsat_enc_no_constr_strength_2(self):
        self._solve(SystemUnderTest([2, 3, 2, 4]), 20, 2, expected_lb=12, expected_opt=0,
                    num_t=12)

    def test_maxsatsat_enc_constr_strength_2(self):
        self._solve(self._constrained_sut(), 20, 2, expected_lb=6)

    def test_maxsatsat_enc_no_constr_strength_3(self):
        self._solve(SystemUnderTest([2, 3, 2, 4]), 40, 3, expected_lb=24, expected_opt=0,
                    num_t=24)

    def test_maxsatsat_enc_constr_strength_3(self):
        self._solve(self._constrained_sut(), 20, 3)

    def test_maxsat_enc_Concurrency_instance_strength_3(self):
        parser = ActsParser()
        instance = pathlib.Path(__file__).parent / "Concurrency.acts"
        self._solve(parser.parse_file(instance.resolve()), 20, 3)


class TestCA_MaxSAT_cx(TestCA_MaxSAT_ccx):

    @classmethod
    def setUpClass(cls):
        cls.enc = "cx"


_LITS = st.lists(st.integers(1, 100), min_size=2, unique_by=abs)


class TestRegularEnc(unittest.TestCase):

    def test_regular_1_lit_fail(self):
        self.assertRaises(ValueError, regular_enc, [1], 1)

    @given(_LITS)
    @example([1, 2])
    @example([1, 2, 3, 4, 5, 6, 7])
    @example([1, 2, 3, 4, 5, 6, 7, 8, 9, 10])
    @example([3, 8, 5, 6, 7, 11, 9, 15, 10])
    def test_regular(self, lits):
        _, clauses = regular_enc(lits, max(lits))
        self._test_regular(lits, clauses)

    def _test_regular(self, lits, clauses):
        _check_cardinality(self, lits, clauses, exactly_one=True)


class TestAMOEnc(unittest.TestCase):

    def test_amo_1_lit_fail(self):
        self.assertRaises(ValueError, AMO_enc, [1], 1)

    @given(_LITS)
    @example([1, 2])
    @example([1, 2, 3, 4, 5, 6, 7])
    @example([1, 2, 3, 4, 5, 6, 7, 8, 9, 10])
    @example([3, 8, 5, 6, 7, 11, 9, 15, 10])
    def test_AMO(self, lits):
        _, clauses = AMO_enc(lits, max(lits))
        self._test_AMO(lits, clauses)

    def _test_AMO(self, lits, clauses):
        _check_cardinality(self, lits, clauses, exactly_one=False)


def _check_cardinality(case, lits, clauses, exactly_one):
    """Exactly one (or at most one) of `lits` true, held against a solver."""
    solver = Glucose41()
    solver.add_clauses(clauses)
    is_sat = solver.solve([-lit for lit in lits])
    if exactly_one:
        case.assertFalse(is_sat, msg="'sum(" + str(lits) + ") < 1' is SAT")
    else:
        case.assertTrue(is_sat)
    for select_l in lits:
        is_sat = solver.solve([lit if lit == select_l else -lit for lit in lits])
        case.assertTrue(is_sat, msg="'sum(" + str(lits) + ") = 1' is UNSAT for literal '"
                        + str(select_l) + "'")
    is_sat = solver.solve(lits)
    case.assertFalse(is_sat, msg="'sum(" + str(lits) + ") > 1' is SAT for all literals set "
                     "to True")
    for pos in range(3, len(lits) - 1):
        lits_assumps = [-lit for lit in lits[:pos]] + lits[pos:]
        is_sat = solver.solve(lits_assumps)
        case.assertFalse(is_sat, msg="'sum(" + str(lits) + ") > 1' is SAT for literals '"
                         + str(lits_assumps) + "'")
    for pos in range(len(lits)):
        lits_assumps = [-lit for lit in lits[:pos]]
        is_sat = solver.solve(lits_assumps)
        case.assertTrue(is_sat, msg="Partial assignment is UNSAT for literals '"
                        + str(lits_assumps) + "'")
        model = solver.model()
        model_num_pos = sum(1 if model[lit - 1] > 0 else 0 for lit in lits)
        msg = "Wrong model '" + str(model) + "' for assumptions '" + str(lits_assumps) + "'"
        if exactly_one:
            case.assertEqual(model_num_pos, 1, msg=msg)
        else:
            case.assertLessEqual(model_num_pos, 1, msg=msg)
