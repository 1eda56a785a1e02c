"""CALOT, MaxSAT MCAC and MaxSAT-its: their edge cases, and their
subcommands run as real commands."""
import contextlib
import io
import os
import pathlib
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

import psutil

from zelkor.solvers.sat import Glucose41, Cadical152
from orvane.alg.ca import run_calot, run_maxsat_its, run_maxsat_mcac
from orvane.cli.__main__ import get_parser
from orvane.cli import calot as calot_cli
from orvane.sut import SystemUnderTest, ActsParser
from orvane.val import validate_test_suite

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEMO = ROOT / "examples" / "demo.acts"


def constrained_sut(domains, forbidden):
    """A SUT whose constraints forbid each of the given value tuples."""
    sut_model = SystemUnderTest(domains)
    clauses = [tuple((p, v, False) for p, v in tupl) for tupl in forbidden]
    sut_model.set_constraints(ActsParser.sut_constraints2cnf(sut_model, clauses))
    return sut_model


def no_test_sut():
    """Parameter 0 may take neither of its two values."""
    return constrained_sut([2, 2, 2], [[(0, 0)], [(0, 1)]])


def quiet(func, *args, **kwargs):
    """(result, lines printed)."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = func(*args, **kwargs)
    return result, out.getvalue().splitlines()


def timer_threads():
    """Timers still alive a moment after they should have been cancelled."""
    timers = [t for t in threading.enumerate() if isinstance(t, threading.Timer)]
    for timer in timers:
        timer.join(1)
    return [t for t in timers if t.is_alive()]


def running(pid, wait=10):
    """Whether the process `pid` still runs after `wait` seconds at most (a
    zombie that no one has reaped yet runs no more)."""
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline:
        try:
            if psutil.Process(pid).status() == psutil.STATUS_ZOMBIE:
                return False
        except psutil.NoSuchProcess:
            return False
        time.sleep(0.1)
    return True


class FailingSolver(Glucose41):
    """Fails on its second solve."""

    def solve(self, assumptions=None):
        self.calls = getattr(self, "calls", 0) + 1
        if self.calls == 2:
            raise RuntimeError("engine failure")
        return super().solve(assumptions)


class TestCALOT(unittest.TestCase):

    def test_search_down_to_bound(self):
        sut_model = SystemUnderTest([2, 3, 2, 4])   # lower bound 12, optimum 12
        cases = [(14, ["o 14", "o 13", "o 12", "c LB REACHED"], 12),
                 (12, ["o 12", "c LB REACHED"], 12),
                 (11, ["c LB REACHED"], 0)]
        for ub, tail, size in cases:
            with self.subTest(ub=ub):
                suite, lines = quiet(run_calot, sut_model, 2, ub, 60, Cadical152)
                self.assertEqual(lines[1:3], ["c LB 12", f"c UB {ub}"])
                budget = lines[4].split()[4]
                self.assertEqual(lines[4], f"c Executing CALOT with {budget} out of {budget}")
                self.assertEqual([l for l in lines if l.startswith(("o ", "c LB R"))], tail)
                self.assertEqual(len(suite), size)
                if suite:
                    validate_test_suite(sut_model, suite, 2)

    def test_unsat_and_interrupt_give_no_suite(self):
        suite, lines = quiet(run_calot, no_test_sut(), 2, 3, 60, Glucose41)
        self.assertEqual((suite, lines[-1]), ([], "c UNSATISFIABLE"))
        # No time left after the encoding: the first solve is interrupted.
        suite, lines = quiet(run_calot, SystemUnderTest([3, 3, 3, 3]), 2, 12, 0, Glucose41)
        self.assertEqual((suite, lines[-1]), ([], "c UNKNOWN"))
        self.assertEqual(timer_threads(), [])

    def test_timer_cancelled_when_the_solver_fails(self):
        with self.assertRaisesRegex(RuntimeError, "engine failure"):
            quiet(run_calot, SystemUnderTest([2, 2, 2]), 2, 6, 600, FailingSolver)
        self.assertEqual(timer_threads(), [])


class TestMaxSATMCAC(unittest.TestCase):

    def test_own_solver(self):
        sut_model = SystemUnderTest([2, 3, 2, 4])
        for enc in ("CCX", "cx", "ccx-a1"):
            with self.subTest(enc=enc):
                suite, lines = quiet(run_maxsat_mcac, sut_model, 2, 14, 60, enc=enc)
                self.assertEqual(lines[0], f"c Encoding MaxSAT '{enc}' ...")
                self.assertEqual(lines[5], "c Solving with Linear MaxSAT")
                self.assertEqual(len(suite), 12)
                validate_test_suite(sut_model, suite, 2)
        suite, lines = quiet(run_maxsat_mcac, sut_model, 2, 12, 60)
        self.assertEqual(len(suite), 12)
        with self.assertRaisesRegex(ValueError, "Unknown MaxSAT encoding: ccx "):
            quiet(run_maxsat_mcac, sut_model, 2, 14, 60, enc="ccx ")
        with self.assertRaisesRegex((AssertionError, ValueError), "Lower bound '12'"):
            quiet(run_maxsat_mcac, sut_model, 2, 11, 60)

    def test_no_suite(self):
        suite, lines = quiet(run_maxsat_mcac, no_test_sut(), 2, 3, 60)
        self.assertEqual(suite, [])
        self.assertIn("s UNSATISFIABLE", lines)
        # A spent budget runs no solver at all.
        suite, lines = quiet(run_maxsat_mcac, SystemUnderTest([3, 3, 3]), 2, 12, 0)
        self.assertEqual((suite, lines[-1]), ([], "s UNKNOWN"))
        self.assertEqual(timer_threads(), [])


class FakeMaxSat:
    """An executable that records how it was called and prints `output`."""

    SCRIPT = """#!{python}
import os, stat, sys
st = os.stat(sys.argv[1])
with open({log!r}, "w") as fh:
    fh.write("%s %o %s\\n" % (os.path.dirname(sys.argv[1]), stat.S_IMODE(st.st_mode), sys.argv[2]))
    fh.write(sys.argv[1] + "\\n")
sys.stdout.write({output!r})
if {remove!r}:
    os.unlink(sys.argv[1])
"""

    def __init__(self, folder, output, remove=False):
        self.path = pathlib.Path(folder) / "fake-maxsat"
        self.log = pathlib.Path(folder) / "log"
        self.path.write_text(self.SCRIPT.format(python=sys.executable, log=str(self.log),
                                                output=output, remove=remove))
        self.path.chmod(self.path.stat().st_mode | stat.S_IXUSR)

    def calls(self):
        return self.log.read_text().splitlines()


class TestOutsideMaxSat(unittest.TestCase):
    """Answers of an outside MaxSAT program that must not become a suite."""

    def test_unusable_answers(self):
        sut_model = SystemUnderTest([2, 3, 2, 4])
        n = 1000
        cases = [  # (output, after its output the program removes its formula file, note)
            ("o 0\n", False, "reported cost 0 but printed no complete model"),
            ("o 0\ns OPTIMUM FOUND\nv " + "0" * n + "\n", False, "violates"),
            ("o 2\ns OPTIMUM FOUND\nv 1 2\n", False, None),           # model too short
            ("o 2\ns OPTIMUM FOUND\nv 1 2\n", True, "removed its formula file")]
        for output, remove, note in cases:
            with self.subTest(output=output[:20], remove=remove), \
                    tempfile.TemporaryDirectory() as tmp, mock.patch.dict(os.environ):
                os.environ.pop("TMPDIR", None)  # the copy's folder when none is named
                fake = FakeMaxSat(tmp, output, remove)
                err = io.StringIO()
                with contextlib.redirect_stderr(err):
                    suite, lines = quiet(run_maxsat_mcac, sut_model, 2, 14, 60, seed=7,
                                         msat_path=fake.path)
                self.assertEqual(suite, [])
                if note:
                    self.assertTrue(any(note in line for line in lines + [err.getvalue()]),
                                    (lines, err.getvalue()))
                folder, mode, seed = fake.calls()[0].split()
                expected = "/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir()
                self.assertEqual((folder, mode, seed), (expected, "600", "7"))
                wcnf = fake.calls()[1]
                self.assertTrue(os.path.basename(wcnf).startswith("zelkor_wcnf"))
                self.assertFalse(os.path.exists(wcnf))

    def test_suite_size_is_the_models_own_cost(self):
        """The solver claims "o 0" for a model that uses every one of the
        --ub tests: the suite has all of them, not the lower bound's."""
        sut_model = SystemUnderTest([2, 3, 2, 4])   # lower bound 12
        with tempfile.TemporaryDirectory() as tmp:
            solver = pathlib.Path(tmp) / "lying-maxsat"
            # A model of the hard clauses that falsifies every soft clause.
            solver.write_text(f"""#!{sys.executable}
import sys
from zelkor.formulas.loaders import load_wcnf
from zelkor.solvers.sat import Glucose41
wcnf = load_wcnf(sys.argv[1])
solver = Glucose41()
solver.add_clauses(wcnf.hard_clauses + [[-lit] for _, c in wcnf.soft_clauses for lit in c])
assert solver.solve()
print("o 0")
print("v " + "".join("1" if lit > 0 else "0" for lit in solver.model()[:wcnf.max_var()]))
""")
            solver.chmod(0o700)
            suite, lines = quiet(run_maxsat_mcac, sut_model, 2, 15, 60, msat_path=solver)
        self.assertIn("c MaxSAT solver reported cost 0, its model costs 3", lines)
        self.assertEqual(len(suite), 15)
        validate_test_suite(sut_model, suite, 2)

    def test_wall_clock_limit(self):
        """A solver that sleeps (no CPU time spent), ignores SIGTERM and
        leaves a child: ended with its child once the budget is spent."""
        with tempfile.TemporaryDirectory() as tmp:
            marker = pathlib.Path(tmp) / "pids"
            solver = pathlib.Path(tmp) / "sleeping-maxsat"
            solver.write_text(f"""#!{sys.executable}
import os, signal, subprocess, time
signal.signal(signal.SIGTERM, signal.SIG_IGN)
child = subprocess.Popen(["sleep", "300"])
open({str(marker)!r}, "w").write(f"{{os.getpid()}} {{child.pid}}")
time.sleep(300)
""")
            solver.chmod(0o700)
            start = time.monotonic()
            # Budget: 8 s less the encoding (1 s or more) less 2 s.
            suite, _ = quiet(run_maxsat_mcac, SystemUnderTest([2, 2, 2]), 2, 6, 8,
                             msat_path=solver)
            self.assertLess(time.monotonic() - start, 60)
            pids = [int(pid) for pid in marker.read_text().split()]
        self.assertEqual(suite, [])
        self.assertEqual([pid for pid in pids if running(pid)], [])

    @unittest.skipUnless(shutil.which("rc2.py"), "rc2.py (python-sat) not installed")
    def test_rc2_end_to_end(self):
        """The command with RC2 as the outside solver prints a suite of the
        size our own solver proves optimal."""
        with tempfile.TemporaryDirectory() as tmp:
            wrapper = pathlib.Path(tmp) / "rc2"
            # RC2 prints its model only when asked to be verbose.
            wrapper.write_text(f'#!/bin/sh\nexec "{shutil.which("rc2.py")}" -vvv "$1"\n')
            wrapper.chmod(0o700)
            own_tmp = pathlib.Path(tmp) / "tmp"  # the private formula file goes here
            own_tmp.mkdir()
            sizes = []
            for extra in (["--msat-path", wrapper], []):
                with mock.patch.dict(os.environ, TMPDIR=str(own_tmp)):
                    res = run_cli("maxsat-mcac", DEMO, "--ub", 20, "--timeout", 120, *extra)
                self.assertEqual(res.returncode, 0, res.stderr)
                self.assertIn("VALIDATION OK", res.stdout)
                self.assertEqual("c Solving with Linear MaxSAT" in res.stdout, not extra)
                sizes.append(int(res.stdout.split("Test suite size: ")[1].split()[0]))
            self.assertEqual(sizes[0], sizes[1])
            self.assertEqual(os.listdir(own_tmp), [])


class TestMaxSATits(unittest.TestCase):

    def test_runs(self):
        forbidden = constrained_sut([2, 2, 3], [[(0, 0), (2, 2)]])
        suite, lines = quiet(run_maxsat_its, forbidden, 2)
        self.assertEqual(lines[0], "c To be covered: 15 tuples")
        self.assertEqual(lines[-1], f"o T:{len(suite)};TCov:"
                         + lines[-1].split("TCov:")[1].split(";")[0] + ";AccCov:15")
        validate_test_suite(forbidden, suite, 2)
        # The forbidden tuple keeps its coverage variable: the run ends on a
        # test that covers nothing new.
        suite, lines = quiet(run_maxsat_its, forbidden, 2, filter_allowed=False)
        self.assertEqual(lines[0], "c To be covered: 16 tuples")
        self.assertEqual(lines[-1], "c Found test with 0 coverage. Exiting.")
        validate_test_suite(forbidden, suite, 2)

    def test_nothing_to_cover_or_no_test(self):
        suite, lines = quiet(run_maxsat_its, no_test_sut(), 2)
        self.assertEqual((suite, lines), ([], ["c To be covered: 0 tuples"]))
        suite, lines = quiet(run_maxsat_its, no_test_sut(), 2, filter_allowed=False)
        self.assertEqual((suite, lines[-1]), ([], "c No test found. Exiting."))
        self.assertEqual(timer_threads(), [])


class TestMaxSATitsGreedyPick(unittest.TestCase):
    """The greedy test that starts each MaxSAT-its search, over three
    two-valued parameters of which four tuples are left to cover."""

    OPEN = [{(0, 0), (1, 0)}, {(0, 0), (2, 1)}, {(1, 0), (2, 1)}, {(1, 1), (2, 1)}]

    def setUp(self):
        from orvane.alg.ca.maxsat_its import _GreedyPicker
        from orvane.enc.tn.maxsat import encode_tuple_number_maxsat_one_test
        self.sut = SystemUnderTest([2, 2, 2])
        _, cvars = encode_tuple_number_maxsat_one_test(self.sut, 2, False, True)
        self.key = {frozenset(pairs): next(k for k in cvars
                                           if set(k) == {self.lit(pv) for pv in pairs})
                    for pairs in map(frozenset, self.OPEN)}
        self.cvars = {k: cvars[k] for k in self.key.values()}
        self.picker = _GreedyPicker(self.sut, self.cvars, seed=1)

    def lit(self, pv):
        return self.sut.x(0, *pv)

    def gain(self, pv, chosen):
        return self.picker._gain(self.lit(pv), {self.lit(q) for q in chosen}, self.cvars)

    def test_gain_counts_the_open_tuples_a_value_completes(self):
        for pv, chosen, gain in [
            ((1, 0), [], 0),  # one pair completes no tuple of strength 2
            ((1, 0), [(0, 0)], 1),
            ((1, 0), [(0, 1)], 0),
            ((2, 1), [(0, 0), (1, 0)], 2),
            ((2, 1), [(0, 0), (1, 1)], 2),
            ((2, 0), [(0, 0), (1, 0)], 0),
        ]:
            with self.subTest(pv=pv, chosen=chosen):
                self.assertEqual(self.gain(pv, chosen), gain)
        # A tuple covered since no longer counts.
        del self.cvars[self.key[frozenset({(0, 0), (2, 1)})]]
        self.assertEqual(self.gain((2, 1), [(0, 0), (1, 0)]), 1)

    def test_each_parameter_takes_the_value_of_the_greatest_gain(self):
        # From the seed (0, 0): (1, 0) completes one tuple, (1, 1) none;
        # then (2, 1) completes two, (2, 0) none.
        model = self.picker._build(self.cvars, [self.lit((0, 0))])
        self.assertEqual(self.sut.sat_model_to_ca(model, num_t=1)[0], [0, 0, 1])


class SearchStops:
    """The MaxSAT-its SAT solver, every search of which stops, as if its
    time limit struck, after `models` models (0: before any)."""

    def __init__(self, inner, models):
        self.inner, self.models, self.calls = inner, models, 0

    def clear_interrupt(self):  # the start of each search
        self.calls = 0
        self.inner.clear_interrupt()

    def solve(self, assumptions=None):
        self.calls += 1
        return self.inner.solve(assumptions) if self.calls <= self.models else None

    def __getattr__(self, name):
        return getattr(self.inner, name)


class TestMaxSATitsStoppedSearches(unittest.TestCase):
    """Searches cut short by their time limits."""

    SUT = staticmethod(lambda: constrained_sut([3, 2, 3, 2, 2], [[(0, 0), (2, 1)],
                                                                 [(1, 0), (3, 1)]]))

    def run_stopping(self, models):
        from unittest import mock
        from orvane.alg.ca import maxsat_its

        real = maxsat_its.IncrementalLinearMaxSat
        with mock.patch.object(maxsat_its, "IncrementalLinearMaxSat",
                               lambda f, g, **kw: real(f, SearchStops(g, models), **kw)):
            return quiet(run_maxsat_its, self.SUT(), 2)

    def test_a_stopped_search_still_gives_its_best_test(self):
        suite, lines = self.run_stopping(1)
        self.assertIn("s UNKNOWN", lines)
        validate_test_suite(self.SUT(), suite, 2)

    def test_searches_without_any_model_still_give_tests(self):
        suite, lines = self.run_stopping(0)
        self.assertEqual(lines.count("o None"), len(suite))
        validate_test_suite(self.SUT(), suite, 2)


def run_cli(*args):
    return subprocess.run([sys.executable, "-m", "orvane.cli", *map(str, args)],
                          cwd=ROOT, capture_output=True, text=True, timeout=300)


class TestSubcommands(unittest.TestCase):

    def test_package_names_are_the_modules_objects(self):
        import orvane.alg.ca as ca
        from orvane.alg.ca import acts, calot, maxsat_its, maxsat_mcac
        self.assertIs(ca.ACTSWrapper, acts.ACTSWrapper)
        self.assertIs(ca.run_calot, calot.run_calot)
        self.assertIs(ca.run_maxsat_its, maxsat_its.run_maxsat_its)
        self.assertIs(ca.run_maxsat_mcac, maxsat_mcac.run_maxsat_mcac)

    def test_defaults(self):
        parser = get_parser()
        args = parser.parse_args(["maxsat-its", "m.acts"])
        self.assertEqual((args.strength, args.seed, args.soft_param_tupls, args.filter_allowed,
                          args.maxsat_timeout, args.intermediate_maxsat_timeout),
                         (2, 1, False, False, None, 10))
        self.assertEqual(parser.parse_args(["maxsat-its", "m.acts", "-s", "7"]).seed, 7)
        args = parser.parse_args(["CALOT", "m.acts", "--ub", "10"])
        self.assertEqual((args.seed, args.timeout, calot_cli.SOLVERS[args.solver]),
                         (1, 10000, Glucose41))
        args = parser.parse_args(["CALOT", "m.acts", "--ub", "10", "--solver", "Cadical152"])
        self.assertIs(calot_cli.SOLVERS[args.solver], Cadical152)
        args = parser.parse_args(["maxsat-mcac", "m.acts", "--ub", "20"])
        self.assertEqual((args.ub, args.timeout, args.seed, args.enc, args.msat_path),
                         (20, 10000, 1, "ccx", None))

    def test_usage_errors(self):
        cases = [(("CALOT", DEMO), "--ub"),
                 (("CALOT", DEMO, "--ub", 20, "--solver", "cadical"), "invalid choice"),
                 (("maxsat-mcac", DEMO, "--ub", 20, "--enc", "CCX"), "invalid choice"),
                 (("maxsat-mcac", DEMO, "--ub", 20, "--msat-path", "no/such/solver"),
                  "no executable program 'no/such/solver'"),
                 (("maxsat-its", DEMO, "--filter-allowed=yes"), "ignored explicit argument")]
        for args, needle in cases:
            with self.subTest(args=args):
                res = subprocess.run([sys.executable, "-m", "orvane.cli", *map(str, args)],
                                     cwd=ROOT, capture_output=True, text=True, timeout=60)
                self.assertEqual(res.returncode, 2)
                self.assertIn(needle, res.stderr)
                self.assertEqual(res.stdout, "")

    def test_ub_below_lower_bound(self):
        for command in ("CALOT", "maxsat-mcac"):
            with self.subTest(command=command):
                res = run_cli(command, DEMO, "--ub", 11)
                self.assertEqual(res.returncode, 1)
                self.assertEqual(res.stderr.strip(), "orvane: error: --ub 11 is below the lower "
                                 f"bound 12 of '{DEMO}' at strength 2")
                self.assertEqual(res.stdout, "")

    def test_suite_or_unknown(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp) / "suite.csv"
            for command in ("CALOT", "maxsat-mcac"):
                with self.subTest(command=command):
                    # No time left: no suite, no file.
                    res = run_cli(command, DEMO, "--ub", 20, "--timeout", 0, "--out-file", out)
                    self.assertEqual(res.returncode, 0, res.stderr)
                    self.assertEqual(res.stdout.splitlines()[-1], "c UNKNOWN")
                    self.assertFalse(out.exists())
                    res = run_cli(command, DEMO, "--ub", 20, "--timeout", 60, "--out-file", out)
                    self.assertEqual(res.returncode, 0, res.stderr)
                    size = int(res.stdout.split("Test suite size: ")[1].split()[0])
                    self.assertEqual(size, 14)
                    self.assertEqual(len(out.read_text().splitlines()), size + 1)
                    self.assertIn("VALIDATION OK", res.stdout)
                    self.assertNotIn("c UNKNOWN", res.stdout)
                    out.unlink()
            res = run_cli("maxsat-its", DEMO, "--filter-allowed", "--soft-param-tupls")
            self.assertEqual(res.returncode, 0, res.stderr)
            self.assertIn("VALIDATION OK", res.stdout)
