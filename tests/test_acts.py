"""The ACTS wrapper and its command-line module, run against a stand-in
launcher: the ACTS jar itself is not shipped with the package."""
import argparse
import contextlib
import io
import json
import pathlib
import stat
import sys
import tempfile
import unittest

from orvane.alg.ca import ACTSWrapper
from orvane.alg.ca.acts import parse_csv_output
from orvane.alg.ca.ipog import IPOG
from orvane.cli import acts as acts_cli
from orvane.sut import ActsParser

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEMO = ROOT / "examples" / "demo.acts"

# Prints the prepared output when called with exactly the expected argument
# vector; otherwise complains on standard error and fails.
LAUNCHER = """#!{python}
import json, sys
with open({spec!r}) as fh:
    spec = json.load(fh)
with open({spec!r} + ".argv", "w") as fh:
    json.dump(sys.argv[1:], fh)
if sys.argv[1:] != spec["argv"]:
    sys.stderr.write("unexpected arguments\\n")
    sys.exit(1)
sys.stderr.write(spec["stderr"])
with open(sys.argv[-1], "w") as out:
    out.write(spec["stdout"])
"""


def acts_output(header, rows):
    """Text in the layout ACTS writes with -Doutput=csv."""
    lines = ["# ACTS Test Suite Generation: Thu Dec 17 06:00:00 UTC 2026",
             "#  '*' represents don't care value ",
             "# Degree of interaction coverage: 2",
             "# Number of parameters: %d" % len(header),
             "# Maximum number of values per parameter: 4",
             "# Number of configurations: %d" % len(rows),
             ",".join(header)]
    return "\n".join(lines + [",".join(row) for row in rows]) + "\n"


class LauncherCase(unittest.TestCase):

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = pathlib.Path(tmp.name)
        self.spec = self.tmp / "spec.json"
        self.launcher = self.tmp / "java"
        self.launcher.write_text(LAUNCHER.format(python=sys.executable, spec=str(self.spec)))
        self.launcher.chmod(self.launcher.stat().st_mode | stat.S_IXUSR)

    def expect(self, argv, stdout, stderr=""):
        self.spec.write_text(json.dumps({"argv": argv, "stdout": stdout, "stderr": stderr}))

    def received(self):
        return json.loads((self.tmp / "spec.json.argv").read_text())


class TestACTSWrapper(LauncherCase):

    def test_command_line_and_rows(self):
        jar = str(self.tmp / "acts.jar")
        default = [f"-Ddoi=3", "-Dalgo=ipog", "-Dchandler=forbiddentuples", "-Doutput=csv",
                   "-cp", jar, ACTSWrapper.MAIN_CLASS, "model.acts", "/dev/stdout"]
        out = acts_output(["A", "B"], [["a 1", "x"], ["a2", "*"]])
        cases = [({}, default),
                 ({"java_args": ["-Xmx2g", "-ea"], "algo": "ipof", "chandler": "solver"},
                  ["-Xmx2g", "-ea", "-Ddoi=3", "-Dalgo=ipof", "-Dchandler=solver"] + default[3:])]
        for kwargs, argv in cases:
            with self.subTest(kwargs=kwargs):
                java_args = list(kwargs.get("java_args", []))
                wrapper = ACTSWrapper(jar, java_cmd=str(self.launcher), **kwargs)
                self.expect(argv, out)
                err = io.StringIO()
                with contextlib.redirect_stderr(err):
                    rows = wrapper.run("model.acts", 3)
                self.assertEqual(self.received(), argv)
                self.assertEqual(rows, [["a 1", "x"], ["a2", "*"]])
                self.assertEqual(err.getvalue(), "")
                self.assertEqual(wrapper.java_args, java_args)

    def test_stderr_is_echoed(self):
        wrapper = ACTSWrapper("acts.jar", java_cmd=str(self.launcher))
        self.expect(wrapper.command(2)[1:-2] + ["m.acts", "/dev/stdout"], "", "bad model\n")
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            self.assertEqual(wrapper.run("m.acts", 2), [])
        self.assertEqual(err.getvalue(), "bad model\n\n")

    def test_missing_launcher_raises(self):
        with self.assertRaises(FileNotFoundError):
            ACTSWrapper("acts.jar", java_cmd=str(self.tmp / "no-java")).run("m.acts", 2)

    def test_output_reading(self):
        cases = [
            # Rows after the last comment line, header dropped, blanks skipped.
            ("# a\nX,Y\n# b\n\n H1,H2 \n  1, 2 \n\n3,4\n", [["1", " 2"], ["3", "4"]]),
            # No comment line: every non-empty line, first one dropped.
            ("H1,H2\n1,2\n", [["1", "2"]]),
            ("# only comments\n", []),
            ("", []),
        ]
        for text, rows in cases:
            with self.subTest(text=text):
                self.assertEqual(parse_csv_output(text), rows)


class TestACTSCommand(LauncherCase):
    """`orvane.cli.acts` registered on a parser of the test's own."""

    def parse(self, *argv):
        parser = argparse.ArgumentParser(prog="orvane")
        sub_parsers = parser.add_subparsers(dest="command", required=True)
        acts_cli.setup_parser(sub_parsers)
        return parser.parse_args(["ACTS", *map(str, argv)])

    def run_main(self, args):
        out, err = io.StringIO(), io.StringIO()
        code = 0
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            try:
                args.run_command(args)
            except SystemExit as exc:
                code = exc.code
        return code, out.getvalue(), err.getvalue()

    def test_suite_from_acts_is_converted_and_validated(self):
        sut = ActsParser().parse_file(str(DEMO))
        suite = IPOG(sut, 2, verbose=False).run()
        rows = [list(sut.convert_test_case(tc)) for tc in suite]
        rows.append(["*"] + rows[0][1:])  # a don't-care value becomes an unset one
        self.expect(["-Ddoi=2", "-Dalgo=ipof", "-Dchandler=solver", "-Doutput=csv", "-cp",
                     "acts.jar", ACTSWrapper.MAIN_CLASS, str(DEMO), "/dev/stdout"],
                    acts_output(sut.params_names, rows))
        args = self.parse(DEMO, "--in-format", "acts", "--acts-path", "acts.jar",
                          "--java-cmd", self.launcher, "--algo", "ipof", "--chandler", "solver")
        code, out, err = self.run_main(args)
        self.assertEqual(code, 0, err)
        printed = [line[5:] for line in out.splitlines() if line.startswith("c T: ")]
        self.assertEqual(printed[0], ",".join(sut.params_names))
        self.assertEqual(printed[1:], [",".join(row) for row in rows])
        self.assertIn(f"Test suite size: {len(rows)}", out)
        self.assertIn("VALIDATION OK", out)

    def test_errors(self):
        sut = ActsParser().parse_file(str(DEMO))
        good = ["Linux", "Firefox", "Card", "EUR", "true", "empty", "standard"]
        argv = ["-Ddoi=2", "-Dalgo=ipog", "-Dchandler=forbiddentuples", "-Doutput=csv", "-cp",
                "acts.jar", ACTSWrapper.MAIN_CLASS, str(DEMO), "/dev/stdout"]
        cases = [
            ((), [good], "Only ACTS format is supported"),
            (("--in-format", "acts"), [good[:-1] + ["plane"]],
             "'plane', which is not a value of parameter 'Shipping'"),
            (("--in-format", "acts"), [good[:-1]], "a test of 6 values for 7 parameters"),
        ]
        for extra, rows, message in cases:
            with self.subTest(message=message):
                self.expect(argv, acts_output(sut.params_names, rows))
                args = self.parse(DEMO, "--acts-path", "acts.jar", "--java-cmd", self.launcher,
                                  *extra)
                code, out, err = self.run_main(args)
                self.assertEqual(code, 1)
                self.assertIn(message, err)
                self.assertEqual(out, "")

    def test_usage(self):
        for argv in ((DEMO,), (DEMO, "--acts-path", "a.jar", "--algo", "bogus"),
                     (DEMO, "--acts-path", "a.jar", "--chandler", "bogus")):
            with self.subTest(argv=argv), contextlib.redirect_stderr(io.StringIO()):
                with self.assertRaises(SystemExit) as ctx:
                    self.parse(*argv)
                self.assertEqual(ctx.exception.code, 2)
        args = self.parse(DEMO, "--acts-path", "a.jar")
        self.assertEqual((args.java_cmd, args.algo, args.chandler),
                         ("java", "ipog", "forbiddentuples"))
