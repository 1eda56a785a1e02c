"""Our linear MaxSAT search against the outside MaxSAT solver RC2 (from
python-sat) on the same covering-array formulas."""
import sys

import pytest

from zelkor.blackbox import SystemBlackBox
from zelkor.running import ParsingInfo

from orvane.sut import ParamVal as PV, SystemUnderTest
from orvane.enc.ca.maxsat import encode_maxsat
from orvane.enc.linear import LinearMaxSat
from orvane.val import validate_test_suite

from enc_helpers import constrained_sut

pytest.importorskip("pysat.examples.rc2")

RC2 = [sys.executable, "-m", "pysat.examples.rc2", "-vv", "--vnew", SystemBlackBox.Instance]


@pytest.mark.parametrize("enc", ["ccx", "cx", "ccx-a1"])
@pytest.mark.parametrize("sut_model, strength, ub", [
    (SystemUnderTest([3, 3, 3, 3, 3]), 2, 13),
    (SystemUnderTest([2] * 6), 3, 14),
    (constrained_sut([3, 2, 3, 2, 2], [[PV(0, 0), PV(2, 1)], [PV(1, 0), PV(3, 1)],
                                       [PV(2, 2), PV(4, 0)]]), 2, 12),
], ids=["3^5-t2", "2^6-t3", "constrained-t2"])
def test_same_optimum_as_rc2(enc, sut_model, strength, ub, tmp_path):
    lb, formula = encode_maxsat(sut_model, ub, strength, enc)
    path = tmp_path / "ca.wcnf"
    formula.write_dimacs_file(path)
    box = SystemBlackBox(RC2, parsing_info=ParsingInfo.from_template("maxsat", "binary"),
                         max_clock_time=120)
    box.run(str(path))
    assert box.status == "OPTIMUM FOUND", box.stderr

    msat = LinearMaxSat(formula, verbose=False)
    cost = msat.solve()
    assert cost == box.cost
    for model in (msat.get_model(), box.model):
        suite = sut_model.sat_model_to_ca(model, num_t=lb + cost)
        validate_test_suite(sut_model, suite, strength)
