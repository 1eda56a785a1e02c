"""The help of every subcommand and of gen_maxsat: every option explained,
a default shown only where there is one, the tuple syntax shown and valid."""
import argparse
import contextlib
import io
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

from orvane.cli import acts
from orvane.cli.__main__ import get_parser
from orvane.cli.vudev_its import parse_bound
from orvane.sut.gen import gen_maxsat

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEMO = ROOT / "examples" / "demo.acts"


def subcommand_parsers():
    """Every subcommand's parser, the unregistered ACTS one too."""
    parsers = dict(get_parser()._subparsers._group_actions[0].choices)
    extra = argparse.ArgumentParser(prog="orvane").add_subparsers()
    acts.setup_parser(extra)
    parsers.update(extra.choices)
    return parsers


def flat(text):
    """The help with every run of blanks and line ends as one blank: the
    wrapping follows the terminal's width."""
    return " ".join(text.split())


def gen_maxsat_help():
    out = io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.suppress(SystemExit):
        gen_maxsat.parse_args(["--help"])
    return out.getvalue()


class TestHelp(unittest.TestCase):

    def test_every_option_has_help_and_no_false_default(self):
        parsers = subcommand_parsers()
        self.assertIn("SUT-G", parsers)
        for name, parser in parsers.items():
            with self.subTest(subcommand=name):
                silent = [a.option_strings or a.dest for a in parser._actions
                          if not (a.help or "").strip()]
                self.assertEqual(silent, [])
                text = parser.format_help()
                for wrong in ("(default: None)", "(default: True)", "(default: False)"):
                    self.assertNotIn(wrong, text)
        vudev = flat(parsers["VUDEV-its"].format_help())
        self.assertIn("--no-complete-tests Do not complete the empty values for the tests in the "
                      "final test suite Input SUT:", vudev)
        self.assertIn("the refine procedure is triggered (default: 7500000)", vudev)
        self.assertIn("--ub UB Upper bound on the number of tests of the MCAC --seed",
                      flat(parsers["CALOT"].format_help()))

    def test_gen_maxsat_help(self):
        text = flat(gen_maxsat_help())
        self.assertTrue(text.startswith("usage: python -m orvane.sut.gen.gen_maxsat "), text)
        for line in ("--n-params N_PARAMS Number of parameters of the generated SUT (default: 30)",
                     "--out-file OUT_FILE Output SUT file",
                     "Timeout for the MaxSAT solver (default: 30s) --n-params"):
            self.assertIn(line, text)

    def test_tuple_example_in_help_parses_and_runs(self):
        text = flat(subcommand_parsers()["VUDEV-its"].format_help())
        match = re.search(r"for example --start-tupl '([^']+)' at -t (\d)", text)
        self.assertIsNotNone(match, text)
        example, strength = match.groups()
        self.assertEqual(parse_bound(example), frozenset({(0, 1), (3, 0)}))
        with tempfile.TemporaryDirectory() as tmp:
            res = subprocess.run(
                [sys.executable, "-m", "orvane.cli", "VUDEV-its", str(DEMO), "-t", strength,
                 "--start-tupl", example, "--no-complete-tests"],
                cwd=tmp, capture_output=True, text=True, timeout=120)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertIn("Test suite size: ", res.stdout)


if __name__ == "__main__":
    unittest.main()
