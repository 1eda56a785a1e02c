"""The `SUT-G` subcommand on one file and on folders."""
import contextlib
import io
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

from orvane.cli.__main__ import get_parser
from orvane.cli.utils import run_subcommand
from orvane.sut import OrvaneParser

from tests.cnf_instances import pigeonhole, planted_3sat, write_cnf

ROOT = pathlib.Path(__file__).resolve().parent.parent
FAST = ("--min-confl", "0", "--max-confl", "1000000", "--timeout", "20")


def run_cli(*args):
    # Unbuffered output, as many CI hosts set it: the folder workers share it.
    return subprocess.run([sys.executable, "-m", "orvane.cli", "SUT-G", *map(str, args)],
                          cwd=ROOT, capture_output=True, text=True, timeout=300,
                          env={**os.environ, "PYTHONUNBUFFERED": "1"})


def run_in_process(*args):
    """(exit status, standard output, standard error) of one command."""
    parsed = get_parser().parse_args(["SUT-G", *map(str, args)])
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            status = run_subcommand(parsed)
        except SystemExit as exc:
            status = exc.code
    return status, out.getvalue(), err.getvalue()


class CliCase(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = pathlib.Path(tmp.name)
        self.src = self.tmp / "in"
        (self.src / "a" / "b").mkdir(parents=True)

    def instance(self, rel, clauses=None, compress=False):
        clauses = planted_3sat(60, 200, len(rel)) if clauses is None else clauses
        return write_cnf(self.src / rel, clauses, compress=compress)


class TestFolder(CliCase):
    def test_names_lines_and_files(self):
        self.instance("a/b/x.cnf.gz", compress=True)
        self.instance("y.cnf")
        self.instance("a/notes.txt")
        out = self.tmp / "new" / "out"
        res = run_cli(self.src, "--ext-glob", "*.cnf*", "--out", out, "--n-params", "12",
                      "--max-confl", "800", "--seed", "3", "--min-confl", "0", "--n-jobs", "2")
        self.assertEqual(res.returncode, 0, res.stderr)
        names = ["x-a-b-12p-800c-seed_3.orvane", "y-.-12p-800c-seed_3.orvane"]
        self.assertEqual(sorted(res.stdout.splitlines()),
                         [f"+ a/b/x.cnf.gz: Stored in {names[0]}",
                          f"+ y.cnf: Stored in {names[1]}"])
        self.assertEqual(sorted(p.name for p in out.iterdir()), names)
        for name in names:
            self.assertEqual(OrvaneParser().parse_file(out / name).n_params, 12)

    def test_failure_is_reported_and_run_goes_on(self):
        self.instance("a/bad.cnf", pigeonhole(5, 4))
        self.instance("a/empty.cnf", [[1, 2]])
        self.instance("good.cnf")
        out = self.tmp / "out"
        res = run_cli(self.src, "--ext-glob", "*.cnf", "--out", out, "--n-params", "5", *FAST)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertEqual(sorted(res.stdout.splitlines()), [
            "+ good.cnf: Stored in good-.-5p-1000000c-seed_1.orvane",
            "- a/bad.cnf: Formula is UNSAT",
            "- a/empty.cnf: The formula has only 2 variables, fewer than the 5 parameters "
            "asked for"])
        self.assertEqual([p.name for p in out.iterdir()], ["good-.-5p-1000000c-seed_1.orvane"])

    def test_refusals(self):
        self.instance("a/b/x.cnf")
        (self.src / "a-b").mkdir()
        self.instance("a-b/x.cnf")
        existing = self.tmp / "existing"
        existing.mkdir()
        cases = [
            # (extra arguments, status, message, output folder created)
            (["--out", existing], 2, "Extension must be given when 'input' is a folder", False),
            (["--ext-glob", "*.cnf", "--out", existing], 2,
             "Output is not a directory or already exists", False),
            (["--ext-glob", "*.cnf", "--out", self.tmp / "o1"], 2,
             "would both be written to 'x-a-b-30p-10000c-seed_1.orvane'", False),
            (["--ext-glob", "../*.cnf", "--out", self.tmp / "o4"], 2,
             "--ext-glob must be a non-empty file-name pattern without '/', not '../*.cnf'",
             False),
            (["--ext-glob", "", "--out", self.tmp / "o5"], 2,
             "--ext-glob must be a non-empty file-name pattern", False),
            (["--ext-glob", "*.cnf", "--n-jobs", "0", "--out", self.tmp / "o2"], 1,
             "argument --n-jobs: must be at least 1, not 0", False),
            (["--ext-glob", "b", "--out", self.tmp / "o6"], 2,
             "--ext-glob 'b' matches the folder 'a/b'; give a pattern of instance files", False),
            (["--ext-glob", "*.cnf", "--min-confl", "9", "--max-confl", "8",
              "--out", self.tmp / "o7"], 1, "min_confl (9) must not exceed max_confl (8)", False),
            (["--ext-glob", "*.nothing", "--out", self.tmp / "o3"], 0, "", True),
        ]
        for extra, status, message, created in cases:
            with self.subTest(extra=extra):
                got, stdout, stderr = run_in_process(self.src, *extra)
                self.assertEqual(got, status)
                self.assertEqual(stdout, "")
                if message:
                    self.assertIn(message, stderr)
                    if "both" in message:
                        self.assertIn("'a/b/x.cnf'", stderr)
                        self.assertIn("'a-b/x.cnf'", stderr)
                    self.assertEqual(len(stderr.splitlines()), 1)
                out = pathlib.Path(extra[-1])
                if out != existing:
                    self.assertEqual(out.exists(), created)
                    if created:
                        self.assertEqual(list(out.iterdir()), [])

    def test_unreadable_instance_is_refused_first(self):
        self.instance("ok.cnf")
        (self.src / "a" / "gone.cnf").symlink_to(self.src / "nowhere.cnf")
        status, stdout, stderr = run_in_process(self.src, "--ext-glob", "*.cnf",
                                                "--out", self.tmp / "out", *FAST, "--n-params", "3")
        self.assertEqual((status, stdout), (1, ""))
        self.assertEqual(stderr, "orvane: error: cannot read the instance 'a/gone.cnf': "
                                 "No such file or directory\n")
        self.assertFalse((self.tmp / "out").exists())


class TestSingleFile(CliCase):
    def test_file(self):
        src = self.instance("one.cnf")
        out = self.tmp / "one.orvane"
        res = run_cli(src, "--out", out, "--n-params", "7", "--ext-glob", "*.x", *FAST)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertEqual(res.stdout, "")
        self.assertEqual(OrvaneParser().parse_file(out).n_params, 7)

    def test_errors(self):
        unsat = self.instance("php.cnf", pigeonhole(5, 4))
        ok = self.instance("ok.cnf")
        cases = [
            ([unsat, "--out", self.tmp / "o.orvane", "--n-params", "5"], "Formula is UNSAT"),
            ([self.tmp / "missing.cnf", "--out", self.tmp / "o.orvane"],
             "No such file or directory"),
            # Refused before the search.
            ([ok, "--out", self.tmp / "nodir" / "o.orvane", *FAST,
              "--n-params", "3"],
             f"cannot write --out '{self.tmp / 'nodir' / 'o.orvane'}': folder "
             f"'{self.tmp / 'nodir'}' does not exist"),
            ([ok, "--out", ok.parent / "." / ok.name, *FAST, "--n-params", "3"],
             "is the input file; it would be overwritten"),
            ([unsat, "--out", self.tmp / "o.orvane", "--n-seeds", "0"],
             "argument --n-seeds: must be at least 1, not 0"),
            # The same rule as for a folder, though one file uses no worker.
            ([ok, "--out", self.tmp / "o.orvane", "--n-jobs", "-1"],
             "argument --n-jobs: must be at least 1, not -1"),
            ([unsat, "--out", self.tmp / "o.orvane", "--timeout", "-1"],
             "argument --timeout: a time cannot be negative (-1)"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, stdout, stderr = run_in_process(*args)
                self.assertEqual(status, 1)
                self.assertIn(message, stderr)
                self.assertTrue(stderr.startswith("orvane: error: "))
                self.assertFalse((self.tmp / "o.orvane").exists())
        self.assertEqual([p.name for p in self.tmp.glob(".*")], [])
        self.assertEqual(ok.read_text().splitlines()[0], "p cnf 60 200")

    def test_usage_errors(self):
        for args in (["x.cnf"], ["--out", "o"], ["x.cnf", "--out", "o", "--n-params", "a"]):
            with self.subTest(args=args):
                with contextlib.redirect_stderr(io.StringIO()):
                    with self.assertRaises(SystemExit) as ctx:
                        get_parser().parse_args(["SUT-G", *args])
                self.assertEqual(ctx.exception.code, 2)


if __name__ == "__main__":
    unittest.main()
