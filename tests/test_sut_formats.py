"""Checks of the SUT readers and writers, the suite printers and the CSV loader."""
import gzip
import io
import itertools
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest
from hypothesis import assume, example, given, strategies as st

from zelkor.formulas import CNF

from orvane.alg.ca.ipog import IPOG
from orvane.enc.utils import _find_sym_breaking_tupls
from orvane.sut import ActsParseError, ActsParser, OrvaneParser, SystemUnderTest
from orvane.sut.checkers import SatForbiddenTuplChecker
from orvane.sut.parsers import OrvaneParseError
from orvane.sut.sut_formats import SuiteFileError


# -- ACTS reader: grammar, messages, inputs ----------------------------------

PARAMS = "[Parameter]\nP1 (enum): 0,1\nP2 (enum): 0,1,2,3\n"


# Each error names its line (the first line is 1) before the reader's own message.
@pytest.mark.parametrize("text, line, message", [
    (PARAMS + "[Constraint]\nC1: P1 != 2 && P2 == 2\n", 5,
     "'&&' or '=>' found. Only '||' is supported: 'C1: P1 != 2 && P2 == 2'"),
    (PARAMS + "[Constraint]\nC1=>: P1 != 0\n", 5,
     "'&&' or '=>' found. Only '||' is supported: 'C1=>: P1 != 0'"),
    (PARAMS + "[Constraint]\nC1: (P1 !! 2 || P2 == 2)\n", 5,
     "Wrong literal 'P1 !! 2' in constraint 'P1 !! 2 || P2 == 2'"),
    (PARAMS + "[Constraint]\nP1 = 0\n", 5, "Wrong literal 'P1 = 0' in constraint 'P1 = 0'"),
    (PARAMS + "[Constraint]\nC1: P1 != 0 ||\n", 5,
     "Wrong literal '' in constraint 'P1 != 0 ||'"),
    (PARAMS + "[Constraint]\nC1: P1 != 0 || P3 == 2\n", 5,
     "Parameter 'P3' not declared: 'P1 != 0 || P3 == 2'"),
    # The value's quote is closed.
    (PARAMS + '[Constraint]\nC1: P1 != "2" || P2 == 2\n', 5,
     "Value '2' of parameter 'P1' not declared: 'P1 != \"2\" || P2 == 2'"),
    # Constraints follow the parameters they name.
    ("[Constraint]\nC1: P1 == 0\n" + PARAMS, 2,
     "Parameter 'P1' not declared: 'P1 == 0' (it is declared below, at line 4: a constraint "
     "comes after the declarations of the parameters it names)"),
    ("[Constraint]\nC1: P3 == 0\n" + PARAMS, 2, "Parameter 'P3' not declared: 'P3 == 0'"),
    # The name below is compared as a constraint spells it.
    ('[Constraint]\nC1: P == x\n[Parameter]\n"P" (enum): x, y\n', 2,
     "Parameter 'P' not declared: 'P == x' (it is declared below, at line 4: a constraint "
     "comes after the declarations of the parameters it names)"),
    # A negation, of one literal or of several.
    (PARAMS + "[Constraint]\nC1: !(P1 == 0)\n", 5,
     "Negation is not accepted: '!(P1 == 0)' (write 'P1 != 0' for '!(P1 == 0)')"),
    (PARAMS + "[Constraint]\n!(P1 != 0 || P2 == 1)\n", 5,
     "Negation is not accepted: '!(P1 != 0 || P2 == 1)'"),
    ("[Parameter]\nP1: 0,1\n", 2, "Wrong parameter format: P1: 0,1"),
    ("[Parameter]\nP1 () : 0,1\n", 2, "Wrong parameter format: P1 () : 0,1"),
    ("[Parameter]\nP1 (enum)) : 0,1\n", 2, "Wrong parameter format: P1 (enum)) : 0,1"),
    ("[Parameter]\nP1 (enum):   \n", 2, "Wrong parameter format: P1 (enum):"),
    ("[Parameter]\n(x) : a, b\n", 2, "Wrong parameter format: (x) : a, b"),  # no name
    # A comment declares nothing.
    ("[Parameter]\n\n  \n-- a (enum) : x, y\n", None, "No parameters found in {stream}"),
    ("[Parameter]\nP1 (enum): 0,1\nP2 (enum): 0\nP1 (enum): a,b\n", 4,
     "Parameter 'P1' declared twice: 'P1 (enum): a,b'"),
    ("[System]\nName: s\n[Relation]\nR1 : (P1, 2)\n", None, "No parameters found in {stream}"),
])
def test_acts_errors_give_their_messages(text, line, message):
    stream = io.StringIO(text)
    with pytest.raises(ActsParseError) as err:
        ActsParser().parse_file(stream)
    message = message.format(stream=stream)
    assert err.value.args == (message if line is None else f"line {line}: {message}",)
    assert (err.value.lineno, err.value.reason) == (line, message)


@pytest.mark.parametrize("text, message", [
    ("[parameter]\nP1 (enum): 0,1\n", "line 1: Unknown section tag '[parameter]'"),
    ("[Parameter]\nP1 (enum): 0,1\n[[Parameter]]\n",
     "line 3: Unknown section tag '[[Parameter]]'"),
    ("\nP1 (enum): 0,1\n[Parameter]\n",
     "line 2: 'P1 (enum): 0,1' stands before any section tag"),
    (" [Params] \nP1 (enum): 0,1\n", "line 1: Unknown section tag '[Params]'"),
    # Values that no test could tell apart, and empty value names.
    ("[Parameter]\na (enum) : x,x,y\n",
     "line 2: Value 'x' declared twice for parameter 'a': 'a (enum) : x,x,y'"),
    ("[Parameter]\na (enum) : ,\n", "line 2: Empty value name in parameter 'a': 'a (enum) : ,'"),
    ("[Parameter]\nC (enum): u,,w\n",
     "line 2: Empty value name in parameter 'C': 'C (enum): u,,w'"),
])
def test_acts_bad_sections_and_values(text, message):
    with pytest.raises(ActsParseError) as err:
        ActsParser().parse_file(io.StringIO(text))
    assert str(err.value).startswith(message)


def test_acts_two_valued_and_multi_word_literals():
    text = ("[Parameter]\nA (enum): x y, z\nB (bool): 0,1\nC (enum): u,v,w\n[Constraint]\n"
            'C1: note: (A == "x y" || A != z)\n'
            "C != u || B==1\n"
            "B!=0||C==w\n")
    parser = ActsParser()
    sut = parser.parse_file(io.StringIO(text))
    assert parser.params_values == {"A": ["x y", "z"], "B": ["0", "1"], "C": ["u", "v", "w"]}
    assert parser.constraints == [[(0, 0, True), (0, 1, False)],
                                  [(2, 0, False), (1, 1, True)],
                                  [(1, 0, False), (2, 2, True)]]
    # A: variable 1, B: variable 2 (value 1 is its negation), C: variables 3..5
    assert sut.constraints.clauses == [[1, 1], [-3, -2], [-2, 5]]


def test_acts_parse_file_accepts_paths_and_streams(tmp_path):
    text = "[Parameter]\r\nP1 (enum): 0,1\r\n[Constraint]\r\nC1: P1 == 1\r\n"
    path = tmp_path / "m.acts"
    path.write_bytes(text.encode())
    for fname in (str(path), path):
        sut = ActsParser().parse_file(fname)
        assert sut.params_names == ["P1"] and sut.constraints.clauses == [[-1]]

    stream = io.StringIO("[Parameter]\nP1 (enum): 0,1\n")
    stream.readline()  # read from the stream's current position on
    with pytest.raises(ActsParseError):
        ActsParser().parse_file(stream)
    assert not stream.closed  # a caller's stream stays open on failure

    stream = io.StringIO(text)
    assert ActsParser().parse_file(stream).params_domains == [2]
    assert stream.closed

    path.write_text("[Parameter]\n")
    with pytest.raises(ActsParseError, match="^No parameters found in " + re.escape(str(path)) + "$"):
        ActsParser().parse_file(path)
    with pytest.raises(FileNotFoundError):
        ActsParser().parse_file(tmp_path / "missing.acts")


WIDE = " (NUL bytes, as UTF-16 and UTF-32 text has)"


@pytest.mark.parametrize("data, line, why", [
    (b"[Parameter]\nP1 (enum): caf\xe9, tea\n", 2, ""),   # latin-1
    (bytes(range(255, -1, -1)) * 4, 1, ""),                 # binary
    ("[Parameter]\nP1 (enum): a, b\n".encode("utf-16"), 1, WIDE),   # with its mark
    ("[Parameter]\nP1 (enum): a, b\n".encode("utf-16-le"), 1, WIDE),
    ("-- a comment\n[Parameter]\nP1 (enum): a, b\n".encode("utf-32"), 1, WIDE),
    ("-- a comment\n[Parameter]\nP1 (enum): a, b\n".encode("utf-32-le"), 1, WIDE),
], ids=["latin-1", "binary", "utf-16", "utf-16-le", "utf-32", "utf-32-le"])
def test_acts_text_that_is_not_utf8_is_a_parse_error(tmp_path, data, line, why):
    path = tmp_path / "m.acts"
    path.write_bytes(data)
    with pytest.raises(ActsParseError) as err:
        ActsParser().parse_file(path)
    assert str(err.value) == f"'{path}', line {line}: not UTF-8 text{why}"


def test_concurrency_fixture_reads():
    sut = ActsParser().parse_file((Path(__file__).parent / "Concurrency.acts").resolve())
    assert sut.params_domains == [2] * 7
    assert len(sut.constraints.clauses) == 3
    # The encoder checks that read this file need 8 symmetry-breaking tuples at strength 3.
    assert len(_find_sym_breaking_tupls(sut, SatForbiddenTuplChecker(sut), 3)) == 8


# -- native reader -------------------------------------------------------------

def _write(tmp_path, text, name="m.orvane"):
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    return path


def test_orvane_declarations(tmp_path):
    text = ("c P1: 1,-1\n c P8: 2\n\nc\tP2 : 3, 4 ,+5\nc One: 6\n"
            "p cnf 6 1\nc late: 1\n1 0\n")
    sut = OrvaneParser().parse_file(_write(tmp_path, text))
    assert sut.params_names == ["P1", "P8", "P2", "One"]
    assert sut.params_domains == [2, 1, 3, 1]
    assert sut.xvars == [[1, -1], [2], [3, 4, 5], [6]]
    assert sut.params_values == {"P1": [1, -1], "P8": [2], "P2": [3, 4, 5], "One": [6]}
    assert sut.params_values["P1"] is sut.xvars[0]
    assert sut.constraints.clauses == [[1]]


# Every error is the reader's own (a ValueError), names the file and the
# line, and keeps the reader's message; a repetition is an AssertionError too.
@pytest.mark.parametrize("decl, line, reason", [
    ("c P1 1,-1\n", 1, "^'c P1 1,-1' is no parameter declaration"),
    ("c P1: 1,-1\nc\n", 2, "^'c' is no parameter declaration"),
    # The first line that is wrong is named.
    ("c\nnot a declaration\n", 1, "^'c' is no parameter declaration"),
    # A comment in either case, also behind blanks, declares; other text is
    # no declaration either.
    ("c P1: 1,-1\n  C P2 -2\n", 2, "^'c P2 -2' is no parameter declaration"),
    ("P1: 1,-1\n", 1, "^'P1: 1,-1' stands before the problem line but is no parameter "
                      "declaration"),
    # A declaration's "c" and its name are parted by a blank.
    ("cost: 1, -1\n", 1, "^'cost: 1, -1' stands before the problem line but is no "
                         "parameter declaration"),
    ("c P1: 1,-1\nColor: 2,-2\n", 2, "^'Color: 2,-2' stands before the problem line"),
    ("cP1: 1,-1\n", 1, "^'cP1: 1,-1' stands before the problem line"),
    ("c : 1,-1\n", 1, "^no parameter name in declaration ': 1,-1'$"),
    # Literals are ASCII digits with an optional sign.
    ("c P1: 1_0,-1\n", 1, "^'1_0' is no literal in parameter declaration 'P1: 1_0,-1'"),
    ("c P1: 1, ２\n", 1, "^'２' is no literal"),
    ("c P1: ١, -1\n", 1, "^'١' is no literal"),
    ("c P1: 1,-1\nc P2: 2,-3\n", 2,
     "^literal -3 of parameter 'P2' is beyond the 2 variables of the problem line$"),
    ("c P1: 1: -1\n", 1, "^more than one ':' in parameter declaration 'P1: 1: -1'"),
    ("c P1: 1,\n", 1, "^empty literal in parameter declaration 'P1: 1,'"),
    ("c P1: 1, x\n", 1, "^'x' is no literal in parameter declaration 'P1: 1, x'"),
    ("c P1: 2,-2\nc P2: 0, 1\n", 2, "^Literal 0 in parameter declaration 'P2: 0, 1'$"),
    ("c P1: 1,+1\n", 1, "^Repeated values in P1: 1,\\+1$"),
    ("c P1: 1,-1\nc P1: 2,-2\n", 2, "^Parameter P1 is repeated$"),
])
def test_orvane_errors(tmp_path, decl, line, reason):
    path = _write(tmp_path, decl + "p cnf 2 1\n1 2 0\n")
    with pytest.raises(OrvaneParseError) as err:
        OrvaneParser().parse_file(str(path))
    assert (err.value.fname, err.value.lineno) == (str(path), line)
    assert re.search(reason, err.value.reason)
    assert str(err.value) == f"'{path}', line {line}: {err.value.reason}"
    assert isinstance(err.value, AssertionError) == ("Repeated" in reason or "repeated" in reason)


def test_orvane_repeats_are_refused_under_python_O(tmp_path):
    path = _write(tmp_path, "c P1: 1,+1\np cnf 1 0\n")
    code = ("import sys\nfrom orvane.sut import OrvaneParser\n"
            "try:\n    OrvaneParser().parse_file(sys.argv[1])\n"
            "except AssertionError as err:\n    print(err)\n")
    res = subprocess.run([sys.executable, "-O", "-c", code, str(path)], capture_output=True,
                         text=True, timeout=120)
    assert (res.returncode, res.stdout) == (0, f"'{path}', line 1: Repeated values in P1: 1,+1\n")


def test_orvane_gzip_file_reads_like_plain(tmp_path):
    text = "c P1: 1,-1\nc P2: 2, 3, 4\np cnf 4 2\n1 -2 0\n3 4 0\n"
    packed = tmp_path / "m.orvane.gz"
    packed.write_bytes(gzip.compress(text.encode()))
    _same_sut(OrvaneParser().parse_file(packed),
              OrvaneParser().parse_file(_write(tmp_path, text)))


def test_orvane_relative_path_object(tmp_path, monkeypatch):
    _write(tmp_path, "c P1: 1,-1\np cnf 1 0\n")
    monkeypatch.chdir(tmp_path)
    assert OrvaneParser().parse_file(Path("m.orvane")).xvars == [[1, -1]]


# -- hostile models: read as written, or refused at their line ---------------
# An accepted model gets a suite that a check of this file's own holds
# against the constraints as the model writes them: every test keeps them,
# and every pair of values that they allow is covered. A reader that binds a
# literal to another parameter or value, or drops a declaration, fails it.

def _check_suite(sut, names, values, allowed):
    """`allowed`: the model's constraints on one test (a dict of parameter
    name -> value name), written by hand."""
    assert sut.params_names == names
    assert [sut.params_values[name] for name in names] == values
    tests = [{name: sut.params_values[name][v] for name, v in zip(names, test)}
             for test in IPOG(sut, 2, verbose=False).run()]
    assert all(allowed(test) for test in tests)
    everything = (dict(zip(names, row)) for row in itertools.product(*values))
    wanted = {pair for test in everything if allowed(test)
              for pair in itertools.combinations(test.items(), 2)}
    assert wanted <= {pair for test in tests for pair in itertools.combinations(test.items(), 2)}


XY = ["x", "y"]


@pytest.mark.parametrize("text, names, values, allowed", [
    # Inner blanks and tabs belong to the name; the literal's name is all of
    # its text ahead of the operator.
    ("[Parameter]\nmy param (enum): x, y\nparam (enum): x, y\n[Constraint]\nmy param == x\n",
     ["my param", "param"], [XY] * 2, lambda t: t["my param"] == "x"),
    ("[Parameter]\nmy\tparam (enum): x, y\nparam (enum): x, y\n[Constraint]\nmy\tparam == x\n",
     ["my\tparam", "param"], [XY] * 2, lambda t: t["my\tparam"] == "x"),
    # Quotes around a declared name are read over in a constraint as well.
    ('[Parameter]\n"my param" (enum): x, y\nparam (enum): x, y\n[Constraint]\n'
     'C1: "my param" == x\n', ['"my param"', "param"], [XY] * 2,
     lambda t: t['"my param"'] == "x"),
    # A colon in a name: the label is not everything up to the last colon.
    ("[Parameter]\na:b (enum): x, y\nb (enum): x, y\n[Constraint]\nC1: b == y || a:b == x\n",
     ["a:b", "b"], [XY] * 2, lambda t: t["b"] == "y" or t["a:b"] == "x"),
    ("[Parameter]\na:b (enum): x, y\nc (enum): x, y\n[Constraint]\nC1: a:b == x\n",
     ["a:b", "c"], [XY] * 2, lambda t: t["a:b"] == "x"),
    # Colons and parentheses in values.
    ("[Parameter]\nT (enum): 12:30, 13:00\nD (enum): mon, tue\n[Constraint]\n"
     "C1: T != 12:30 || D == mon\n", ["T", "D"], [["12:30", "13:00"], ["mon", "tue"]],
     lambda t: t["T"] != "12:30" or t["D"] == "mon"),
    ("[Parameter]\nRes (enum): HD (720p), Full HD (1080p)\nFps (enum): 30, 60\n[Constraint]\n"
     'C1: (Res != "Full HD (1080p)" || Fps == 30)\n',
     ["Res", "Fps"], [["HD (720p)", "Full HD (1080p)"], ["30", "60"]],
     lambda t: t["Res"] != "Full HD (1080p)" or t["Fps"] == "30"),
    # A byte-order mark ahead of the first section tag.
    ("\ufeff[System]\nName: m\n[Parameter]\nA (enum): x, y\nB (enum): x, y\n[Constraint]\n"
     "A != x || B != x\n", ["A", "B"], [XY] * 2, lambda t: t["A"] != "x" or t["B"] != "x"),
    # A blank behind a tag after [Relation]: its constraints were lost.
    ("[System]\nName: s\n[Parameter]\nA (enum) : a1, a2\nB (enum) : b1, b2\n[Relation]\n"
     "[Constraint] \nA != a1 || B != b1\n", ["A", "B"], [["a1", "a2"], ["b1", "b2"]],
     lambda t: t["A"] != "a1" or t["B"] != "b1"),
    # Two models joined: the second one's mark and blanks around its tags.
    ("[System]\nName: a\n[Parameter]\nA (enum): x, y\n\ufeff [System]\t\r\nName: b\n"
     "[ Parameter ]\nB (enum): x, y\n[Relation]\nR1 : (A, B, 2)\n(A, B, 3)\n[Constraint]\n"
     "A != x || B != x\n", ["A", "B"], [XY] * 2, lambda t: t["A"] != "x" or t["B"] != "x"),
    # A value that begins with a quote runs to the closing one, commas and
    # all; a quote elsewhere is a character of the value.
    ('[Parameter]\nE (enum) : "x, y", z\nA (enum): x, y\n[Constraint]\nE != "x, y" || A == x\n',
     ["E", "A"], [['"x, y"', "z"], XY], lambda t: t["E"] != '"x, y"' or t["A"] == "x"),
    ('[Parameter]\nS (enum): 5", 6"\nA (enum): x, y\n[Constraint]\nS != 5" || A == x\n',
     ["S", "A"], [['5"', '6"'], XY], lambda t: t["S"] != '5"' or t["A"] == "x"),
    # A colon in a quoted value ends no name.
    ('[Parameter]\nA (enum) : "(t): u", w\nB (enum): x, y\n[Constraint]\n'
     'A != "(t): u" || B == x\n', ["A", "B"], [['"(t): u"', "w"], XY],
     lambda t: t["A"] != '"(t): u"' or t["B"] == "x"),
    # The type is the last balanced parenthesised text before the colon.
    ("[Parameter]\nA (x(y)) : p, q\nf(x) (enum): x, y\n[Constraint]\nA == p || f(x) == x\n",
     ["A", "f(x)"], [["p", "q"], XY], lambda t: t["A"] == "p" or t["f(x)"] == "x"),
    # The comment lines of the format's template, in every section, and
    # behind a tag.
    ("-- a model\n[System]\n-- specify system name\nName: m\n[Parameter]\n"
     "-- general syntax is parameter_name (type) : value1, value2, ...\nA (enum): x, y\n"
     "  \ufeff-- B (enum): x, y\nB (enum): --x, --y\n[Relation]\n-- this section is optional\n"
     "[Constraint] -- this section is also optional\n--A == x\nA != x || B != --x\n",
     ["A", "B"], [XY, ["--x", "--y"]], lambda t: t["A"] != "x" or t["B"] != "--x"),
    # One dash begins no comment.
    ("[Parameter]\n-O (enum): on, off\n-g (enum): on, off\n[Constraint]\n-O == on || -g == off\n",
     ["-O", "-g"], [["on", "off"]] * 2, lambda t: t["-O"] == "on" or t["-g"] == "off"),
    # A name or value spelt exactly binds to that one alone, parentheses
    # around the literal aside.
    ("[Parameter]\nf(x) (enum): p, q\nfx (enum): r, s\n[Constraint]\n(fx == r || f(x) == q)\n",
     ["f(x)", "fx"], [["p", "q"], ["r", "s"]], lambda t: t["fx"] == "r" or t["f(x)"] == "q"),
    ("[Parameter]\nf(x) (enum): r, s\nfx (enum): r, s\n[Constraint]\n(fx == r || f(x) == s)\n",
     ["f(x)", "fx"], [["r", "s"]] * 2, lambda t: t["fx"] == "r" or t["f(x)"] == "s"),
    ('[Parameter]\n"A" (enum): z, w\nA (enum): x, y\n[Constraint]\nA == y || "A" == z\n',
     ['"A"', "A"], [["z", "w"], XY], lambda t: t["A"] == "y" or t['"A"'] == "z"),
    ('[Parameter]\n"P" (enum): x, y\nP (enum): x, y\n[Constraint]\n"P" == x\n',
     ['"P"', "P"], [XY] * 2, lambda t: t['"P"'] == "x"),
    ("[Parameter]\nf(a) (enum): x, y\nfa (enum): x, y\n[Constraint]\nfa != y\n",
     ["f(a)", "fa"], [XY] * 2, lambda t: t["fa"] != "y"),
    ("[Parameter]\nP (enum): (x), x\nQ (enum): x, y\n[Constraint]\n((P == (x)) || Q == x)\n"
     "P == x || Q == y\n", ["P", "Q"], [["(x)", "x"], XY],
     lambda t: (t["P"] == "(x)" or t["Q"] == "x") and (t["P"] == "x" or t["Q"] == "y")),
    # More than a few names spelt alike, and one of them declared after a
    # constraint on another.
    ("[Parameter]\n" + "".join(f'"{"(" * i}a (enum): x, y\n' for i in range(1, 10))
     + '[Constraint]\n"(a == x\n[Parameter]\na (enum): p, q\n[Constraint]\na == p\n',
     [f'"{"(" * i}a' for i in range(1, 10)] + ["a"], [XY] * 9 + [["p", "q"]],
     lambda t: t['"(a'] == "x" and t["a"] == "p"),
    # A ")" behind a value closes the literal's "(" only where one is open:
    # else it belongs to the value as written.
    ("[Parameter]\nA (enum): t1), t1\nB (enum): p, q\n[Constraint]\nA == t1) || B == p\n"
     "A == t1 || B == q\n", ["A", "B"], [["t1)", "t1"], ["p", "q"]],
     lambda t: (t["A"] == "t1)" or t["B"] == "p") and (t["A"] == "t1" or t["B"] == "q")),
    ("[Parameter]\nSmiley (enum) : :), :\nB (enum): p, q\n[Constraint]\nSmiley != :) || B == p\n",
     ["Smiley", "B"], [[":)", ":"], ["p", "q"]], lambda t: t["Smiley"] != ":)" or t["B"] == "p"),
    ("[Parameter]\nP (enum): x), x\nQ (enum): x, y\n[Constraint]\n(P == x)) || Q == y\n",
     ["P", "Q"], [["x)", "x"], XY], lambda t: t["P"] == "x)" or t["Q"] == "y"),
])
def test_acts_hostile_models_read_as_written(tmp_path, text, names, values, allowed):
    path = tmp_path / "m.acts"
    path.write_bytes(text.encode())
    _check_suite(ActsParser().parse_file(path), names, values, allowed)


@pytest.mark.parametrize("text, line, reason", [
    # Literals and labels that can be read two ways: no name (or value) is
    # spelt exactly, and two are once quotes and parentheses are read over.
    ('[Parameter]\n"P" (enum): x, y\n(P) (enum): x, y\n[Constraint]\nP == x\n', 5,
     "Ambiguous literal 'P == x' in constraint 'P == x': it may mean '\"P\" == x' or "
     "'(P) == x'"),
    ("[Parameter]\nf(a) (enum): x, y\n(fa) (enum): x, y\n[Constraint]\nfa != y\n", 5,
     "Ambiguous literal 'fa != y'"),
    # ... also where only one of the names has the value.
    ("[Parameter]\nf(a) (enum): 1, 2\n(fa) (enum): 3, 4\n[Constraint]\nfa == 1\n", 5,
     "Ambiguous literal 'fa == 1' in constraint 'fa == 1': it may be on parameter 'f(a)' or "
     "'(fa)'"),
    ("[Parameter]\nf(x) (enum): p, q\nfx (enum): r, s\n[Constraint]\nfx != s || (fx) == s\n",
     5, "Ambiguous literal 'fx == s' in constraint 'fx != s || fx == s': it may be on parameter "
     "'f(x)' or 'fx'"),
    # Both values read as written once a ")" may close the literal's "(".
    ("[Parameter]\nA (enum): t1), t1\n[Constraint]\n(A == t1)\n", 4,
     "Ambiguous literal 'A == t1' in constraint 'A == t1': it may mean 'A == t1)' or "
     "'A == t1'"),
    ('[Parameter]\nP (enum): (x), "x"\n[Constraint]\nP == x\n', 4,
     "Ambiguous literal 'P == x' in constraint 'P == x': it may mean 'P == (x)' or "
     "'P == \"x\"'"),
    # The name spelt exactly binds, and its parameter lacks the value.
    ("[Parameter]\nf(x) (enum): p, q\nfx (enum): r, s\n[Constraint]\nfx == p\n", 5,
     "Value 'p' of parameter 'fx' not declared: 'fx == p'"),
    ('[Parameter]\n"A" (enum): z, w\nA (enum): x, y\n[Constraint]\nA == z\n', 5,
     "Value 'z' of parameter 'A' not declared: 'A == z'"),
    ("[Parameter]\na:b (enum): x, y\nb (enum): x, y\n[Constraint]\nC1: a:b == x\n", 5,
     "Ambiguous constraint 'C1: a:b == x': its first literal may be on parameter 'a:b' or 'b'"),
    # A label needs its colon: no part of a literal is read over.
    ("[Parameter]\nP (enum): x, y\n[Constraint]\nC1 P == x\n", 4,
     "Parameter 'C1 P' not declared: 'C1 P == x'"),
    # "||" joins literals: no name holds it.
    ("[Parameter]\nA (enum): x||y, z\n", 2, "'x||y' holds '||'"),
    # Two texts that may be the type: the name could end at either (a
    # colon in a quoted value is none).
    ("[Parameter]\nA (t): B (u): c\n", 2, "Ambiguous parameter line 'A (t): B (u): c'"),
    ("[Parameter]\nA (enum) : (t): u, w\n", 2, "Ambiguous parameter line"),
    ("[Parameter]\nA (enum) : f(g(x)): u, w\n", 2, "Ambiguous parameter line"),
    # The colon after the type forgotten: the one behind a '(type)' stands
    # inside quotes, and no name ends there.
    ('[Parameter]\nB (enum) "(t): u", w\n', 2, "Wrong parameter format: B (enum) \"(t): u\", w "
     "(the colon behind '(t)' stands inside quotes; is the colon after the type missing?)"),
    ('[Parameter]\nMode : "fast (1): on", off\n', 2,
     "Wrong parameter format: Mode : \"fast (1): on\", off"),
])
def test_acts_hostile_models_refused_at_their_line(tmp_path, text, line, reason):
    path = tmp_path / "m.acts"
    path.write_bytes(text.encode())
    with pytest.raises(ActsParseError) as err:
        ActsParser().parse_file(path)
    assert str(err.value).startswith(f"'{path}', line {line}: {reason}")


# A tag line is a tag in every section, whatever blanks, marks and comment
# stand around it; what else a section holds is read, read over, or refused.
ACTS_BASE = ("[System]\nName: m\n[Parameter]\nA (enum): x, y\nB (enum): x, y\n[Relation]\n"
             "R1 : (A, B, 2)\n[Constraint]\nA != x || B != x\n")
SECTIONS = ["System", "Parameter", "Relation", "Constraint"]


@pytest.mark.parametrize("section", SECTIONS)
@pytest.mark.parametrize("tag", ["[Constraint] ", " [Constraint]", "\t[Constraint]\t",
                                 "\ufeff[Constraint]", "\ufeff [ Constraint ] \r",
                                 "[Constraint] -- note", "[ Constraint ]--[x] y"])
def test_acts_tags_with_blanks_and_marks_in_every_section(tmp_path, section, tag):
    path = tmp_path / "m.acts"
    path.write_bytes((ACTS_BASE + f"[{section}]\n{tag}\nA != y || B != y\n").encode())
    _check_suite(ActsParser().parse_file(path), ["A", "B"], [XY] * 2,
                 lambda t: t["A"] != t["B"])


@pytest.mark.parametrize("section, line, reason", [
    # More text behind a tag than a comment.
    *[(section, "\ufeff[Constraint]A != y", "'[Constraint]A != y': text after the section "
                                              "tag '[Constraint]'") for section in SECTIONS],
    *[(section, "[Constraint] - note", "'[Constraint] - note': text after the section "
                                        "tag '[Constraint]'") for section in SECTIONS],
    # Comments, and what [System] and [Relation] read over.
    *[(section, line, None) for section in SECTIONS
      for line in ("-- note", " \ufeff--", "-- C (enum): x, y", "--A == x")],
    ("System", "Name: Webshop (v2): checkout", None),
    ("System", "Name: f(x): y == z", "'Name: f(x): y == z' under [System] is a constraint"),
    ("System", "Name:", None),
    ("System", "a:b (enum): x, y", None),  # the entry 'a'
    ("Relation", "R2 : (A, B)", None),
    ("Relation", "(A, B)", None),
    ("Relation", "R2 : (A, B==x, 2)", None),
    ("System", " [Sytem] ", "Unknown section tag '[Sytem]'"),
    ("System", "Webshop", None),
    ("System", ": webshop", None),
    ("Relation", "R2 : A, B, 2", None),
    # Lines under a section that they do not belong to.
    ("System", "C (enum): x, y", "'C (enum): x, y' under [System] is a parameter declaration"),
    ("System", "Version (major): 2", "'Version (major): 2' under [System] is a parameter "
                                     "declaration"),
    ("Relation", "C (enum): x, y", "'C (enum): x, y' under [Relation] is a parameter "
                                   "declaration"),
    ("Relation", "A (x(y)) : (p, q)", "'A (x(y)) : (p, q)' under [Relation] is a parameter "
                                      "declaration"),
    ("System", "C1: A != y || B != y", "'C1: A != y || B != y' under [System] is a constraint"),
    ("Relation", "C1: (A != y || B != y)", "'C1: (A != y || B != y)' under [Relation] is a "
                                          "constraint"),
    ("Parameter", 'E (enum): "x, y', "value '\"x, y' opens a quote that no quote closes"),
])
def test_acts_lines_under_each_section(tmp_path, section, line, reason):
    """A line is read over (``reason`` None: the model reads as without it)
    or refused at its line."""
    path = tmp_path / "m.acts"
    path.write_bytes((ACTS_BASE + f"[{section}]\n{line}\n").encode())
    if reason is None:
        _check_suite(ActsParser().parse_file(path), ["A", "B"], [XY] * 2,
                     lambda t: t["A"] != "x" or t["B"] != "x")
        return
    with pytest.raises(ActsParseError) as err:
        ActsParser().parse_file(path)
    assert str(err.value).startswith(f"'{path}', line 11: {reason}")


# One model, written in the ways a declaration can stand, its formula ended
# by the end of the file or by a '%' line (as SATLIB files end); the
# constraint forbids P1 = 1 with P2 = 2.
@pytest.mark.parametrize("tail", ["", "%\n0\n", "%\n\n0\n\n"])
@pytest.mark.parametrize("head", [
    "c P1: 1,-1\nc P2: 2,-2\n",
    "  c P1: 1,-1\n\tc P2: 2,-2\n",
    "C P1: 1,-1\nc P2: 2,-2\n",
    "\ufeffc P1: 1,-1\nc P2: 2,-2\n",
    "c P1: 1,-1\r\nc P2: 2,-2\r\n",
    "c\tP1 :+1 , -1\rC  P2:02,-2\r",
])
def test_orvane_declarations_read_as_written(tmp_path, head, tail):
    path = tmp_path / "m.orvane"
    path.write_bytes((head + "p cnf 2 1\n-1 -2 0\n" + tail).encode())
    _check_suite(OrvaneParser().parse_file(path), ["P1", "P2"], [[1, -1], [2, -2]],
                 lambda t: t["P1"] != 1 or t["P2"] != 2)


# A clause after the '%' that ends the formula is refused, never dropped;
# UTF-16 and UTF-32 text is said to be no UTF-8.
@pytest.mark.parametrize("data, line, reason", [
    (b"c A: 1, -1\nc B: 2, -2\np cnf 2 1\n1 2 0\n%\n-1 -2 0\n", 6,
     "clause after the '%' of line 5, which ends the formula"),
    ("c A: 1, -1\np cnf 1 1\n-1 0\n".encode("utf-16-le"), 1, "not UTF-8 text (NUL bytes"),
    ("c A: 1, -1\np cnf 1 1\n-1 0\n".encode("utf-16"), 1, "not UTF-8 text (NUL bytes"),
])
def test_orvane_formula_errors(tmp_path, data, line, reason):
    path = tmp_path / "m.orvane"
    path.write_bytes(data)
    with pytest.raises(ValueError) as err:
        OrvaneParser().parse_file(path)
    assert str(err.value).startswith(f"'{path}', line {line}: {reason}")


# -- random text against both readers ----------------------------------------
# Texts are valid models with random lines put in or swapped: the readers
# either raise one of their documented errors or return a SUT that reads
# back the same through its writer.

ACTS_NAMES = st.text(alphabet="Pab12_", min_size=1, max_size=3)
ACTS_VALUES = st.text(alphabet="ab12_.-", min_size=1, max_size=3)
ACTS_LINES = st.one_of(
    st.sampled_from(["[System]", "[Parameter]", "[Relation]", "[Constraint]", "",
                     "P1 (enum): 0,1", "P2 (int): a, b ,c", "C1: P1 != 0 || P2 == b"]),
    st.text(alphabet=' \t()[]:,|&=!>"P12abc-\r', max_size=40),
    st.text(max_size=40))
ORVANE_LINES = st.one_of(
    st.sampled_from(["c P1: 1,-1", "c P2: 2, -2, 3", "c", "C x", ""]),
    st.builds(lambda s: "c" + s, st.text(alphabet=" \t:,+-0123456789Pab", max_size=30)),
    st.text(max_size=30))
ORVANE_BODY = st.sampled_from(["p cnf 3 2\n1 -2 0\n3 0\n", "p cnf 3 0\n", ""])


@st.composite
def acts_model(draw):
    """The lines of a valid ACTS model: parameters of one to four values and
    constraints of one to three literals."""
    names = draw(st.lists(ACTS_NAMES, min_size=1, max_size=5, unique=True))
    values = {name: draw(st.lists(ACTS_VALUES, min_size=1, max_size=4, unique=True))
              for name in names}
    lines = ["[System]", "Name: " + draw(ACTS_NAMES), "[Parameter]"]
    lines += [f"{name} ({draw(st.sampled_from(['enum', 'int', 'bool']))}) : "
              + ",".join(values[name]) for name in names]
    lines.append("[Constraint]")
    for i in range(draw(st.integers(0, 4))):
        lits = [f"{name} {draw(st.sampled_from(['==', '!=']))} \"{draw(st.sampled_from(values[name]))}\""
                for name in draw(st.lists(st.sampled_from(names), min_size=1, max_size=3))]
        lines.append(f"C{i}: (" + " || ".join(lits) + ")")
    return lines


@st.composite
def native_model(draw):
    """The lines of a valid native model: declarations of distinct literals
    over variables 1..6, then the formula."""
    names = draw(st.lists(st.text(alphabet="Pab12_", min_size=1, max_size=3),
                          min_size=1, max_size=4, unique=True))
    lits = st.integers(1, 6).flatmap(lambda v: st.sampled_from([v, -v]))
    head = [f"c {name}: " + ", ".join(map(str, draw(st.lists(lits, min_size=1, max_size=4,
                                                              unique=True))))
            for name in names]
    clauses = draw(st.lists(st.lists(lits, min_size=1, max_size=3), max_size=4))
    body = [f"p cnf 6 {len(clauses)}"] + [" ".join(map(str, c)) + " 0" for c in clauses]
    return head, body


def _perturbed(draw, lines, extra, most=3):
    """`lines` with up to `most` lines put in or replaced by draws of `extra`."""
    lines = list(lines)
    for _ in range(draw(st.integers(0, most))):
        i = draw(st.integers(0, len(lines)))
        line = draw(extra)
        if i < len(lines) and draw(st.booleans()):
            lines[i] = line
        else:
            lines.insert(i, line)
    return lines


def _same_sut(a, b):
    assert (a.params_names, a.params_domains, a.params_values) == \
        (b.params_names, b.params_domains, b.params_values)
    assert a.constraints.clauses == b.constraints.clauses
    assert getattr(a, "xvars", None) == getattr(b, "xvars", None)
    assert a.n_xvars() == b.n_xvars()


@given(data=st.data(), newline=st.sampled_from(["\n", "\r\n"]))
def test_acts_reader_on_random_text(data, newline):
    lines = _perturbed(data.draw, data.draw(acts_model()), ACTS_LINES)
    try:
        sut = ActsParser().parse_file(io.StringIO(newline.join(lines)))
    except ActsParseError:
        return
    assert sut.params_domains == [len(sut.params_values[n]) for n in sut.params_names]
    out = io.StringIO()
    sut.to_acts_format(out)
    _same_sut(sut, ActsParser().parse_file(io.StringIO(out.getvalue())))


def _write_native(sut, path):
    """The SUT in the native format, written the way the generators write it."""
    formula = CNF()
    formula.set_minimum_vars(sut.constraints.max_var())
    formula.add_clauses(sut.constraints.clauses)
    # A file without declarations gives a SUT of no parameters (and no xvars).
    for name, lits in zip(sut.params_names, getattr(sut, "xvars", [])):
        formula.add_comment(f"{name}: " + ", ".join(map(str, lits)))
    formula.write_dimacs_file(path)


@given(data=st.data())
def test_orvane_reader_on_random_text(data):
    head, body = data.draw(native_model())
    head = _perturbed(data.draw, head, ORVANE_LINES)
    body = _perturbed(data.draw, body, st.one_of(ORVANE_BODY, st.text(max_size=40)), most=1)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "r.orvane")
        with open(path, "w") as fh:
            fh.write("\n".join(head + body))
        try:
            sut = OrvaneParser().parse_file(path)
        except (AssertionError, ValueError):  # the formula loader's errors are ValueErrors
            return
        assert all(0 not in sut.params_values[name] for name in sut.params_names)
        _write_native(sut, path)
        _same_sut(sut, OrvaneParser().parse_file(path))


# -- the same model, written again with noise that the readers read over ------
# Blanks around tags and tokens, blank lines, line ends of every kind,
# byte-order marks and ACTS comment lines change nothing; a comment where the
# native format has none is refused. The model read is the very one read
# from the plain text, or none: never another.

BLANKS = st.sampled_from(["", " ", "\t", "  ", " \t"])
# Comments that look like what each section holds.
ACTS_COMMENTS = st.one_of(
    ACTS_NAMES.map(lambda name: "-- " + name),
    st.sampled_from(["--", "-- general syntax is parameter_name (type) : value1, value2, ...",
                     "--[Constraint]", "-- P (enum): a, b", "--P == a || P != b",
                     "-- R1 : (P, 2)"]))
SOME_BLANK = st.sampled_from([" ", "\t", "  ", "\t "])
LINE_ENDS = st.sampled_from(["\n", "\r\n", "\r"])


@st.composite
def plain_acts_model(draw):
    """(names, {name: values}, clauses of (name, operator, value))."""
    names = draw(st.lists(ACTS_NAMES, min_size=1, max_size=4, unique=True))
    value = st.one_of(ACTS_VALUES, ACTS_VALUES.map(lambda v: f'"{v}, {v}"'))
    values = {name: draw(st.lists(value, min_size=1, max_size=4, unique=True)) for name in names}
    literal = st.sampled_from(names).flatmap(lambda name: st.tuples(
        st.just(name), st.sampled_from(["==", "!="]), st.sampled_from(values[name])))
    clauses = draw(st.lists(st.lists(literal, min_size=1, max_size=3), max_size=4))
    return names, values, clauses


def _acts_text(draw, model, noisy):
    """The model as ACTS text, plain or with noise."""
    names, values, clauses = model
    blank = (lambda: draw(BLANKS)) if noisy else (lambda: "")
    mark = (lambda: draw(st.sampled_from(["", "\ufeff"]))) if noisy else (lambda: "")
    lines = []

    def tag(name):
        behind = blank() + draw(ACTS_COMMENTS) if noisy and draw(st.booleans()) else ""
        lines.append(f"{mark()}{blank()}[{blank()}{name}{blank()}]{blank()}{behind}")

    def noise(section):
        for _ in range(draw(st.integers(0, 2)) if noisy else 0):
            kind = draw(st.sampled_from(["blank", "blank", "tag", "entry", "comment"]))
            if kind == "comment":
                lines.append(blank() + mark() + draw(ACTS_COMMENTS) + blank())
            elif kind == "tag":
                tag(section)  # the same section opened again
            elif kind == "entry" and section == "System":
                lines.append(f"{blank()}Version{blank()}:{blank()}2{blank()}")
            else:
                lines.append(blank())

    tag("System")
    lines.append(f"{blank()}Name{blank()}:{blank()}m{blank()}")
    noise("System")
    tag("Parameter")
    for name in names:
        lines.append(f"{blank()}{name}{blank()}({draw(st.sampled_from(['enum', 'int']))})"
                     f"{blank()}:" + ",".join(blank() + v + blank() for v in values[name]))
        noise("Parameter")
    tag("Relation")
    lines.append(f"R1{blank()}:{blank()}({', '.join(names)},{blank()}2{blank()})")
    noise("Relation")
    tag("Constraint")
    for i, clause in enumerate(clauses):
        label = f"C{i}{blank()}:{blank()}" if noisy and draw(st.booleans()) else ""
        lits = "||".join(blank() + name + blank() + op + blank() + value + blank()
                         for name, op, value in clause)
        if noisy and draw(st.booleans()):
            lits = f"({lits})"
        lines.append(blank() + label + lits + blank())
        noise("Constraint")
    return _joined(draw, lines, noisy)


def _joined(draw, lines, noisy):
    """The lines as one text, each with its line end (of any kind, with
    noise), and with noise maybe a byte-order mark ahead."""
    ends = [draw(LINE_ENDS) if noisy else "\n" for _ in lines]
    text = "".join(line + end for line, end in zip(lines, ends))
    return "\ufeff" + text if noisy and draw(st.booleans()) else text


def _same_model_or_refused(reader, suffix, texts):
    """Reads the plain text and the noisy one of ``texts`` ((text, must be
    refused) pairs) from files: the second gives the first one's model, or
    is refused where it must be."""
    with tempfile.TemporaryDirectory() as folder:
        suts = []
        for i, (text, refused) in enumerate(texts):
            path = os.path.join(folder, f"m{i}{suffix}")
            with open(path, "wb") as fh:
                fh.write(text.encode())
            if refused:
                with pytest.raises((ActsParseError, OrvaneParseError)):
                    reader().parse_file(path)
                return
            suts.append(reader().parse_file(path))
    _same_sut(*suts)


@given(data=st.data())
def test_acts_noise_reads_the_same_model(data):
    model = data.draw(plain_acts_model())
    _same_model_or_refused(ActsParser, ".acts", [(_acts_text(data.draw, model, noisy), False)
                                                 for noisy in (False, True)])


@st.composite
def plain_native_model(draw):
    """(names, literal lists, clauses) over the variables 1..6."""
    lits = st.integers(1, 6).flatmap(lambda v: st.sampled_from([v, -v]))
    names = draw(st.lists(ACTS_NAMES, min_size=1, max_size=4, unique=True))
    decls = [draw(st.lists(lits, min_size=1, max_size=4, unique=True)) for _ in names]
    clauses = draw(st.lists(st.lists(lits, min_size=1, max_size=3), max_size=4))
    return names, decls, clauses


def _native_text(draw, model, noisy):
    """The model in the native format, plain or with noise; and whether a
    comment, or a line that only looks like a declaration, went in before
    the problem line, where only declarations stand."""
    names, decls, clauses = model
    blank = (lambda: draw(BLANKS)) if noisy else (lambda: "")
    some_blank = (lambda: draw(SOME_BLANK)) if noisy else (lambda: " ")

    def number(lit):
        if not noisy:
            return str(lit)
        sign = "-" if lit < 0 else draw(st.sampled_from(["", "+"]))
        return sign + draw(st.sampled_from(["", "0", "00"])) + str(abs(lit))

    def blank_lines():
        return [blank() for _ in range(draw(st.integers(0, 1)) if noisy else 0)]

    lines = []
    for name, lits in zip(names, decls):
        marker = draw(st.sampled_from("cC")) if noisy else "c"
        lines += blank_lines()
        lines.append(f"{blank()}{marker}{some_blank()}{name}{blank()}:"
                     + ",".join(blank() + number(lit) + blank() for lit in lits))
    commented = noisy and draw(st.integers(0, 4)) == 0
    if commented:
        lines.insert(draw(st.integers(0, len(lines))),
                     blank() + draw(st.sampled_from(["c a note", "cost: 1, 2", "Color: 3"])))
    lines.append(f"{blank()}p{some_blank()}cnf{some_blank()}6{some_blank()}{len(clauses)}")
    for clause in clauses:
        lines += blank_lines()
        if noisy and draw(st.booleans()):
            lines.append(f"{blank()}c{draw(st.sampled_from(['', ' note', ' P: 1, 2']))}")
        tokens = [number(lit) for lit in clause] + ["0"]
        cut = draw(st.integers(0, len(tokens) - 1)) if noisy else 0
        for part in (tokens[:cut], tokens[cut:]):
            if part:
                lines.append(blank() + some_blank().join(part) + blank())
    if noisy:  # the end of a SATLIB formula
        lines += draw(st.sampled_from([[], ["%"], ["%", "0"], ["%", blank(), "0", blank()]]))
    return _joined(draw, lines, noisy), commented


@given(data=st.data())
def test_native_noise_reads_the_same_model_or_is_refused(data):
    model = data.draw(plain_native_model())
    _same_model_or_refused(OrvaneParser, ".orvane", [_native_text(data.draw, model, noisy)
                                                     for noisy in (False, True)])


# -- ACTS and PICT writers ----------------------------------------------------

def _example_sut():
    sut = SystemUnderTest([2, 3], ["p0", "size"], {"p0": ["0", "1"], "size": ["S", "M", "L"]})
    sut.set_constraints(ActsParser.sut_constraints2cnf(sut, [[(0, 1, True), (1, 2, False)]]))
    return sut


def _native_sut(tmp_path, text):
    return OrvaneParser().parse_file(_write(tmp_path, text))


def test_writers_on_example_sut(tmp_path):
    sut = _example_sut()
    out = io.StringIO()
    sut.to_acts_format(out)
    assert out.getvalue() == ('[System]\nName: DefaultName\n[Parameter]\np0 (enum) : 0,1\n'
                              'size (enum) : S,M,L\n[Relation]\nR1 : (p0, size, 2)\n'
                              '[Constraint]\nC1: (p0 == "1" || size != "L")\n')
    acts_file, pict_file = tmp_path / "m.acts", tmp_path / "m.pict"
    sut.to_acts_file(acts_file)
    assert acts_file.read_text() == out.getvalue()
    sut.to_pict_format(str(pict_file))
    assert pict_file.read_text() == "p0: 0,1\nsize: S,M,L\n[p0] = 1 or [size] <> L;\n"


def test_writers_replace_files_and_handle_empty_sut(tmp_path):
    acts_file, pict_file = _write(tmp_path, "old\n" * 5, "a"), _write(tmp_path, "old\n", "p")
    sut = SystemUnderTest([])
    sut.to_acts_file(acts_file)
    sut.to_pict_format(pict_file)
    assert acts_file.read_text() == ("[System]\nName: DefaultName\n[Parameter]\n[Relation]\n"
                                     "R1 : (, 2)\n[Constraint]\n")
    assert pict_file.read_text() == ""


def test_writers_read_literals_through_explicit_numbering(tmp_path):
    # a: two variables (3, 4); b: one variable, value 1 is its negation
    sut = SystemUnderTest([2, 2, 3], ["a", "b", "c"], {"a": [3, 4], "b": [1, -1], "c": [5, 6, 7]},
                          xvars=[[3, 4], [1, -1], [5, 6, 7]])
    cnf = CNF()
    for clause in ([-3, -1], [4, 1], [-6, 7]):
        cnf.add_clause(clause)
    sut.set_constraints(cnf)
    out = io.StringIO()
    sut.to_acts_format(out)
    assert out.getvalue().splitlines()[3:] == [
        "a (enum) : 3,4", "b (enum) : 1,-1", "c (enum) : 5,6,7", "[Relation]",
        "R1 : (a, b, c, 2)", "[Constraint]",
        'C1: (a != "3" || b == "-1")', 'C2: (a == "4" || b == "1")', 'C3: (c != "6" || c == "7")']
    pict = tmp_path / "m.pict"
    sut.to_pict_format(pict)
    assert pict.read_text().splitlines() == [
        "a: 3,4", "b: 1,-1", "c: 5,6,7",
        "[a] <> 3 or [b] = -1;", "[a] = 4 or [b] = 1;", "[c] <> 6 or [c] = 7;"]


@pytest.mark.parametrize("declarations, reason", [
    ("c A: 1, -1\nc B: -1, 1\n", "Parameters 'A' and 'B' share variable 1"),
    ("c A: 1, 2\nc B: 2, 3\n", "Parameters 'A' and 'B' share variable 2"),
    ("c A: 1, 2\nc B: -1, 3\n", "Parameters 'A' and 'B' share variable 1"),
    ("c A: 1, -1, 2\nc B: 3, -3\n", "Parameter 'A' gives one variable to two of its values"),
])
def test_writers_refuse_values_tied_by_a_variable(tmp_path, declarations, reason):
    """The ACTS and PICT forms would drop the tie and so allow more tests."""
    sut = _native_sut(tmp_path, declarations + "p cnf 3 0\n")
    out = io.StringIO()
    with pytest.raises(ValueError, match=reason):
        sut.to_acts_format(out)
    assert out.getvalue() == ""
    with pytest.raises(ValueError, match=reason):
        sut.to_pict_format(tmp_path / "m.pict")
    assert not (tmp_path / "m.pict").exists()


def _code_sut(values, clauses=()):
    """A SUT built in code: ``values`` maps each name to its value names,
    ``clauses`` are lists of (name, value, equal)."""
    names = list(values)
    sut = SystemUnderTest([len(vals) for vals in values.values()], names, values)
    sut.set_constraints(ActsParser.sut_constraints2cnf(sut, [
        [(names.index(n), values[n].index(v), eq) for n, v, eq in clause] for clause in clauses]))
    return sut


@pytest.mark.parametrize("model, reason", [
    # A comment line: a constraint on the parameter lost makes the text an
    # error, but a text that reads without it is refused all the same.
    ("c --x: 1, -1\nc B: 2, -2\np cnf 2 1\n1 2 0\n",
     "Parameter '--x' reads back from the ACTS format as a comment line"),
    ("c \ufeff--x: 1, -1\nc B: 2, -2\np cnf 2 1\n2 0\n",
     r"Parameter '\\ufeff--x' reads back from the ACTS format as a comment line"),
    ("c B: 2, -2\nc [Constraint] -- x: 1, -1\np cnf 2 1\n2 0\n",
     r"Parameter '\[Constraint\] -- x' reads back .* as a comment line or a section tag"),
    # The quoted value of a constraint binds to the value declared with quotes.
    (_code_sut({"P": ["x", '"x"'], "Q": ["a", "b"]}, [[("P", "x", True), ("Q", "a", True)]]),
     "Constraint C1 reads back from the ACTS format as another: parameter 'P' == value 'x' "
     "reads as parameter 'P' == value '\"x\"'"),
    (_code_sut({" A": ["a", "b"]}), "Parameter ' A' reads back from the ACTS format as 'A'"),
    (_code_sut({"A": ["a,c", "b"]}), "Value 'a,c' of parameter 'A' reads back .* as 'a';"),
    # Read from a stream that ends lines at line feeds only, the CR is a
    # blank at the end of the name.
    (_code_sut({"A\r": ["a", "b"]}), r"Parameter 'A\\r' reads back .* as 'A';"),
], ids=["comment-named", "mark-comment", "tag", "quoted-value", "blank-name", "comma-value",
        "cr-name"])
def test_acts_writer_refuses_a_text_read_back_as_another_model(tmp_path, model, reason):
    """Nothing is written: the stream stays empty, a file as it was and a
    new one is not made. PICT has none of those readings."""
    sut = _native_sut(tmp_path, model) if isinstance(model, str) else model
    out = io.StringIO()
    with pytest.raises(ValueError, match=reason):
        sut.to_acts_format(out)
    assert out.getvalue() == ""
    kept, absent = _write(tmp_path, "kept\n", "kept.acts"), tmp_path / "new.acts"
    for target in (kept, absent):
        with pytest.raises(ValueError, match=reason):
            sut.to_acts_file(target)
    assert kept.read_text() == "kept\n" and not absent.exists()
    sut.to_pict_format(tmp_path / "m.pict")


def test_acts_writer_writes_a_text_the_reader_refuses(tmp_path):
    """Refused on reading, it passes for no other model: written as it stands."""
    sut = _code_sut({"A||B": ["a", "b"]})
    sut.to_acts_file(tmp_path / "m.acts")
    assert "A||B (enum) : a,b\n" in (tmp_path / "m.acts").read_text()
    with pytest.raises(ActsParseError, match=re.escape("'A||B' holds '||'")):
        ActsParser().parse_file(tmp_path / "m.acts")


def test_acts_writer_keeps_names_of_one_dash(tmp_path):
    """'-O' and '-g' begin with no comment's '--': written, they read back."""
    sut = _native_sut(tmp_path, "c -O: 1, -1\nc -g: 2, -2\np cnf 2 1\n1 -2 0\n")
    out = io.StringIO()
    sut.to_acts_format(out)
    assert out.getvalue().splitlines()[3:5] == ["-O (enum) : 1,-1", "-g (enum) : 2,-2"]
    acts = ActsParser().parse_file(io.StringIO(out.getvalue()))
    assert acts.params_values == {"-O": ["1", "-1"], "-g": ["2", "-2"]}
    assert acts.constraints.clauses == [[1, -2]]


def test_writers_reject_auxiliary_literals(tmp_path):
    sut = _native_sut(tmp_path, "c P1: 1,-1\nc P2: 2,-2\nc P4: 4,-4\np cnf 4 2\n1 2 0\n-4 -3 2 0\n")
    out = io.StringIO()
    with pytest.raises(ValueError, match="literal -3 .*auxiliary variable 3"):
        sut.to_acts_format(out)
    assert out.getvalue() == ""
    target = _write(tmp_path, "kept\n", "t.pict")
    for write in (sut.to_acts_file, sut.to_pict_format):
        with pytest.raises(ValueError, match="auxiliary variable 3"):
            write(target)
        assert target.read_text() == "kept\n"


def test_default_numbering_reads_back_every_literal(tmp_path):
    # domains 1, 2, 3 take the variables 1, 2 and 3..5
    sut = SystemUnderTest([1, 2, 3])
    pict = tmp_path / "m.pict"
    cnf = CNF()
    cnf.add_clause([1, -1, 2, -2, 3, -3, 4, -4, 5, -5])
    sut.set_constraints(cnf)
    sut.to_pict_format(pict)
    assert pict.read_text().splitlines() == [
        "p0: 0", "p1: 0,1", "p2: 0,1,2",
        "[p0] = 0 or [p0] <> 0 or [p1] = 0 or [p1] = 1 or [p2] = 0 or [p2] <> 0"
        " or [p2] = 1 or [p2] <> 1 or [p2] = 2 or [p2] <> 2;"]
    for lit in (6, -6):
        cnf = CNF()
        cnf.add_clause([1, lit])
        sut.set_constraints(cnf)
        with pytest.raises(ValueError, match=f"literal {lit} "):
            sut.to_pict_format(pict)


NAME = st.text(alphabet="abcXYZ019_.-", min_size=1, max_size=6)


@st.composite
def acts_models(draw):
    n = draw(st.integers(1, 5))
    names = [f"P{i}" for i in range(n)]
    values = [draw(st.lists(NAME, min_size=1, max_size=4, unique=True)) for _ in range(n)]
    literal = st.integers(0, n - 1).flatmap(
        lambda p: st.tuples(st.just(p), st.integers(0, len(values[p]) - 1), st.booleans()))
    clauses = draw(st.lists(st.lists(literal, min_size=1, max_size=4), max_size=5))
    lines = ["[System]", "Name: random", "[Parameter]"]
    lines += [f"{name} (enum): " + ", ".join(vals) for name, vals in zip(names, values)]
    lines.append("[Constraint]")
    for i, clause in enumerate(clauses):
        lines.append(f"C{i}: " + " || ".join(
            f"{names[p]} {'==' if eq else '!='} {values[p][v]}" for p, v, eq in clause))
    return "\n".join(lines) + "\n"


@given(text=acts_models())
def test_acts_round_trip(text):
    first = ActsParser().parse_file(io.StringIO(text))
    out = io.StringIO()
    first.to_acts_format(out)
    second = ActsParser().parse_file(io.StringIO(out.getvalue()))
    assert second.params_domains == first.params_domains
    assert second.params_names == first.params_names
    assert second.params_values == first.params_values
    assert second.constraints.clauses == first.constraints.clauses


# Pieces of names and values that the ACTS reader reads as more than text. A
# gentle model draws those that stay within their line (quotes, parentheses,
# colons, operators, '--', blanks); a rough one also line breaks, byte-order
# marks, section tags, commas and '||'.
HOSTILE = ["a", "b", "1", '"', "(", ")", ":", "==", "!=", "||", "--", "\ufeff",
           "[Constraint]", " ", "\t", ",", "\r", "\n"]
GENTLE = ["a", "b", "1", '"', "(", ")", ":", "==", "!=", "--", " x", "\tx"]
# Ways to write one text that a constraint may read as another, and (rough
# models only) ways that the lines do.
SPELLINGS = ["{}", '"{}"', "({})", '("{}")']
ROUGH = SPELLINGS * 3 + ["{})", '"{}', " {}", "{}\t", "--{}", "\ufeff{}", "\ufeff --{}",
                         "[Constraint] -- {}", "{}\r"]


@st.composite
def hostile_names(draw, n, rough, plain, forbidden=""):
    """``n`` distinct names: plain ones (``plain`` and a number) and, in their
    place, one text in other spellings or other text, without the
    characters ``forbidden``."""
    pieces, wraps = (HOSTILE, ROUGH) if rough else (GENTLE, SPELLINGS)
    text = st.lists(st.sampled_from(pieces), min_size=1, max_size=3).map("".join)
    base = draw(st.one_of(st.sampled_from(["x", "a b", "1"]), text))
    wrapped = st.sampled_from(wraps).map(lambda wrap: wrap.format(base))
    names = ["".join(c for c in draw(st.sampled_from([st.just(f"{plain}{i}"), wrapped, wrapped,
                                                       text]).flatmap(lambda kind: kind))
                     if c not in forbidden)
             for i in range(n)]
    assume(all(names) and len(set(names)) == n)
    return names


@st.composite
def hostile_models(draw):
    """(native text or None, names, value names, clauses of (p, v, equal)):
    a SUT built in code, or a native model (names stripped, without colons
    and line breaks; integer values, a two-valued parameter maybe on one
    variable)."""
    native, rough = draw(st.booleans()), draw(st.booleans())
    n = draw(st.integers(1, 3))
    names = draw(hostile_names(n, rough, "P", ":\r\n" if native else ""))
    if native:
        names = [name.strip() for name in names]
        assume(all(names) and len(set(names)) == n)
        values, top = [], 0
        for _ in range(n):
            d = draw(st.integers(1, 3))
            if d == 2 and draw(st.booleans()):
                values.append([top + 1, -top - 1])
                top += 1
            else:
                values.append([draw(st.sampled_from([1, -1])) * (top + i) for i in range(1, d + 1)])
                top += d
    else:
        values = [draw(hostile_names(draw(st.integers(1, 3)), rough, "v")) for _ in range(n)]
    literal = st.integers(0, n - 1).flatmap(
        lambda p: st.tuples(st.just(p), st.integers(0, len(values[p]) - 1), st.booleans()))
    clauses = draw(st.lists(st.lists(literal, min_size=1, max_size=3), max_size=3))
    text = None
    if native:
        text = "".join(f"c {name}: " + ", ".join(map(str, lits)) + "\n"
                       for name, lits in zip(names, values))
        text += f"p cnf {top} {len(clauses)}\n" + "".join(
            " ".join(str(values[p][v] if eq else -values[p][v]) for p, v, eq in clause) + " 0\n"
            for clause in clauses)
    return text, names, values, clauses


def _allowed(sut, clause):
    """The tests (one value index per parameter) that ``clause``, a list of
    literals over test 0 of ``sut``, allows."""
    allowed = set()
    for test in itertools.product(*(range(d) for d in sut.params_domains)):
        true = {sut.x(0, p, v) if test[p] == v else -sut.x(0, p, v) for p, v in sut.iter_pvs()}
        if true.intersection(clause):
            allowed.add(test)
    return allowed


@given(model=hostile_models())
@example(model=(None, ["P", "Q"], [["x", '"x"'], ["a", "b"]], [[(0, 0, True), (1, 0, True)]]))
@example(model=("c \ufeff--x: 1, -1\nc B: 2, -2\np cnf 2 1\n2 0\n", ["\ufeff--x", "B"],
                [[1, -1], [2, -2]], [[(1, 0, True)]]))
def test_acts_writer_never_writes_another_model(model):
    """Each model reads back the same, from the file and from the written
    text, or the reader refuses the text, or the writer refuses the model
    with nothing written."""
    text, names, values, clauses = model
    with tempfile.TemporaryDirectory() as tmp:
        if text is None:
            sut = SystemUnderTest([len(vals) for vals in values], names, dict(zip(names, values)))
            sut.set_constraints(ActsParser.sut_constraints2cnf(sut, clauses))
        else:
            sut = OrvaneParser().parse_file(_write(Path(tmp), text))
        kept, absent = _write(Path(tmp), "kept\n", "kept.acts"), Path(tmp, "new.acts")
        out = io.StringIO()
        try:
            sut.to_acts_format(out)
        except ValueError:
            assert out.getvalue() == ""
            for target in (kept, absent):
                with pytest.raises(ValueError):
                    sut.to_acts_file(target)
            assert kept.read_text() == "kept\n" and not absent.exists()
            return
        sut.to_acts_file(absent)
        assert absent.read_bytes().decode("utf-8") == out.getvalue()
        for source in (absent, io.StringIO(out.getvalue())):
            try:
                back = ActsParser().parse_file(source)
            except ActsParseError:
                continue
            assert back.params_names == names
            assert [back.params_values[name] for name in names] == \
                [[str(val) for val in vals] for vals in values]
            wanted = ActsParser.sut_constraints2cnf(back, clauses).clauses
            assert [_allowed(back, clause) for clause in back.constraints.clauses] == \
                [_allowed(back, clause) for clause in wanted]


def test_native_sut_round_trips_through_acts(tmp_path):
    native = _native_sut(tmp_path, "c P1: 1,-1\nc P2: 2, -2\nc P3:  3,-3\np cnf 3 2\n1 2 3 0\n-1 -3 0\n")
    out = io.StringIO()
    native.to_acts_format(out)
    assert out.getvalue().splitlines()[-2:] == ['C1: (P1 == "1" || P2 == "2" || P3 == "3")',
                                                'C2: (P1 == "-1" || P3 == "-3")']
    acts = ActsParser().parse_file(io.StringIO(out.getvalue()))
    assert acts.params_values == {"P1": ["1", "-1"], "P2": ["2", "-2"], "P3": ["3", "-3"]}
    assert acts.constraints.clauses == [[1, 2, 3], [-1, -3]]


# -- printers and the CSV loader ----------------------------------------------

def _colour_sut():
    return SystemUnderTest([2, 3], ["color", "size"],
                           {"color": ["red", "green"], "size": ["S", "M", "L"]})


def test_printers_worked_example():
    sut, suite = _colour_sut(), [[0, 1], [1, None]]
    csv_out, listing, acts_out, raw_out = (io.StringIO() for _ in range(4))
    sut.print_test_suite(suite, prefix="", fh=csv_out)
    sut.print_test_suite(suite, fh=listing)
    sut.print_test_suite_acts(suite, acts_out)
    sut.print_test_suite_acts(suite, raw_out, translate=False)
    assert csv_out.getvalue() == "color,size\nred,M\ngreen,*\n"
    assert listing.getvalue() == "c T: color,size\nc T: red,M\nc T: green,*\n"
    block = "\n-------------------------------------\n\n"
    assert acts_out.getvalue() == ("------------Test Cases--------------\n\n"
                                   "Configuration #1:\n\n1 = color=red\n2 = size=M\n" + block
                                   + "Configuration #2:\n\n1 = color=green\n2 = size=*\n" + block)
    assert raw_out.getvalue().splitlines()[4:6] == ["1 = color=0", "2 = size=1"]
    assert raw_out.getvalue().splitlines()[11:13] == ["1 = color=1", "2 = size=*"]
    empty = io.StringIO()
    sut.print_test_suite_acts([], empty)
    assert empty.getvalue() == "------------Test Cases--------------\n\n"


def test_test_case_conversions():
    sut = _colour_sut()
    assert sut.convert_test_case([]) == ()
    assert sut.convert_test_case([None, -1]) == ("*", "*")
    assert sut.convert_test_case([None, -1], translate=False) == ("*", "*")
    assert sut.convert_test_case([1, 2], translate=False) == (1, 2)
    assert sut.test_case_to_indxs(["green", "*"]) == (1, None)
    assert sut.test_case_to_indxs([None, "L"]) == (None, 2)
    with pytest.raises(ValueError):
        sut.test_case_to_indxs(["blue", "S"])
    with pytest.raises(IndexError):
        sut.convert_test_case([0, 3])


def test_load_test_suites_joins_files_by_header(tmp_path):
    sut = _colour_sut()
    first = _write(tmp_path, "color,size\nred,M\ngreen,S\n", "1.csv")
    header_only = _write(tmp_path, "color,size\n", "2.csv")
    assert sut.load_test_suites([first]) == [[0, 1], [1, 0]]
    assert sut.load_test_suites(iter([first, header_only, str(first)])) == [[0, 1], [1, 0]] * 2
    # Each value goes to its parameter's place, whatever the column order.
    swapped = _write(tmp_path, "size,color\nL,green\nS,red\n", "3.csv")
    assert sut.load_test_suites([first, swapped]) == [[0, 1], [1, 0], [1, 2], [0, 0]]
    # Blank lines hold no test where the header has more than one column.
    blanks = _write(tmp_path, "color,size\nred,M\n\ngreen,S\n\n", "5.csv")
    assert sut.load_test_suites([blanks]) == [[0, 1], [1, 0]]


def _one_column_sut():
    return SystemUnderTest([2], ["a"], {"a": ["", "x"]})


def _two_lines_sut():
    """Parameter v has a value of three lines, the middle one blank."""
    return SystemUnderTest([2, 2], ["v", "w"], {"v": ["a\n\nb", "c"], "w": ["0", "1"]})


@pytest.mark.parametrize("sut, text, suite", [
    # One column: a blank line is the test whose value is named "".
    (_one_column_sut(), "a\nx\n\nx\n", [[1], [0], [1]]),
    # The test after a quoted value with line breaks starts past them.
    (_two_lines_sut(), 'v,w\n"a\n\nb",1\nc,0\n', [[0, 1], [1, 0]]),
    (_two_lines_sut(), 'w,v\n1,"a\n\nb"\n0,d\n', (5, "'d' is no value of parameter 'v'")),
    # A line of blanks is a blank line, mid-file or last.
    (_colour_sut(), "color,size\nred,M\n  \ngreen,S\n \t", [[0, 1], [1, 0]]),
    (_colour_sut(), "color,size\r\n\t\r\nred,M\r\n ", [[0, 1]]),
    # A byte-order mark ahead of the header is no part of its first name.
    (_two_lines_sut(), "\ufeffw,v\n1,c\n", [[1, 1]]),
    # '*' is a value left open, unless a value has that name.
    (_colour_sut(), "size,color\n*,red\n*,*\n", [[0, -1], [-1, -1]]),
    (SystemUnderTest([2, 2], ["a", "b"], {"a": ["*", "x"], "b": ["0", "1"]}), "a,b\n*,*\n",
     [[0, -1]]),
    # A value as long as a value may be (past the csv module's default bound).
    (SystemUnderTest([2], ["a"], {"a": ["y", "x" * 200_000]}), "a\n" + "x" * 200_000 + "\ny\n",
     [[1], [0]]),
])
def test_load_test_suites_reads_blank_lines_and_line_breaks_in_values(tmp_path, sut, text,
                                                                      suite):
    path = _write(tmp_path, text, "s.csv")
    if isinstance(suite, list):
        assert sut.load_test_suites([path]) == suite
    else:
        with pytest.raises(SuiteFileError) as err:
            sut.load_test_suites([path])
        assert (err.value.line, err.value.reason) == suite


@pytest.mark.parametrize("text, line, reason", [
    ("color,size\nred,M\nblue,S\n", 3, "'blue' is no value of parameter 'color'"),
    ("color,weight\nred,1\n", 1, "column 'weight' names no parameter of the SUT"),
    ("size\nL\n", 1, "no column for parameter 'color'"),
    ("color,size,color\nred,M,red\n", 1, "parameter 'color' has two columns"),
    ("c T: color,size\nred,M\n", 1, "column 'c T: color' names no parameter"),
    ("color,size\nred,M,L\n", 2, "3 fields where the header has 2"),
    # A short row reads as empty cells at its end: where one is no value,
    # the row is too short.
    ("color,size\nred,M\nred\n", 3, "1 field where the header has 2"),
    ("color,size\nred\nred,M\n", 2, "1 field where the header has 2"),
    ("color,size\nblue\n", 2, "'blue' is no value of parameter 'color'"),
    ("color,size\nred,\n", 2, "'' is no value of parameter 'size'"),
    ("", 1, "no header line (the file is empty)"),
    ("\ncolor,size\nred,M\n", 1, "no header line (the file is empty)"),
    ("\ufeff\ncolor,size\nred,M\n", 1, "no header line (the file is empty)"),
    # A quoted value that no quote closes runs to the end of the file.
    ('color,size\nred,M\ngreen,"S\n', 1,
     "not CSV text: Error tokenizing data. C error: EOF inside string starting at row 2"),
])
def test_load_test_suites_errors_name_the_file_and_line(tmp_path, text, line, reason):
    path = _write(tmp_path, text, "s.csv")
    with pytest.raises(SuiteFileError) as err:
        _colour_sut().load_test_suites([path])
    assert (err.value.fname, err.value.line) == (path, line)
    assert str(err.value).startswith(f"'{path}', line {line}: {reason}")


@pytest.mark.parametrize("end", ["\n", "\r\n", "\r"])
def test_load_test_suites_reads_every_line_end(tmp_path, end):
    """No row is lost to its line end: every test is read, and a bad one is
    refused at its own line."""
    sut = _colour_sut()
    sut.set_constraints(ActsParser.sut_constraints2cnf(sut, [[(0, 1, False), (1, 2, False)]]))
    path = tmp_path / "s.csv"
    rows = ["color,size", "red,M", "", "green,S", '"green",L']
    path.write_bytes(end.join(rows).encode())
    assert sut.load_test_suites([path]) == [[0, 1], [1, 0], [1, 2]]
    with pytest.raises(SuiteFileError, match=r"line 5: the constraints forbid this test$"):
        sut.load_test_suites([path], allowed_only=True)
    path.write_bytes(end.join(rows[:2] + ["red,*", ""]).encode())
    assert sut.load_test_suites([path]) == [[0, 1], [0, -1]]
    # A value name that holds a line break counts its lines.
    named = SystemUnderTest([2, 1], ["a", "b"], {"a": ["x", f"two{end}lines"], "b": ["y"]})
    path.write_bytes(end.join(["a,b", f'"two{end}lines",y', "z,y"]).encode())
    with pytest.raises(SuiteFileError, match=r"line 4: 'z' is no value of parameter 'a'"):
        named.load_test_suites([path])


@pytest.mark.parametrize("data, why", [
    (b"color,size\n\xff,M\n", "': not UTF-8 text$"),
    ("color,size\nred,M\n".encode("utf-16"), "line 1: not UTF-8 text" + re.escape(WIDE)),
    ("color,size\nred,M\n".encode("utf-16-le"), "line 1: not UTF-8 text" + re.escape(WIDE)),
    ("color,size\nred,M\n".encode("utf-32"), "line 1: not UTF-8 text" + re.escape(WIDE)),
], ids=["latin-1", "utf-16", "utf-16-le", "utf-32"])
def test_load_test_suites_refuses_text_that_is_not_utf8(tmp_path, data, why):
    path = tmp_path / "s.csv"
    path.write_bytes(data)
    with pytest.raises(SuiteFileError, match=why):
        _colour_sut().load_test_suites([path])


def test_load_test_suites_refuses_forbidden_tests_when_asked(tmp_path):
    sut = _colour_sut()
    sut.set_constraints(ActsParser.sut_constraints2cnf(sut, [[(0, 1, False), (1, 2, False)]]))
    path = _write(tmp_path, "size,color\nS,green\nL,green\n", "s.csv")
    assert sut.load_test_suites([path]) == [[1, 0], [1, 2]]
    with pytest.raises(SuiteFileError, match=r"line 3: the constraints forbid this test"):
        sut.load_test_suites([path], allowed_only=True)
    # A test with open values is refused when no value for them makes it
    # allowed: here size L is forbidden with every color.
    sut.set_constraints(ActsParser.sut_constraints2cnf(sut, [[(1, 2, False)]]))
    path = _write(tmp_path, "size,color\n*,green\nL,*\n", "t.csv")
    assert sut.load_test_suites([path]) == [[1, -1], [-1, 2]]
    with pytest.raises(SuiteFileError, match=r"line 3: the constraints forbid this test"):
        sut.load_test_suites([path], allowed_only=True)


def test_load_test_suites_default_names(tmp_path):
    # A SUT built without names reads its own printed suites back.
    sut = SystemUnderTest([2, 3])
    out = io.StringIO()
    sut.print_test_suite([[0, 2], [1, 0]], prefix="", fh=out)
    path = _write(tmp_path, out.getvalue(), "s.csv")
    assert sut.load_test_suites([path]) == [[0, 2], [1, 0]]
    with pytest.raises(ValueError):
        _colour_sut().load_test_suites([])


VALUE_NAME = st.one_of(
    st.sampled_from(["true", "false", "True", "007", "1.0", "NA", "N/A", "None", "nan", "NaN",
                     "", " ", "null", "-", '"q"', "#x", "1e3", "inf", "a,b", 'say "hi", bye',
                     "two\nlines", ' "', ",", "*"]),
    st.integers(-10**6, 10**6),
    st.text(st.characters(blacklist_categories=("Cs",)), max_size=5))


@st.composite
def named_suites(draw):
    n = draw(st.integers(1, 4))
    names = draw(st.lists(st.text(alphabet='abcP0_ ,"', min_size=1, max_size=4),
                          min_size=n, max_size=n, unique=True))
    values = {name: draw(st.lists(VALUE_NAME, min_size=1, max_size=4, unique_by=str))
              for name in names}
    sut = SystemUnderTest([len(values[name]) for name in names], names, values)
    # A value left open prints as '*', which reads back as open where no
    # value has that name.
    suite = draw(st.lists(st.tuples(*[st.integers(0 if "*" in values[name] else -1,
                                                  len(values[name]) - 1) for name in names])
                          .map(list), max_size=5))
    return sut, suite


# Every value named "": the test's line is "," and no blank line.
@example(model=(SystemUnderTest([1, 1], ["a", "b"], {"a": [""], "b": [""]}), [[0, 0], [0, 0]]))
@example(model=(_two_lines_sut(), [[0, 1], [1, 0], [0, 0]]))
@given(model=named_suites())
def test_csv_round_trip_keeps_value_names(model):
    sut, suite = model
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "suite.csv")
        with open(path, "w") as fh:
            sut.print_test_suite(suite, prefix="", fh=fh)
        assert sut.load_test_suites([path]) == suite
