"""The VUDEV-its driver and the VUDEV-its subcommand (single runs)."""
import contextlib
import io
import itertools
import os
import pathlib
import subprocess
import sys
import tempfile
import textwrap
import unittest

from zelkor.formulas import CNF
from orvane.alg.ca.vudev import PRBOTits, submit_vudev_workers, nCr
from orvane.alg.ca.vudev import vudev_its, parallel_vudev_its, utils as vudev_utils
from orvane.alg.ca.vudev.pool_manager import KernPoolManager, PoolManager
from orvane.alg.ca.vudev.test_case import TestCase
from orvane.cli.vudev_its import BoundParseError, parse_bound
from orvane.sut import ActsParser, SystemUnderTest, ParamVal as PV
from orvane.val import validate_test_suite

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEMO = ROOT / "examples" / "demo.acts"


def _constrained_sut(domains, forbidden):
    """A SUT whose constraints forbid each of the given value tuples."""
    sut_model = SystemUnderTest(domains)
    clauses = [tuple((p, v, False) for p, v in tupl) for tupl in forbidden]
    sut_model.set_constraints(ActsParser.sut_constraints2cnf(sut_model, clauses))
    return sut_model


def _pigeonhole_sut():
    """Four two-valued parameters; p0, p1 and p2 all at value 0 ask 4 pigeons
    into 3 holes (auxiliary variables). No two of these pairs are forbidden
    alone, and a solve limited to one conflict cannot refute the three."""
    sut_model = SystemUnderTest([2, 2, 2, 2])
    guard = [-sut_model.x(0, p, 0) for p in range(3)]
    hole = lambda i, j: 5 + 3 * i + j  # noqa: E731 - pigeon i in hole j
    cnf = CNF()
    for i in range(4):
        cnf.add_clause(guard + [hole(i, j) for j in range(3)])
    for j in range(3):
        for i in range(4):
            for k in range(i + 1, 4):
                cnf.add_clause(guard + [-hole(i, j), -hole(k, j)])
    sut_model.set_constraints(cnf)
    return sut_model


def _quiet(call, *args, **kwargs):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = call(*args, **kwargs)
    return result, out.getvalue().splitlines()


def run_cli(*args, cwd=ROOT, timeout=300):
    return subprocess.run([sys.executable, "-m", "orvane.cli", *map(str, args)], cwd=cwd,
                          capture_output=True, text=True, timeout=timeout,
                          env=dict(os.environ, PYTHONPATH=str(ROOT)))


def _run_script(code, timeout=120):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=ROOT,
                          capture_output=True, text=True, timeout=timeout,
                          env=dict(os.environ, PYTHONPATH=str(ROOT)))


class TestPackage(unittest.TestCase):

    def test_names(self):
        import orvane.alg.ca.vudev as pkg
        self.assertIs(pkg.PRBOTits, vudev_its.PRBOTits)
        self.assertIs(pkg.submit_vudev_workers, parallel_vudev_its.submit_vudev_workers)
        self.assertIs(pkg.nCr, vudev_utils.nCr)


class TestConstruction(unittest.TestCase):

    def test_choices(self):
        sut_model = SystemUnderTest([2, 3])
        bot = PRBOTits(sut_model, 2, pool_impl="PY", pv_heuristic="IPOG")
        self.assertEqual((bot.pool_impl, bot.pv_heuristic, bot.PoolClss, bot.pool_mngr),
                         ("py", "ipog", PoolManager, None))
        self.assertIs(PRBOTits(sut_model, 2, pool_impl="Kern").PoolClss, KernPoolManager)
        for kwargs, message in (
                ({"pool_impl": "Native"}, "^Unknown pool implementation type: Native. "
                                          "Valid values are 'py' or 'kern'$"),
                ({"pv_heuristic": "Best"}, "^Unknown pv_heuristic 'best'. Valid heuristics "
                                           "are 'exact', 'approx' and 'ipog'$"),
                ({"pool_impl": "x", "pv_heuristic": "y"}, "^Unknown pool implementation")):
            with self.subTest(kwargs=kwargs), self.assertRaisesRegex(ValueError, message):
                PRBOTits(sut_model, 2, **kwargs)

    def test_constraint_solver_and_seed(self):
        sut_model = SystemUnderTest([2, 3])
        bot = PRBOTits(sut_model, 2)
        x = sut_model.x
        aux = sut_model.constr2cnf().max_var()
        # Exactly one value of parameter 1.
        self.assertFalse(bot.solver.solve([x(0, 1, 0), x(0, 1, 2)]))
        self.assertTrue(bot.solver.solve([-x(0, 1, 0), -x(0, 1, 2)]))
        self.assertGreaterEqual(bot.solver.max_var(), aux)
        a, b = PRBOTits(sut_model, 2, seed=5), PRBOTits(sut_model, 2, seed=5)
        self.assertEqual([a.rng.random() for _ in range(3)], [b.rng.random() for _ in range(3)])


class TestChecksAndAmendment(unittest.TestCase):

    def _driver(self, sut_model, strength=2):
        bot = PRBOTits(sut_model, strength)
        bot.pool_mngr = PoolManager(sut_model, strength, 1, verbose=False)
        bot.pool_mngr.fill_pool()
        return bot

    def test_consistent_answers(self):
        sut_model = _constrained_sut([2, 2, 3], [[(0, 1), (2, 2)]])
        bot = self._driver(sut_model)
        is_sat, test = bot.consistent([])
        self.assertTrue(is_sat)
        self.assertEqual(len(test), 3)
        self.assertTrue(all(isinstance(pv, PV) for pv in test))
        self.assertEqual(bot.consistent([(0, 1), (1, 0)], use_maybe=True), (True, []))
        before = bot.pool_mngr.pool_size
        is_sat, core = bot.consistent([(0, 1), (2, 2)])
        self.assertEqual((is_sat, core), (False, frozenset({(0, 1), (2, 2)})))
        self.assertEqual(bot.pool_mngr.num_forbidden, 1)
        self.assertEqual(bot.pool_mngr.pool_size, before - 1)

    def test_amend_takes_back_the_newest_parameter_in_the_core(self):
        sut_model = _constrained_sut([2, 2, 2, 2, 2], [[(1, 1), (4, 1)]])
        bot = self._driver(sut_model)
        test = TestCase(sut_model)
        for p in (4, 1, 3):
            test.fix_param(p, 1)
        self.assertEqual(bot.amend_test_case(test, complete_test=False), [PV(1, 1)])
        self.assertEqual(test.test_case, [None, None, None, 1, 1])
        self.assertEqual(bot.amend_test_case(test), [])
        self.assertTrue(test.is_complete())
        self.assertNotEqual(test.test_case[1], 1)
        # Constraints that allow no test give an empty core.
        dead = SystemUnderTest([2, 2])
        cnf = CNF()
        cnf.add_clause([1])
        cnf.add_clause([-1])
        dead.set_constraints(cnf)
        bot = PRBOTits(dead, 2)
        bot.pool_mngr = PoolManager(dead, 2, 1, verbose=False)
        test = TestCase(dead)
        test.fix_param(0, 0)
        with self.assertRaisesRegex(RuntimeError, "no parameter found in core"):
            bot.amend_test_case(test)

    def test_can_cover_places_a_seed_into_an_existing_test(self):
        sut_model = SystemUnderTest([2, 2, 2])
        bot = self._driver(sut_model)
        test = TestCase(sut_model)
        test.fix_tuple([(0, 0), (1, 0)])
        bot.pool_mngr.add_test_case(test)
        self.assertTrue(bot.can_cover(frozenset({(1, 0), (2, 1)})))
        self.assertEqual(bot.pool_mngr.test_suite, [[0, 0, 1]])
        self.assertFalse(bot.can_cover(frozenset({(0, 1), (2, 1)})))


class TestRun(unittest.TestCase):

    def test_suites_validate_with_every_option(self):
        sut_model = _constrained_sut([3, 2, 2, 3, 2], [[(0, 2), (3, 2)], [(1, 1), (2, 1)]])
        for init, kwargs in (({}, {}), ({"pv_heuristic": "approx"}, {}),
                             ({"pv_heuristic": "ipog"}, {"max_pool_size": 3}),
                             ({}, {"maxsat_timeout": 5, "refine_min_free_tests": 1,
                                   "maxsat_lits_threshold": nCr(5, 2) * 6}),
                             ({"pool_impl": "kern"}, {})):
            with self.subTest(init=init, kwargs=kwargs):
                suite, _ = _quiet(PRBOTits(sut_model, 2, **init).run, verbose=False, **kwargs)
                self.assertTrue(all(-1 not in row for row in suite))
                validate_test_suite(sut_model, suite, 2)
        suite, lines = _quiet(PRBOTits(sut_model, 2).run, complete_tests=False, verbose=False)
        self.assertEqual(lines, [])
        validate_test_suite(sut_model, suite, 2)

    def test_each_test_ends_with_a_full_check(self):
        """The growth checks each pair with a one-conflict budget, which lets
        a forbidden triple through; only the full check that ends each test
        takes it back. Both pools, several seeds: every suite is valid."""
        sut_model = _pigeonhole_sut()
        guarded = [sut_model.x(0, p, 0) for p in range(3)]
        bot = PRBOTits(sut_model, 2)
        bot.solver.set_conf_budget(1)
        self.assertIsNone(bot.solver.solve_hard_limited(guarded))
        self.assertIs(bot.solver.solve(guarded), False)
        for pool_impl in ("py", "kern"):
            for seed in range(1, 9):
                with self.subTest(pool_impl=pool_impl, seed=seed):
                    bot = PRBOTits(sut_model, 2, pool_impl=pool_impl, seed=seed)
                    suite, _ = _quiet(bot.run, verbose=False)
                    validate_test_suite(sut_model, suite, 2)

    def test_progress_lines(self):
        sut_model = SystemUnderTest([2, 2, 2, 2])
        suite, lines = _quiet(PRBOTits(sut_model, 2).run)
        self.assertEqual(lines[0], "c Finish TuplsMngr initialization")
        progress = [line for line in lines if line.startswith("o T:")]
        self.assertEqual(len(progress), len(suite))
        self.assertTrue(progress[0].startswith("o T:1;TCov:6;AccCov:6"))
        self.assertEqual(progress[-1].split(";AccCov:")[1], "24")
        self.assertIn("c Num forbidden: 0", lines)

    def test_warm_start_and_range(self):
        sut_model = SystemUnderTest([2, 3, 2])
        full = PRBOTits(sut_model, 2).run(verbose=False)
        bot = PRBOTits(sut_model, 2, ws_test_suite=full)
        self.assertEqual(bot.run(verbose=False), [])
        self.assertEqual(len(bot.pool_mngr._test_suite.test_suite(0)), len(full))
        with self.assertRaisesRegex(NotImplementedError, "Warm-start tests"):
            PRBOTits(sut_model, 2, pool_impl="kern", ws_test_suite=full).run(verbose=False)
        start, end = frozenset({(0, 1), (1, 0)}), frozenset({(1, 1), (2, 1)})
        bot = PRBOTits(sut_model, 2, start_tupl=start, end_tupl=end)
        part = bot.run(verbose=False)
        validate_test_suite(sut_model, part, 2, start, end)
        # Only the range is covered: the whole space is not.
        with self.assertRaises(Exception):
            validate_test_suite(sut_model, part, 2)

    def test_constraints_that_allow_no_test(self):
        sut_model = SystemUnderTest([2, 2, 3])
        cnf = CNF()
        cnf.add_clause([1])
        cnf.add_clause([-1])
        sut_model.set_constraints(cnf)
        suite, _ = _quiet(PRBOTits(sut_model, 2).run, verbose=False)
        self.assertEqual(suite, [])
        validate_test_suite(sut_model, suite, 2)


class TestTimeLimit(unittest.TestCase):

    def test_time_limit_prints_completed_tests_and_hands_them_over(self):
        res = _run_script("""
            from orvane.alg.ca.vudev import PRBOTits
            from orvane.sut import SystemUnderTest
            def handed(suite):
                assert all(-1 not in row for row in suite), suite
                print("handed", len(suite))
            PRBOTits(SystemUnderTest([4] * 40), 3).run(
                time_limit=1, verbose=False, max_pool_size=200, on_time_limit=handed)
            print("run returned")
        """)
        self.assertEqual(res.returncode, 0, res.stderr)
        lines = res.stdout.splitlines()
        start = lines.index("c Time limit reached. Print current test suite and exit.")
        self.assertEqual(lines[start + 1], "c T: " + ",".join(f"p{i}" for i in range(40)))
        tests = [line for line in lines[start + 2:] if line.startswith("c T: ")]
        self.assertGreater(len(tests), 0)
        self.assertTrue(all("*" not in line for line in tests))
        self.assertEqual(lines[-2:], [f"handed {len(tests)}", vudev_utils.TimeLimit.INCOMPLETE])

    def test_failed_run_disarms_the_timer(self):
        res = _run_script("""
            import time
            from orvane.alg.ca.vudev import PRBOTits
            from orvane.sut import SystemUnderTest
            driver = PRBOTits(SystemUnderTest([2, 2, 2]), 2)
            def fail():
                raise RuntimeError("broken")
            driver.bot_algorithm = fail
            try:
                driver.run(time_limit=0.2, verbose=False)
            except RuntimeError:
                time.sleep(0.6)
                raise SystemExit(3)
        """)
        self.assertEqual(res.returncode, 3, res.stderr)
        self.assertNotIn("Time limit", res.stdout)

    def test_suite_is_called_incomplete_only_when_tuples_are_left(self):
        """The time limit strikes during the last refinement, when every tuple
        is covered already: the suite printed is whole and not called
        incomplete, with either driver."""
        for module, pool in (("orvane.alg.ca.vudev.vudev_its", "PRBOTits"),
                             ("orvane.alg.ca.vudev_orig", "ZEZODuvaDore")):
            with self.subTest(driver=pool):
                res = _run_script(f"""
                    import time
                    from {module} import {pool} as Driver, PoolManager
                    from orvane.sut import SystemUnderTest
                    PoolManager.refine_while_window_full = lambda self: None
                    PoolManager.refine = lambda self, **kwargs: time.sleep(60)
                    Driver(SystemUnderTest([2, 3, 2, 2]), 2).run(
                        time_limit=2, verbose=False, maxsat_timeout=5)
                """)
                self.assertEqual(res.returncode, 0, res.stderr)
                lines = res.stdout.splitlines()
                start = lines.index("c Time limit reached. Print current test suite and exit.")
                self.assertNotIn(vudev_utils.TimeLimit.INCOMPLETE, lines)
                sut_model = SystemUnderTest([2, 3, 2, 2])
                tests = [sut_model.test_case_to_indxs(line[5:].split(","))
                         for line in lines[start + 2:]]
                validate_test_suite(sut_model, tests, 2)

    def test_command_line_writes_the_suite_cut_short(self):
        with tempfile.TemporaryDirectory() as tmp:
            model = pathlib.Path(tmp) / "big.acts"
            params = "\n".join(f"p{i} (int): 0,1,2,3" for i in range(40))
            model.write_text(f"[System]\nName: big\n[Parameter]\n{params}\n")
            for impl in ("new", "orig"):
                out = pathlib.Path(tmp) / "0.csv"
                res = run_cli("VUDEV-its", model, "-t", "3", "--time-limit", "1", "--out-file", out,
                              "--max-pool-size", "200", "--impl", impl)
                self.assertEqual(res.returncode, 0, res.stderr)
                lines = res.stdout.splitlines()
                self.assertIn("c Time limit reached. Print current test suite and exit.", lines)
                n_tests = sum(line.startswith("c T: ") for line in lines) - 1
                self.assertIn(f"Test suite size: {n_tests}", lines)
                self.assertEqual(lines[-1], "c Test suite incomplete: the time limit was reached "
                                            "before every tuple was covered")
                self.assertEqual(len(out.read_text().splitlines()), n_tests + 1)
                self.assertEqual(sorted(os.listdir(tmp)), ["0.csv", "big.acts"])
                out.unlink()
                if os.path.exists("/dev/full"):
                    # A suite that cannot be written at the time limit: one line.
                    res = run_cli("VUDEV-its", model, "-t", "3", "--time-limit", "1",
                                  "--out-file", "/dev/full", "--max-pool-size", "200",
                                  "--impl", impl)
                    self.assertEqual(res.returncode, 1, res.stderr)
                    self.assertEqual(len(res.stderr.splitlines()), 1, res.stderr)
                    self.assertRegex(res.stderr, "^orvane: error: .*/dev/full")


class TestBoundParser(unittest.TestCase):

    def test_accepted_and_refused_texts(self):
        bound = frozenset({(0, 1), (3, 0)})
        for text in ("frozenset({(0,1),(3,0)})", "{ (0, 1) , (3, 0) }", "{(3,0),(0,1),}",
                     " \tfrozenset ( { (0,1), (3,0), (0,1) } ) "):
            with self.subTest(text=text):
                self.assertEqual(parse_bound(text), bound)
        self.assertIsNone(parse_bound("None"))
        for text in ("", "(0,1)", "{(0,1)} x", "{(0,1)", "{}", "{(0,1,2)}", "{(-1,0)}",
                     "{(0,1.5)}", "__import__('os')", "set({(0,1)})", "{(0,1)},", "None None"):
            with self.subTest(text=text), self.assertRaises(BoundParseError):
                parse_bound(text)


class TestCommand(unittest.TestCase):
    """The subcommand in a child process."""

    def test_single_run(self):
        res = run_cli("VUDEV-its", DEMO, "-t", "2", "--seed", "3")
        self.assertEqual(res.returncode, 0, res.stderr)
        lines = res.stdout.splitlines()
        self.assertTrue(lines[0].startswith("c CMD: "))
        self.assertTrue(lines[1].startswith("c Namespace(all_missing_tuples=False, "))
        self.assertIn("c Initializing VUDEV-its with start tuple 'None' and end tuple 'None'",
                      lines)
        n_tests = sum(line.startswith("c T: ") for line in lines) - 1
        self.assertIn(f"Test suite size: {n_tests}", lines)
        self.assertIn(f"Validating real test suite with {n_tests} tests...", lines)
        self.assertEqual(lines[-3:-1], ["VALIDATION OK", "Num covered: 179"])

    def test_variants_and_warm_start(self):
        with tempfile.TemporaryDirectory() as tmp:
            ws = pathlib.Path(tmp) / "ws"
            ws.mkdir()
            for impl in ("orig", "new"):
                args = ["--impl", impl, "--max-mem-GB", "0.2", "--out-file", ws / f"{impl}.csv"]
                res = run_cli("VUDEV-its", DEMO, *args)
                self.assertEqual(res.returncode, 0, res.stderr)
                self.assertIn("VALIDATION OK", res.stdout)
                # The earlier variant bounds its pool in tuples, the default
                # pool in bytes: a share of what the process has not taken.
                self.assertRegex(res.stdout, r"c Chunk size for 0\.2GB: \d+\n" if impl == "orig"
                                 else r"c Memory bound 0\.2GB: the pool takes at most \d")
            sizes = [len((ws / f"{i}.csv").read_text().splitlines()) - 1 for i in ("orig", "new")]
            res = run_cli("VUDEV-its", DEMO, "--ws-csv-folder", ws, "--pool-impl", "py")
            self.assertEqual(res.returncode, 0, res.stderr)
            self.assertIn(f"c Loaded {sum(sizes)} previous tests", res.stdout)
            self.assertIn("Test suite size: 0", res.stdout)
            self.assertIn(f"Validating real test suite with {sum(sizes)} tests...", res.stdout)
            self.assertIn("VALIDATION OK", res.stdout)
            res = run_cli("VUDEV-its", DEMO, "--pool-impl", "kern", "--pv-heuristic", "ipog")
            self.assertEqual(res.returncode, 0, res.stderr)
            self.assertIn("VALIDATION OK", res.stdout)

    def test_largest_values_work(self):
        """The largest pool size, window size and memory bound the options
        take run as if there were no bound, with every pool."""
        cases = [("--max-pool-size", 2 ** 63 - 1, "--pool-impl", "kern"),
                 ("--max-pool-size", 2 ** 63 - 1, "--max-window-size", 2 ** 63 - 1,
                  "--maxsat-timeout", 2),
                 ("--max-mem-GB", 2 ** 33 - 1, "--maxsat-timeout", 2),
                 ("--max-mem-GB", 2 ** 33 - 1, "--impl", "orig")]
        for args in cases:
            with self.subTest(args=args):
                res = run_cli("VUDEV-its", DEMO, *args)
                self.assertEqual(res.returncode, 0, res.stderr)
                self.assertIn("VALIDATION OK", res.stdout)

    def test_warm_start_suites(self):
        """Warm-start columns may come in any order; a file that does not fit
        the SUT is one error line naming the file and the line, before any
        building."""
        with tempfile.TemporaryDirectory() as tmp:
            tmp = pathlib.Path(tmp)
            res = run_cli("VUDEV-its", DEMO, "--out-file", tmp / "full.csv", "--skip-validation")
            self.assertEqual(res.returncode, 0, res.stderr)
            rows = [line.split(",") for line in (tmp / "full.csv").read_text().splitlines()]
            ws = tmp / "ws"
            ws.mkdir()
            (ws / "a.csv").write_text("".join(",".join(row[::-1]) + "\n" for row in rows))
            res = run_cli("VUDEV-its", DEMO, "--ws-csv-folder", ws)
            self.assertEqual(res.returncode, 0, res.stderr)
            self.assertIn(f"c Loaded {len(rows) - 1} previous tests", res.stdout)
            self.assertIn("Test suite size: 0", res.stdout)
            self.assertIn("VALIDATION OK", res.stdout)

            header = "OS,Browser,Payment,Currency,Login,Cart,Shipping"
            good = "macOS,Safari,Card,EUR,true,one,standard"
            bad_files = [
                (f"{header},Extra\n{good},x\n", 1, "column 'Extra' names no parameter of the SUT"),
                (f"{header.rsplit(',', 1)[0]}\n{good.rsplit(',', 1)[0]}\n", 1,
                 "no column for parameter 'Shipping'"),
                (f"{header}\n{good}\n{good.replace('Safari', 'Opera')}\n", 3,
                 "'Opera' is no value of parameter 'Browser'"),
                (f"{header}\n{good.replace('macOS', 'Linux')}\n", 2,
                 "the constraints forbid this test"),
            ]
            for text, line, reason in bad_files:
                with self.subTest(reason=reason):
                    (ws / "b.csv").write_text(text)
                    res = run_cli("VUDEV-its", DEMO, "--ws-csv-folder", ws)
                    self.assertEqual(res.returncode, 1, res.stderr)
                    self.assertEqual(res.stderr, f"orvane: error: argument --ws-csv-folder: "
                                                 f"'{ws / 'b.csv'}', line {line}: {reason}\n")
                    self.assertEqual(res.stdout, "")

    def test_warm_start_line_ends(self):
        """A suite with carriage-return line ends is read whole: a forbidden
        test in it stops the run, and a value that holds a line break stays
        on the one error line."""
        header = "OS,Browser,Payment,Currency,Login,Cart,Shipping"
        good = "macOS,Safari,Card,EUR,true,one,standard"
        cases = [
            ([header, good, good.replace("macOS", "Linux")], "\r",
             "line 3: the constraints forbid this test"),
            ([header, good, good.replace("macOS", '"mac\nOS"')], "\r\n",
             "line 3: 'mac\\nOS' is no value of parameter 'OS'"),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            ws = pathlib.Path(tmp)
            for rows, end, reason in cases:
                with self.subTest(reason=reason):
                    (ws / "a.csv").write_bytes(end.join(rows).encode() + end.encode())
                    res = run_cli("VUDEV-its", DEMO, "--ws-csv-folder", ws)
                    self.assertEqual(res.returncode, 1, res.stderr)
                    self.assertEqual(res.stdout, "")
                    self.assertEqual(len(res.stderr.splitlines()), 1, res.stderr)
                    self.assertTrue(res.stderr.startswith(
                        f"orvane: error: argument --ws-csv-folder: '{ws / 'a.csv'}', {reason}"),
                        res.stderr)
            self.assertEqual(os.listdir(ws), ["a.csv"])

    def test_the_tools_own_suites_read_back(self):
        """A suite with open values ('*', as --no-complete-tests writes it)
        warm-starts a run: an open value covers nothing, and no tuple is put
        into a warm-start test, so the suite written and the warm-start
        suites together cover every allowed pair."""
        from orvane.sut.checkers import SatForbiddenTuplChecker
        header = "OS,Browser,Payment,Currency,Login,Cart,Shipping"
        with tempfile.TemporaryDirectory() as tmp:
            ws = pathlib.Path(tmp) / "ws"
            ws.mkdir()
            # The pairs of the first parameters only, with the others open.
            res = run_cli("VUDEV-its", DEMO, "--no-complete-tests", "--out-file", ws / "a.csv",
                          "--end-tupl", "{(0,0),(3,0)}", "--skip-validation")
            self.assertEqual(res.returncode, 0, res.stderr)
            self.assertIn(",*", (ws / "a.csv").read_text())
            # A test open everywhere could take any tuple, and one open but
            # for two values.
            (ws / "b.csv").write_text(f"{header}\n*,*,*,*,*,*,*\n*,*,Card,*,false,*,*\n")
            out = pathlib.Path(tmp) / "out.csv"
            res = run_cli("VUDEV-its", DEMO, "--ws-csv-folder", ws, "--out-file", out)
            self.assertEqual(res.returncode, 0, res.stderr)
            n_warm = sum(len(f.read_text().splitlines()) - 1 for f in ws.iterdir())
            self.assertIn(f"c Loaded {n_warm} previous tests", res.stdout)
            self.assertIn("VALIDATION OK", res.stdout)
            written = [line.split(",") for line in out.read_text().splitlines()[1:]]
            self.assertTrue(written and all("*" not in test for test in written))
            warm = [line.split(",") for f in sorted(ws.iterdir())
                    for line in f.read_text().splitlines()[1:]]
            sut_model = ActsParser().parse_file(str(DEMO))
            checker = SatForbiddenTuplChecker(sut_model)
            for (p, q) in itertools.combinations(range(sut_model.n_params), 2):
                for v, w in itertools.product(range(sut_model.params_domains[p]),
                                              range(sut_model.params_domains[q])):
                    if checker.is_allowed([(p, v), (q, w)]) is not True:
                        continue
                    names = [sut_model.params_values[sut_model.params_names[k]][i]
                             for k, i in ((p, v), (q, w))]
                    self.assertTrue(any([test[p], test[q]] == names for test in written + warm),
                                    names)

    def test_a_named_pipe_in_the_warm_start_folder(self):
        """A single run reads a named pipe once, as a file; a parallel
        master, whose workers read the folder again, refuses it before
        reading it."""
        with tempfile.TemporaryDirectory() as tmp:
            ws = pathlib.Path(tmp) / "ws"
            ws.mkdir()
            res = run_cli("VUDEV-its", DEMO, "--out-file", pathlib.Path(tmp) / "s.csv",
                          "--skip-validation")
            self.assertEqual(res.returncode, 0, res.stderr)
            n_tests = len((pathlib.Path(tmp) / "s.csv").read_text().splitlines()) - 1
            os.mkfifo(ws / "p.csv")
            writer = subprocess.Popen(["sh", "-c", 'exec cat "$0" > "$1"', "s.csv", "ws/p.csv"],
                                      cwd=tmp)
            try:
                res = run_cli("VUDEV-its", DEMO, "--ws-csv-folder", ws)
            finally:
                writer.kill()
                writer.wait()
            self.assertEqual(res.returncode, 0, res.stderr)
            self.assertIn(f"c Loaded {n_tests} previous tests", res.stdout)
            self.assertIn("VALIDATION OK", res.stdout)
            res = run_cli("VUDEV-its", DEMO, "--ws-csv-folder", ws, "--parallel-num-pools", "2",
                          "--max-pool-size", "9", "--submitter-script", "/bin/true",
                          "--out-folder", tmp)
            self.assertEqual(res.returncode, 1, res.stderr)
            self.assertEqual(res.stderr, f"orvane: error: argument --ws-csv-folder: "
                                         f"'{ws / 'p.csv'}' is not a regular file; in parallel "
                                         "mode every worker reads the warm-start suites again\n")

    def test_earlier_variant_with_refinement(self):
        res = run_cli("VUDEV-its", DEMO, "-t", "3", "--impl", "orig", "--maxsat-timeout", "10",
                      "--intermediate-maxsat-timeout", "2", "--max-window-size", "800")
        self.assertEqual(res.returncode, 0, res.stderr)
        lines = res.stdout.splitlines()
        self.assertIn("c Finish TuplsMngr initialization", lines)
        self.assertTrue(any(line.startswith("c [REFINE] Improved UB") for line in lines))
        n_tests = sum(line.startswith("c T: ") for line in lines) - 1
        self.assertIn(f"Validating real test suite with {n_tests} tests...", lines)
        self.assertIn("VALIDATION OK", lines)

    def test_a_memory_bound_that_leaves_no_room_for_the_pool(self):
        """The model is read within --max-mem-GB too, so a bound below what the
        process holds stops the reader first; the pool's own refusals, in
        process."""
        from orvane.cli import vudev_its as cli
        from orvane.cli.__main__ import get_parser

        sut_model = ActsParser().parse_file(DEMO)
        for impl, refuse, needle in (
                ("new", cli._pool_bytes, "0.0 GB leaves no room for the pool beside the"),
                ("orig", cli._pool_size,
                 "the pool must hold at least one tuple; --max-mem-GB 0.0 holds 0")):
            with self.subTest(impl=impl):
                args = get_parser().parse_args(["VUDEV-its", str(DEMO), "--max-mem-GB", "0",
                                                "--impl", impl])
                err = io.StringIO()
                with contextlib.redirect_stderr(err), self.assertRaises(SystemExit) as cm:
                    refuse(args, sut_model)
                self.assertEqual(cm.exception.code, 1)
                self.assertIn(needle, err.getvalue())

    def test_bad_input(self):
        with tempfile.TemporaryDirectory() as tmp:
            cases = [
                (("--start-tupl", "{(0,1)"), 1, "argument --start-tupl: cannot read bound"),
                (("--end-tupl", "{(0,1),(9,0)}"), 1, "(9, 0) is not a parameter value"),
                (("--end-tupl", "{(0,1)}"), 1, "one value to each of 2 different parameters"),
                (("--max-mem-GB", "0"), 1, "line 5: 1 parameters of 3 values and 0 constraint "
                 "clauses take at least 1.7 KiB of memory, more than a reader may keep: half of "
                 "the 0 B that --max-mem-GB 0.0 leaves; reading stopped"),
                (("--max-mem-GB", "-1"), 1, "-1.0 is not a memory size"),
                (("--ws-csv-folder", tmp), 1, "no *.csv file"),
                (("--pool-impl", "kern", "--maxsat-timeout", "3"), 1,
                 "--pool-impl kern takes neither a tuple range nor refinement nor warm-start "
                 "suites: drop --maxsat-timeout"),
                (("--pool-impl", "kern", "--ws-csv-folder", tmp), 1, "drop --ws-csv-folder"),
                (("--max-pool-size", "5", "--max-mem-GB", "1"), 2, "not allowed with"),
                (("--parallel-num-pools", "4"), 255,
                 "ERROR: Pool size cannot be None in parallel mode"),
                (("--parallel-num-pools", "4", "--max-pool-size", "9"), 255,
                 "ERROR: Submitter script cannot be None in parallel mode"),
            ]
            for args, status, needle in cases:
                with self.subTest(args=args):
                    res = run_cli("VUDEV-its", DEMO, *args)
                    self.assertEqual(res.returncode, status, res.stderr)
                    self.assertIn(needle, res.stderr)
                    self.assertNotIn("Traceback", res.stderr)
                    self.assertEqual(res.stdout, "")


if __name__ == "__main__":
    unittest.main()
