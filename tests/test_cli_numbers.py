"""Numeric options of every command: a value is a number as written in ASCII,
and every count and time out of its range ends the command with one line
naming the option, before any work."""
import contextlib
import io
import pathlib
import subprocess
import sys
import tempfile
import threading

import pytest

from orvane.cli import numbers
from orvane.cli.__main__ import get_parser
from orvane.sut.gen import gen_maxsat

ROOT = pathlib.Path(__file__).resolve().parent.parent
MAX = 2 ** 63 - 1
TIME_MAX = int(threading.TIMEOUT_MAX)

# Every numeric option of every program, by kind: counts with their floor
# and ceiling, times (seconds: 0 up to what a timer can wait), seeds (any
# whole number).
COUNTS = {
    "IPOG": {"--strength": (1, MAX)},
    "VUDEV-its": {"--strength": (1, MAX), "--max-pool-size": (1, MAX),
                  "--max-window-size": (1, MAX), "--min-free-tests": (1, MAX),
                  "--parallel-num-pools": (1, MAX), "--max-parallel-jobs": (1, MAX)},
    "maxsat-its": {"--strength": (1, MAX)},
    "CALOT": {"--strength": (1, MAX), "--ub": (1, MAX)},
    "maxsat-mcac": {"--strength": (1, MAX), "--ub": (1, MAX)},
    "SUT-G": {"--n-params": (1, MAX), "--n-seeds": (1, 10 ** 7), "--inc-assumps": (1, MAX),
              "--dec-assumps": (1, MAX), "--max-tries": (1, MAX), "--min-confl": (0, MAX),
              "--max-confl": (0, MAX), "--n-jobs": (1, MAX)},
    "gen_maxsat": {"--n-params": (1, MAX)},
}
TIMES = {
    "IPOG": [],
    "VUDEV-its": ["--time-limit", "--maxsat-timeout", "--intermediate-maxsat-timeout"],
    "maxsat-its": ["--maxsat-timeout", "--intermediate-maxsat-timeout"],
    "CALOT": ["--timeout"],
    "maxsat-mcac": ["--timeout"],
    "SUT-G": ["--timeout"],
    "gen_maxsat": ["--msat-timeout"],
}
DECIMALS = {"VUDEV-its": {"--max-mem-GB"}}


def _parsers():
    """Program name -> its argument parser."""
    subparsers = next(a for a in get_parser()._actions if a.dest == "command")
    return {**subparsers.choices, "gen_maxsat": gen_maxsat.get_parser()}


def _numeric_options(parser, value_type):
    return {max(a.option_strings, key=len) for a in parser._actions if a.type is value_type}


def test_every_numeric_option_has_its_kind_and_the_shared_types():
    for program, parser in _parsers().items():
        assert not [a.dest for a in parser._actions if a.type in (int, float)], program
        assert _numeric_options(parser, numbers.integer) == \
            {*COUNTS[program], *TIMES[program], "--seed"}, program
        assert _numeric_options(parser, numbers.decimal) == DECIMALS.get(program, set())


@pytest.mark.parametrize("value_type, text, value", [
    *((numbers.integer, text, value) for text, value in [
        ("7", 7), ("+7", 7), ("-1", -1), ("007", 7), (str(2 ** 64), 2 ** 64),
        ("\u0661", None), ("\uff13", None), ("1_0", None), (" 1", None), ("1 ", None),
        ("1e3", None), ("0x10", None), ("1.0", None), ("", None), ("-", None)]),
    *((numbers.decimal, text, value) for text, value in [
        ("0.5", 0.5), (".5", 0.5), ("5.", 5.0), ("1e3", 1000.0), ("+2.5E-1", 0.25), ("7", 7.0),
        ("-1", -1.0), ("1e999", float("inf")),
        ("1_0", None), ("\u0660.5", None), ("\uff11.5", None), ("inf", None), ("nan", None),
        (" 1", None), ("1e", None), (".", None), ("0x1p3", None), ("", None)]),
])
def test_numbers_as_written(value_type, text, value):
    if value is None:
        with pytest.raises(ValueError):
            value_type(text)
    else:
        assert value_type(text) == value


@pytest.mark.parametrize("argv, line", [
    (("-m", "orvane.cli", "IPOG", "m.orvane", "-t", "\u0661"),
     "orvane IPOG: error: argument -t/--strength: invalid int value: '\u0661'"),
    (("-m", "orvane.cli", "SUT-G", "f.cnf", "--out", "o", "--max-confl", "1_0"),
     "orvane SUT-G: error: argument --max-confl: invalid int value: '1_0'"),
    (("-m", "orvane.cli", "VUDEV-its", "m.orvane", "--max-mem-GB", "\uff11"),
     "orvane VUDEV-its: error: argument --max-mem-GB: invalid float value: '\uff11'"),
    (("-m", "orvane.sut.gen.gen_maxsat", "i.wcnf", "--out-file", "o", "--n-params", "\uff13"),
     "python -m orvane.sut.gen.gen_maxsat: error: argument --n-params: invalid int value: "
     "'\uff13'"),
])
def test_a_digit_of_another_script_is_no_number(argv, line):
    """The argument parser's usage error, as for any text that is no number."""
    res = subprocess.run([sys.executable, *argv], cwd=ROOT, capture_output=True, text=True,
                         encoding="utf-8", timeout=120)
    assert res.returncode == 2
    assert res.stderr.splitlines()[-1] == line
    assert res.stdout == ""


def _cases():
    """(program, option, value, the error line's text after the option)."""
    for program, counts in COUNTS.items():
        for option, (floor, ceiling) in counts.items():
            yield program, option, floor - 1, f"must be at least {floor}, not {floor - 1}"
            yield program, option, ceiling + 1, f"must be at most {ceiling}, not {ceiling + 1}"
    yield "SUT-G", "--max-tries", 2 ** 64, f"must be at most {MAX}, not {2 ** 64}"
    for program, times in TIMES.items():
        for option in times:
            yield program, option, -1, "a time cannot be negative (-1)"
            yield program, option, TIME_MAX + 1, \
                f"a time cannot exceed {TIME_MAX} seconds ({TIME_MAX + 1})"


@pytest.fixture(scope="module")
def inputs():
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        (tmp / "m.orvane").write_text("c A: 1, -1\nc B: 2, -2\nc C: 3, -3\np cnf 3 0\n")
        (tmp / "f.cnf").write_text("p cnf 2 1\n1 2 0\n")
        (tmp / "i.wcnf").write_text("p wcnf 2 2 10\n10 1 2 0\n1 -1 0\n")
        yield {
            "gen_maxsat": [str(tmp / "i.wcnf"), "--out-file", str(tmp / "o.orvane")],
            "SUT-G": [str(tmp / "f.cnf"), "--out", str(tmp / "o.orvane")],
            "CALOT": [str(tmp / "m.orvane"), "--ub", "4"],
            "maxsat-mcac": [str(tmp / "m.orvane"), "--ub", "4"],
        }, str(tmp / "m.orvane"), tmp


@pytest.mark.parametrize("program, option, value, reason", list(_cases()))
def test_a_count_or_time_out_of_range_ends_with_one_line(inputs, program, option, value,
                                                          reason):
    argv, model, tmp = inputs
    args = [*argv.get(program, [model]), option, str(value)]
    err = io.StringIO()
    with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()) as out, \
            pytest.raises(SystemExit) as ended:
        if program == "gen_maxsat":
            gen_maxsat._checked_main(gen_maxsat.parse_args(args))
        else:
            parsed = get_parser().parse_args([program, *args])
            parsed.run_command(parsed)
    assert ended.value.code == 1
    assert err.getvalue() == f"orvane: error: argument {option}: {reason}\n"
    assert out.getvalue() == ""
    assert sorted(p.name for p in tmp.iterdir()) == ["f.cnf", "i.wcnf", "m.orvane"]
