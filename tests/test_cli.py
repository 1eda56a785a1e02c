import argparse
import contextlib
import csv
import gzip
import io
import itertools
import os
import pathlib
import resource
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

from zelkor.formulas import CNF
from orvane.cli import utils
from orvane.cli.__main__ import get_parser
from orvane.sut import SystemUnderTest

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEMO = ROOT / "examples" / "demo.acts"
# The parameters of tests/Crossing.acts, which holds the comment lines that
# the format's template writes under each section.
CROSSING = {
    "Phase_Plan": ["fixed", "actuated", "adaptive"],
    "Cycle_Seconds": ["40", "60", "80", "100", "120"],
    "Walk_Request": ["true", "false"],
    "Lanes_North": ["1", "2", "3", "4"],
    "Lanes_East": ["1", "2", "3"],
    "Queue_Length": ["0", "2", "5", "10", "20", "40", "80", "160", "320", "640"],
    "Preemption": ["true", "false"],
    "Road_Surface": ["dry", "wet", "snow", "ice"],
    "Daypart": ["night", "morning_peak", "midday", "evening_peak"],
    "Detector_Health": ["ok", "degraded", "failed"],
    "Detector_Kind": ["loop", "radar", "video", "magnetic", "infrared", "none"],
    "Amber_Seconds": ["3", "4", "5", "6", "7", "8", "9"],
}


def run_cli(*args, cwd=ROOT):
    return subprocess.run([sys.executable, "-m", "orvane.cli", *map(str, args)],
                          cwd=cwd, capture_output=True, text=True, timeout=300)


class TestCommand(unittest.TestCase):
    """The real command in a child process."""

    def test_demo(self):
        res = run_cli("IPOG", "examples/demo.acts", "-t", "3")
        self.assertEqual(res.returncode, 0, res.stderr)
        lines = res.stdout.splitlines()
        self.assertIn("c T: OS,Browser,Payment,Currency,Login,Cart,Shipping", lines)
        tests = [line for line in lines if line.startswith("c T: ")][1:]
        self.assertIn(f"Test suite size: {len(tests)}", lines)
        self.assertIn("Validating MCAC...", lines)
        self.assertEqual(lines[-3], "VALIDATION OK")
        self.assertTrue(lines[-2].startswith("Num covered: "))
        self.assertTrue(lines[-1].startswith("Num forbidden: "))
        self.assertNotIn("c T: Linux,Safari", res.stdout)

    def test_model_with_the_template_comment_lines(self):
        """Its twelve parameters, and every pair of their values covered."""
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp) / "suite.csv"
            res = run_cli("IPOG", ROOT / "tests" / "Crossing.acts", "-t", "2", "--out-file", out)
            self.assertEqual((res.returncode, res.stderr), (0, ""))
            self.assertIn("VALIDATION OK", res.stdout.splitlines())
            with out.open(newline="") as fh:
                rows = list(csv.reader(fh))
        self.assertEqual(rows[0], list(CROSSING))
        for (i, a), (j, b) in itertools.combinations(enumerate(CROSSING.values()), 2):
            self.assertEqual({(row[i], row[j]) for row in rows[1:]},
                             set(itertools.product(a, b)))

    def test_out_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            for fmt, first in (("csv", "OS,Browser,Payment,Currency,Login,Cart,Shipping"),
                               ("acts", "------------Test Cases--------------")):
                with self.subTest(fmt=fmt):
                    out = pathlib.Path(tmp) / f"suite.{fmt}"
                    out.write_text("stale content\n")
                    res = run_cli("IPOG", DEMO, "--out-file", out, "--out-format", fmt)
                    self.assertEqual(res.returncode, 0, res.stderr)
                    text = out.read_text()
                    self.assertEqual(text.splitlines()[0], first)
                    self.assertNotIn("stale", text)
                    self.assertNotIn("c T:", res.stdout)
                    self.assertNotIn("Configuration #", res.stdout)
                    size = int(res.stdout.split("Test suite size: ")[1].split()[0])
                    if fmt == "csv":
                        self.assertEqual(len(text.splitlines()), size + 1)
                    else:
                        self.assertEqual(text.count("Configuration #"), size)
                    self.assertIn("VALIDATION OK", res.stdout)

    def test_out_file_behind_a_link_or_a_pipe(self):
        """A link to the output file stays a link to the new suite; a named
        pipe (as /dev/null, a device) is written in place, never replaced."""
        header = "OS,Browser,Payment,Currency,Login,Cart,Shipping"
        with tempfile.TemporaryDirectory() as tmp:
            tmp = pathlib.Path(tmp)
            target = tmp / "suites" / "suite.csv"
            target.parent.mkdir()
            target.write_text("stale content\n")
            link = tmp / "suite.csv"
            link.symlink_to(target)
            res = run_cli("IPOG", DEMO, "--out-file", link)
            self.assertEqual(res.returncode, 0, res.stderr)
            self.assertTrue(link.is_symlink())
            self.assertEqual(target.read_text().splitlines()[0], header)
            pipe = tmp / "pipe"
            os.mkfifo(pipe)
            got = []
            reader = threading.Thread(target=lambda: got.append(pipe.read_text()), daemon=True)
            reader.start()
            res = run_cli("IPOG", DEMO, "--out-file", pipe)
            reader.join(timeout=60)
            self.assertEqual(res.returncode, 0, res.stderr)
            self.assertTrue(stat.S_ISFIFO(os.stat(pipe).st_mode))
            self.assertEqual(got[0].splitlines()[0], header)
            self.assertEqual(sorted(p.name for p in tmp.iterdir()), ["pipe", "suite.csv", "suites"])

    def test_unknown_extension(self):
        """The error names --in-format, and the model then reads with it."""
        native = "c OS: 1, 2, 3\nc Login: 4, -4\np cnf 4 1\n-3 4 0\n"
        supported = "Supported formats are ['acts', 'orvane']"
        with tempfile.TemporaryDirectory() as tmp:
            txt, gz = pathlib.Path(tmp) / "model.txt", pathlib.Path(tmp) / "model.orvane.gz"
            txt.write_text(DEMO.read_text())
            gz.write_bytes(gzip.compress(native.encode()))
            for model, fmt, line in (
                    (txt, "acts", f"Invalid format 'txt'. {supported}; name the format with "
                                  "--in-format"),
                    (gz, "orvane", f"Invalid format 'gz'. {supported}; a gzip-compressed native "
                                   "model reads with --in-format orvane")):
                with self.subTest(model=model.name):
                    res = run_cli("IPOG", model)
                    self.assertEqual(res.returncode, 255)
                    self.assertEqual(res.stderr, f"orvane: error: {line}\n")
                    self.assertEqual(res.stdout, "")
                    res = run_cli("IPOG", model, "--in-format", fmt)
                    self.assertEqual(res.returncode, 0, res.stderr)
                    self.assertIn("VALIDATION OK", res.stdout)

    def test_usage_errors(self):
        for args, needle in (((), "command"), (("ipog", DEMO), "invalid choice"),
                             (("IPOG", DEMO, "--out-format", "xml"), "invalid choice"),
                             (("IPOG", DEMO, "-t", "two"), "invalid int")):
            with self.subTest(args=args):
                res = run_cli(*args)
                self.assertEqual(res.returncode, 2)
                self.assertIn(needle, res.stderr)
                self.assertIn("usage: orvane", res.stderr)

    def test_version(self):
        res = run_cli("--version")
        self.assertEqual((res.returncode, res.stdout.strip()), (0, "orvane 0.5.0 (beta)"))

    def test_bad_input_gives_one_line_and_builds_nothing(self):
        """Each bad input: one "orvane: error:" line, status 1, no traceback,
        nothing on standard output (so nothing was built)."""
        with tempfile.TemporaryDirectory() as tmp:
            tmp = pathlib.Path(tmp)
            twice = tmp / "twice.acts"
            twice.write_text("[System]\nName: x\n[Parameter]\np (int): 1,2\np (int): 1,2\n")
            # 60 parameters of 10 values: about 1.2e59 value tuples at strength 30.
            huge = tmp / "huge.acts"
            huge.write_text("[Parameter]\n" + "".join(
                f"p{i} (enum) : " + ",".join(map(str, range(10))) + "\n" for i in range(60)))
            model = tmp / "model.acts"
            model.write_text(DEMO.read_text())
            # file name -> (text, what the error line says after the file's name)
            bad_models = {
                "tag.acts": ("[Parameters]\na (enum) : x, y\n",
                             "line 1: Unknown section tag '[Parameters]'"),
                "early.acts": ("a (enum) : x, y\n",
                               "line 1: 'a (enum) : x, y' stands before any section tag"),
                "values.acts": ("[Parameter]\na (enum) : x,x,y\n",
                                "line 2: Value 'x' declared twice"),
                "empty.acts": ("[Parameter]\na (enum) : ,\n", "line 2: Empty value name"),
                "typo.acts": ("[System]\nName: t\n[Parameter]\na (enum) : x, y\nb (enum) x, y\n",
                              "line 5: Wrong parameter format: b (enum) x, y"),
                "undeclared.acts": ("[Parameter]\na (enum) : x, y\n[Constraint]\na == z\n",
                                    "line 4: Value 'z' of parameter 'a' not declared: 'a == z'"),
                "latin1.acts": (b"[Parameter]\r\na (enum) : x, caf\xe9\r\n",
                                "line 2: not UTF-8 text"),
                "binary.acts": (bytes(range(255, -1, -1)) * 4, "line 1: not UTF-8 text"),
                "comment.orvane": ("c a: 1,-1\nc free text\np cnf 1 0\n",
                                   "line 2: 'c free text' is no parameter declaration"),
                "beyond.orvane": ("c a: 1,-1\nc b: 2,-3\np cnf 2 0\n",
                                  "line 2: literal -3 of parameter 'b' is beyond the 2 variables"),
                "cnf.orvane": ("c a: 1,-1\np cnf 1 1\n1 x 0\n", "line 3: not an integer: 'x'"),
                "lits.orvane": ("c a: 1,+1\np cnf 1 0\n", "line 1: Repeated values in a: 1,+1"),
                "names.orvane": ("c a: 1,-1\nc a: 2,-2\np cnf 2 0\n",
                                 "line 2: Parameter a is repeated"),
                "colons.orvane": ("c a: 1: -1\np cnf 1 0\n",
                                  "line 1: more than one ':' in parameter declaration 'a: 1: -1'"),
                "latin1.orvane": (b"c caf\xe9: 1,-1\np cnf 1 0\n", "line 1: not UTF-8 text"),
            }
            for name, (text, _) in bad_models.items():
                path = tmp / name
                path.write_bytes(text) if isinstance(text, bytes) else path.write_text(text)
            cases = [(("IPOG", tmp / name),
                      f"'{tmp / name}' is not a valid {name.split('.')[1]} SUT: {needle}")
                     for name, (_, needle) in bad_models.items()]
            cases += [
                (("IPOG", "no/such/model.acts"), "cannot read 'no/such/model.acts'"),
                (("IPOG", twice), "Parameter 'p' declared twice"),
                (("IPOG", DEMO, "-t", "8"),
                 "strength 8 is larger than the number of parameters (7)"),
                (("IPOG", huge, "-t", "30"), "value tuples; covering them needs at least"),
                (("IPOG", DEMO, "--out-file", tmp / "no" / "suite.csv"),
                 "cannot write --out-file"),
                (("IPOG", DEMO, "--out-file", tmp), "it is a folder"),
                (("IPOG", model, "--out-file", model), "is the input file"),
            ]
            for args, needle in cases:
                with self.subTest(args=args):
                    res = run_cli(*args)
                    self.assertEqual(res.returncode, 1, res.stderr)
                    self.assertEqual(len(res.stderr.splitlines()), 1, res.stderr)
                    self.assertTrue(res.stderr.startswith("orvane: error: "), res.stderr)
                    self.assertIn(needle, res.stderr)
                    self.assertNotIn("internal error", res.stderr)
                    self.assertEqual(res.stdout, "")
            self.assertEqual(model.read_text(), DEMO.read_text())
            self.assertEqual(sorted(p.name for p in tmp.iterdir()),
                             sorted(["huge.acts", "model.acts", "twice.acts", *bad_models]))

    def test_ipog_run_that_cannot_fit_is_refused(self):
        # Few value tuples at strength 10, but IPOG starts from all 4^10
        # tests at once: far more than an address space of 1.5 GB holds.
        with tempfile.TemporaryDirectory() as tmp:
            model = pathlib.Path(tmp) / "wide.acts"
            model.write_text("[Parameter]\n" + "".join(
                f"p{i} (enum) : a,b,c,d\n" for i in range(10)))
            limit = 1500 << 20
            res = subprocess.run(
                [sys.executable, "-m", "orvane.cli", "IPOG", model, "-t", "10"], cwd=ROOT,
                capture_output=True, text=True, timeout=300,
                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
        self.assertEqual((res.returncode, res.stdout), (1, ""), res.stderr)
        self.assertRegex(res.stderr, r"^orvane: error: IPOG at strength 10 on '.*wide.acts' "
                                     r"starts from 1048576 tests held at once: it needs at least "
                                     r"[0-9.]+ GiB of memory, and [0-9.]+ [GM]iB is available"
                                     r"( within this control group's memory limit)?\n$")

    def test_constraints_that_allow_no_test(self):
        models = [  # the last two forbid the only value of a one-valued parameter K
            ("none.acts", "[Parameter]\na (enum) : x, y\nb (enum) : u, v\n"
                          "[Constraint]\na == x\na == y\n"),
            ("one.acts", "[Parameter]\nA (enum) : a0,a1\nK (enum) : only\nB (enum) : b0,b1\n"
                         "[Constraint]\nK != only\n"),
            ("one.orvane", "c A: 1, -1\nc K: -2\nc B: 3, -3\np cnf 3 1\n2 0\n"),
        ]
        runs = [(("IPOG",), model) for model in models]
        # The searches down from an upper bound give the same answer, and so
        # does VUDEV-its with either implementation and either pool.
        runs += [(("CALOT", "--ub", 5), models[0]), (("maxsat-mcac", "--ub", 5), models[1]),
                 (("VUDEV-its",), models[0]), (("VUDEV-its", "--impl", "orig"), models[1]),
                 (("VUDEV-its", "--pool-impl", "kern"), models[2])]
        with tempfile.TemporaryDirectory() as tmp:
            for command, (name, text) in runs:
                with self.subTest(command=command[0], model=name):
                    model = pathlib.Path(tmp) / name
                    model.write_text(text)
                    res = run_cli(command[0], model, *command[1:])
                    self.assertEqual(res.returncode, 0, res.stderr)
                    self.assertEqual(res.stderr, f"orvane: warning: the constraints of "
                                                 f"'{model}' allow no test\n")
                    self.assertRegex(res.stdout, "Test suite size: 0\nValidating (MCAC|real "
                                                 "test suite with 0 tests)...\nVALIDATION OK")

    def test_closed_pipe_and_ctrl_c_end_quietly(self):
        with tempfile.TemporaryDirectory() as tmp:
            # Enough tests that the ACTS layout overfills a pipe.
            model = pathlib.Path(tmp) / "wide.acts"
            model.write_text("[Parameter]\n" + "".join(
                f"p{i} (enum) : " + ",".join(map(str, range(8))) + "\n" for i in range(6)))
            cmd = (f"{sys.executable} -m orvane.cli IPOG {model} -t 3 --out-format acts "
                   "--skip-validation | head -n 1; exit ${PIPESTATUS[0]}")
            res = subprocess.run(["bash", "-c", cmd], cwd=ROOT, capture_output=True,
                                 text=True, timeout=300)
            self.assertEqual((res.returncode, res.stderr), (141, ""))
            self.assertEqual(res.stdout, "c Params domains: [8, 8, 8, 8, 8, 8]\n")
            # A long run (minutes), interrupted once it has started building.
            model = pathlib.Path(tmp) / "long.acts"
            model.write_text("[Parameter]\n" + "".join(
                f"p{i} (enum) : " + ",".join(map(str, range(6))) + "\n" for i in range(20)))
            # A runner that starts the tests in the background hands them Ctrl-C
            # ignored; a user's command at a terminal has it.
            proc = subprocess.Popen(
                [sys.executable, "-m", "orvane.cli", "IPOG", model, "-t", "5"],
                cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
            try:
                self.assertTrue(proc.stdout.readline().startswith("c Params domains:"))
                proc.send_signal(signal.SIGINT)
                out, err = proc.communicate(timeout=60)
            finally:
                proc.kill()
        self.assertEqual(proc.returncode, 130)
        self.assertNotIn("Traceback", err)

    def test_light_start(self):
        """The parser (so --help and --version) needs neither numpy nor pandas,
        and reading a SUT needs no pandas."""
        code = ("import sys; from orvane.cli.__main__ import get_parser; get_parser(); "
                "heavy = lambda: sorted({'numpy', 'pandas'} & set(sys.modules)); "
                "print(heavy()); import orvane.sut; print(heavy())")
        res = subprocess.run([sys.executable, "-c", code], cwd=ROOT, capture_output=True,
                             text=True, timeout=60)
        self.assertEqual(res.stdout.split("\n")[:2], ["[]", "[]"], res.stderr)


class TestPackageRoot(unittest.TestCase):

    def test_version_record(self):
        import orvane
        major, minor, micro, level = orvane.version_info
        self.assertEqual((major, minor, micro, level), (0, 5, 0, "beta"))
        self.assertEqual(orvane.version_info.release_level, "beta")
        self.assertLess(orvane.version_info, (0, 5, 1, "beta"))
        self.assertEqual(orvane.__version__, "0.5.0")
        code = "import sys, orvane; print(sorted(m for m in sys.modules if m.startswith('orvane.')))"
        res = subprocess.run([sys.executable, "-c", code], cwd=ROOT, capture_output=True,
                             text=True, timeout=60)
        self.assertEqual(res.stdout.strip(), "[]")


class TestParser(unittest.TestCase):

    def test_ipog_options(self):
        parser = get_parser()
        args = parser.parse_args(["IPOG", "m.acts"])
        self.assertEqual((args.command, args.strength, args.seed, args.break_param_ties,
                          args.break_val_ties, args.in_format, args.out_file, args.out_format,
                          args.skip_validation, args.all_missing_tuples),
                         ("IPOG", 2, 1, False, False, None, None, "csv", False, False))
        args = parser.parse_args(["IPOG", "m.acts", "-s", "7", "-bpt", "-t", "3"])
        self.assertEqual((args.seed, args.break_param_ties, args.break_val_ties, args.strength),
                         (7, True, False, 3))
        args = parser.parse_args(["IPOG", "m.acts", "--seed", "7", "--break-val-ties"])
        self.assertEqual((args.seed, args.break_val_ties), (7, True))
        help_text = parser._subparsers._group_actions[0].choices["IPOG"].format_help()
        self.assertLess(help_text.index("Input SUT"), help_text.index("Output MCAC"))
        self.assertLess(help_text.index("Output MCAC"), help_text.index("Algorithm"))
        self.assertIn("(default: 2)", help_text)


def _ns(**kwargs):
    defaults = dict(in_format=None, strength=2, out_file=None, out_format="csv",
                    skip_validation=False, all_missing_tuples=False,
                    simplify_sut=False, validate_orig=False)
    defaults.update(kwargs)
    return argparse.Namespace(**defaults)


class TestRoad(unittest.TestCase):
    """The shared input and output functions, in process."""

    def test_get_sut_picks_reader_by_extension(self):
        for name, reader in (("model.acts", "acts"), ("runs.old/model.acts", "acts"),
                             ("model.orvane", "orvane")):
            with self.subTest(name=name):
                calls = []
                sut = argparse.Namespace(n_params=2, total_num_tupls=lambda t: 4,
                                         n_xvars=lambda: 2)
                fake = type("Fake", (), {"parse_file": lambda self, f, room=None: calls.append(f) or sut})
                saved = dict(utils.IN_FORMATS)
                utils.IN_FORMATS[reader] = fake
                try:
                    self.assertIs(utils.get_SUT(_ns(in_file=name)), sut)
                finally:
                    utils.IN_FORMATS.clear()
                    utils.IN_FORMATS.update(saved)
                self.assertEqual(calls, [name])
        for name, shown in (("model", ""), ("model.", ""), (".acts", ""), ("model.ACTS", "ACTS")):
            with self.subTest(name=name):
                err = io.StringIO()
                with contextlib.redirect_stderr(err), self.assertRaises(SystemExit) as cm:
                    utils.get_SUT(_ns(in_file=name))
                self.assertEqual(cm.exception.code, -1)
                self.assertIn(f"Invalid format '{shown}'.", err.getvalue())

    def test_get_sut_warns_once_that_relations_are_not_used(self):
        with tempfile.TemporaryDirectory() as tmp:
            model = pathlib.Path(tmp) / "m.acts"
            model.write_text("[Parameter]\nA (enum): x, y\nB (enum): x, y\n[Relation]\n"
                             "R1 : (A, B, 2)\nR2 : (A, B, 3)\n")
            for path, relations_read, expected in (
                    (model, False, f"orvane: warning: '{model}', line 5: the [Relation] section "
                                   "is not used: every parameter is covered at the strength "
                                   "given with -t\n"),
                    (model, True, ""),  # the ACTS tool reads them itself
                    (DEMO, False, "")):  # a [Relation] tag alone
                with self.subTest(path=path, relations_read=relations_read):
                    err = io.StringIO()
                    with contextlib.redirect_stderr(err):
                        sut = utils.get_SUT(_ns(in_file=str(path)), relations_read=relations_read)
                    self.assertEqual(err.getvalue(), expected)
                    self.assertGreaterEqual(sut.n_params, 2)

    def test_validation_outcomes(self):
        sut_model = SystemUnderTest([2, 2])
        full = [[0, 0], [0, 1], [1, 0], [1, 1]]
        ok = ["Test suite size: 4", "Validating MCAC...", "VALIDATION OK",
              "Num covered: 4", "Num forbidden: 0"]
        wrong = ["Test suite size: 3", "Validating MCAC...", "VALIDATION WRONG: "]
        cases = (
            (full, {}, ok),
            # The ACTS layout on stdout is followed by the same summary lines.
            (full, {"out_format": "acts"}, ok),
            # Stops at the first missing tuple and names it...
            (full[:3], {}, wrong[:2] + ["VALIDATION WRONG: Tuple "]),
            # ...or counts all of them.
            (full[1:3], {"all_missing_tuples": True},
             ["Test suite size: 2"] + wrong[1:2] + ["VALIDATION WRONG: Not found 2 tuples"]),
            (full[:3], {"skip_validation": True, "all_missing_tuples": True},
             ["Test suite size: 3"]),
        )
        for suite, opts, expected in cases:
            with self.subTest(n=len(suite), opts=opts):
                out = io.StringIO()
                with contextlib.redirect_stdout(out), self.assertRaises(SystemExit) as cm:
                    utils.process_output(sut_model, suite, _ns(**opts))
                    raise SystemExit(0)
                # A failed validation ends the command with status 1.
                self.assertEqual(cm.exception.code,
                                 1 if expected[-1].startswith("VALIDATION WRONG") else 0)
                text = out.getvalue()
                self.assertEqual(text.count("Configuration #"),
                                 len(suite) if opts.get("out_format") == "acts" else 0)
                summary = text[text.index("Test suite size:"):].splitlines()
                self.assertEqual(len(summary), len(expected))
                for line, start in zip(summary, expected):
                    self.assertTrue(line.startswith(start), (line, start))
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            utils.process_output(sut_model, full[:3], _ns(), real_test_suite=full)
        self.assertIn("Validating real test suite with 4 tests...\nVALIDATION OK",
                      out.getvalue())
        self.assertIn("Test suite size: 3", out.getvalue())

    def test_preprocessing_round_trip(self):
        sut_model = SystemUnderTest([2, 3, 3, 2])
        cnf = CNF()
        cnf.add_clause([sut_model.x(0, 1, 2)])
        cnf.add_clause([sut_model.x(0, 3, 0)])
        sut_model.set_constraints(cnf)
        args = _ns(simplify_sut=False, validate_orig=True)
        in_sut, out_sut, constants = utils.apply_preprocessing(sut_model, args)
        self.assertEqual((in_sut, out_sut, constants), (sut_model, sut_model, {}))
        suite = [[0, 1, 2, 0]]
        self.assertIs(utils.translate_test_suite(in_sut, out_sut, suite, constants, args), suite)
        args = _ns(simplify_sut=True, validate_orig=True)
        with contextlib.redirect_stdout(io.StringIO()):
            in_sut, out_sut, constants = utils.apply_preprocessing(sut_model, args)
        self.assertIs(out_sut, sut_model)
        self.assertEqual(constants, {"p1": (1, 2), "p3": (3, 0)})
        self.assertEqual(in_sut.params_domains, [2, 3])
        translated = utils.translate_test_suite(in_sut, out_sut, [[1, 2], [0, -1]], constants, args)
        self.assertEqual(translated, [[1, 2, 2, 0], [0, 2, None, 0]])
        args = _ns(simplify_sut=True)
        with contextlib.redirect_stdout(io.StringIO()):
            in_sut, out_sut, _ = utils.apply_preprocessing(sut_model, args)
        self.assertIs(in_sut, out_sut)


if __name__ == "__main__":
    unittest.main()
