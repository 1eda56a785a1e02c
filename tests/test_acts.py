"""The ACTS wrapper and its command-line module, run against a stand-in
launcher: the ACTS jar itself is not shipped with the package."""
import argparse
import contextlib
import io
import json
import os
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

# The argument that stands for the model file in an expected argument vector:
# ACTS is handed a private copy, whose name is not known beforehand.
MODEL = "<model>"

# Prints the prepared output when called with exactly the expected argument
# vector (the model copy's path in place of MODEL); otherwise complains on
# standard error and fails. It records its arguments and the model it read,
# and, as a careless tool might, appends to the model file.
LAUNCHER = """#!{python}
import json, sys
with open({spec!r}) as fh:
    spec = json.load(fh)
model = sys.argv[-2]
with open(model) as fh:
    text = fh.read()
with open({spec!r} + ".argv", "w") as fh:
    json.dump({{"argv": sys.argv[1:], "model": text}}, fh)
with open(model, "a") as fh:
    fh.write("garbage appended by the tool\\n")
if sys.argv[1:-2] + [{MODEL!r}, sys.argv[-1]] != spec["argv"]:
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
        self.launcher.write_text(LAUNCHER.format(python=sys.executable, spec=str(self.spec),
                                                 MODEL=MODEL))
        self.launcher.chmod(self.launcher.stat().st_mode | stat.S_IXUSR)
        self.model = self.tmp / "model.acts"
        self.model.write_text(DEMO.read_text())

    def expect(self, argv, stdout, stderr=""):
        self.spec.write_text(json.dumps({"argv": argv, "stdout": stdout, "stderr": stderr}))

    def received(self):
        """(the arguments, the model text) the launcher was called with."""
        got = json.loads((self.tmp / "spec.json.argv").read_text())
        return got["argv"], got["model"]

    def assert_private_copy(self):
        """ACTS read the model from a copy that is gone now, and its append
        left the user's file as it was."""
        argv, text = self.received()
        copy = pathlib.Path(argv[-2])
        self.assertNotEqual(copy.resolve(), self.model.resolve())
        self.assertFalse(os.path.lexists(copy))
        self.assertEqual(text, DEMO.read_text())
        self.assertEqual(self.model.read_text(), DEMO.read_text())


class TestACTSWrapper(LauncherCase):

    def test_command_line_and_rows(self):
        jar = str(self.tmp / "acts.jar")
        default = [f"-Ddoi=3", "-Dalgo=ipog", "-Dchandler=forbiddentuples", "-Doutput=csv",
                   "-cp", jar, ACTSWrapper.MAIN_CLASS, MODEL, "/dev/stdout"]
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
                    rows = wrapper.run(str(self.model), 3)
                self.assertEqual(rows, [["a 1", "x"], ["a2", "*"]])
                self.assertEqual(err.getvalue(), "")
                self.assertEqual(wrapper.java_args, java_args)
                self.assert_private_copy()

    def test_stderr_is_echoed(self):
        wrapper = ACTSWrapper("acts.jar", java_cmd=str(self.launcher))
        self.expect(wrapper.command(2)[1:-2] + [MODEL, "/dev/stdout"], "", "bad model\n")
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            self.assertEqual(wrapper.run(self.model, 2), [])
        self.assertEqual(err.getvalue(), "bad model\n\n")

    def test_missing_launcher_or_model_raises(self):
        for java, model in ((self.tmp / "no-java", self.model),
                            (self.launcher, self.tmp / "no-model.acts")):
            with self.subTest(java=java, model=model):
                with self.assertRaises(FileNotFoundError):
                    ACTSWrapper("acts.jar", java_cmd=str(java)).run(model, 2)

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

    def argv(self, algo="ipog", chandler="forbiddentuples"):
        return [f"-Ddoi=2", f"-Dalgo={algo}", f"-Dchandler={chandler}", "-Doutput=csv", "-cp",
                "acts.jar", ACTSWrapper.MAIN_CLASS, MODEL, "/dev/stdout"]

    def test_suite_from_acts_is_converted_and_validated(self):
        sut = ActsParser().parse_file(str(DEMO))
        suite = IPOG(sut, 2, verbose=False).run()
        rows = [list(sut.convert_test_case(tc)) for tc in suite]
        rows.append(["*"] + rows[0][1:])  # a don't-care value becomes an unset one
        self.expect(self.argv("ipof", "solver"), acts_output(sut.params_names, rows))
        # The format comes from the name, as for every command.
        args = self.parse(self.model, "--acts-path", "acts.jar", "--java-cmd", self.launcher,
                          "--algo", "ipof", "--chandler", "solver")
        code, out, err = self.run_main(args)
        self.assertEqual(code, 0, err)
        printed = [line[5:] for line in out.splitlines() if line.startswith("c T: ")]
        self.assertEqual(printed[0], ",".join(sut.params_names))
        self.assertEqual(printed[1:], [",".join(row) for row in rows])
        self.assertIn(f"Test suite size: {len(rows)}", out)
        self.assertIn("VALIDATION OK", out)
        self.assert_private_copy()

    def test_errors(self):
        sut = ActsParser().parse_file(str(DEMO))
        good = ["Linux", "Firefox", "Card", "EUR", "true", "empty", "standard"]
        other_name = self.tmp / "model.txt"
        other_name.write_text(DEMO.read_text())
        fifo = self.tmp / "fifo.acts"
        os.mkfifo(fifo)
        m = self.model
        # (input, options, what ACTS prints or None when it must not run,
        # status, message)
        cases = [
            (m, ("--in-format", "orvane"), None, 1, "Only ACTS format is supported"),
            (other_name, (), None, 255, "Invalid format 'txt'"),
            (fifo, (), None, 1, "it is not a regular file"),
            (m, ("--out-file", self.tmp / "no" / "x.csv"), None, 1, "does not exist"),
            (m, (), [good[:-1] + ["plane"]], 1,
             "'plane', which is not a value of parameter 'Shipping'"),
            (other_name, ("--in-format", "acts"), [good[:-1]], 1,
             "a test of 6 values for 7 parameters"),
        ]
        for model, extra, rows, status, message in cases:
            with self.subTest(message=message):
                (self.tmp / "spec.json.argv").unlink(missing_ok=True)
                self.expect(self.argv(), acts_output(sut.params_names, rows or []))
                args = self.parse(model, "--acts-path", "acts.jar", "--java-cmd", self.launcher,
                                  *extra)
                code, out, err = self.run_main(args)
                self.assertEqual(code % 256, status)  # sys.exit(-1) is status 255
                self.assertIn(message, err)
                self.assertEqual(out, "")
                ran = (self.tmp / "spec.json.argv").exists()
                self.assertEqual(ran, rows is not None)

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
