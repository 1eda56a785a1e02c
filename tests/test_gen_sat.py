"""SUT-G: sub-problem search, simplification and the written SUT files."""
import contextlib
import io
import pathlib
import tempfile
import threading
import unittest
from unittest import mock

from zelkor.formulas import CNF
from zelkor.solvers.sat import Glucose41

from orvane.alg.ca.ipog import IPOG
from orvane.sut import OrvaneParser
from orvane.sut.gen import gen_maxsat, gen_sat
from orvane.sut.gen.gen_sat import VarMngr, gen_sut, simplify
from orvane.utils.files import OutputError, open_output, remove_partial_files, write_formula
from orvane.val import validate_test_suite

from tests.cnf_instances import pigeonhole, planted_3sat, random_3sat, write_cnf


class TmpDirCase(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = pathlib.Path(tmp.name)


class TestSimplify(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (clauses, fixed literals, expected clauses, expected max_var)
            ([[1, 2], [-1, 3], [2, 4]], {1}, [[1], [2, 3]], 3),
            ([[2, 1]], {1}, [], 1),                   # dropped, yet 2 got a number
            ([[3, 1], [2, 3]], set(), [[1, 2], [3, 1]], 3),
            ([[1, 2], [2, 3]], {9}, [[1, 2], [2, 3]], 3),  # unused fixed literal
            ([[1, 2], [-1, 3]], {1, -1}, [], 0),      # satisfied-test runs first
            ([[2, 2, -2]], set(), [[1, 1, -1]], 1),   # duplicates and tautologies kept
        ]
        for clauses, fixed, expected, max_var in cases:
            with self.subTest(clauses=clauses, fixed=fixed):
                formula = CNF(from_clauses=clauses)
                new = simplify(formula, fixed)
                self.assertEqual(new.clauses, expected)
                self.assertEqual(new.max_var(), max_var)
                self.assertEqual(formula.clauses, clauses)

    def test_falsified_clause(self):
        with self.assertRaises(AssertionError) as ctx:
            simplify(CNF(from_clauses=[[1, 2], [-1, -2]]), {1, 2})
        self.assertEqual(ctx.exception.args[0], ([], {1, 2}))

    def test_var_mngr(self):
        vm = VarMngr()
        self.assertEqual([vm.translate_lit(lit) for lit in (5, -5, 7, -3, 7)], [1, -1, 2, -3, 2])
        self.assertEqual(vm.counter, 4)
        self.assertEqual(vm.var_mngr, {5: 1, 7: 2, 3: 3})


class TestGenSut(TmpDirCase):
    """Real formulas through the whole generator, read back and used."""

    def check_sut(self, path, n_params, source_clauses):
        sut = OrvaneParser().parse_file(path)
        self.assertEqual(sut.n_params, n_params)
        self.assertEqual(sut.params_domains, [2] * n_params)
        header = [line for line in path.read_text().splitlines() if line.startswith("c p")]
        numbers = [int(line.split(":")[0][3:]) for line in header]
        self.assertEqual(numbers, sorted(set(numbers)))
        self.assertEqual(header, [f"c p{v}: {v},{-v}" for v in numbers])
        solver = Glucose41()
        solver.add_clauses(sut.constr2cnf().clauses)
        self.assertIs(solver.solve(), True)
        # Fewer clauses than the source only when literals were fixed.
        self.assertLessEqual(len(sut.constr2cnf().clauses), len(source_clauses) + 2 * n_params)
        for strength in (2, 3):
            suite = IPOG(sut, strength, verbose=False).run()
            validate_test_suite(sut, suite, strength)

    def test_real_formulas(self):
        cases = [
            # name, clauses, gzip, options
            ("random", random_3sat(150, 615, 0), True, dict(min_confl=300, max_confl=1500)),
            ("planted", planted_3sat(150, 640, 1), False, dict(min_confl=50, max_confl=300)),
            ("pigeonhole", pigeonhole(6, 6), True, dict(min_confl=0, max_confl=1000)),
            # A growth step asks for more literals than the model has: it takes all.
            ("grown", planted_3sat(60, 200, 3), False,
             dict(min_confl=0, max_confl=0, inc_assumps=61)),
        ]
        for name, clauses, compress, options in cases:
            with self.subTest(name):
                src = write_cnf(self.tmp / f"{name}.cnf{'.gz' if compress else ''}", clauses,
                                compress=compress)
                out = self.tmp / f"{name}.orvane"
                gen_sut(src, 20, 8, out, **options)
                self.check_sut(out, 8, clauses)
                self.assertEqual([p.name for p in self.tmp.glob(".*")], [])

    def test_same_seed_same_file(self):
        src = write_cnf(self.tmp / "r.cnf", random_3sat(150, 615, 0))
        texts = []
        for i, seed in enumerate((4, 4, 5)):
            out = self.tmp / f"{i}.orvane"
            gen_sut(src, 20, 10, out, min_confl=300, max_confl=1500, seed=seed)
            texts.append(out.read_text())
        self.assertEqual(texts[0], texts[1])
        self.assertNotEqual(texts[0], texts[2])

    def test_failures(self):
        unsat = write_cnf(self.tmp / "php.cnf", pigeonhole(5, 4))
        easy = write_cnf(self.tmp / "easy.cnf", planted_3sat(60, 120, 3))
        hard = write_cnf(self.tmp / "hard.cnf", random_3sat(150, 615, 0))
        # Variables 3..10 occur in no clause: the simplified formula drops them.
        loose = write_cnf(self.tmp / "loose.cnf", [[1, 2]], n_vars=10)
        cases = [
            (unsat, dict(), "Formula is UNSAT"),
            (easy, dict(min_confl=5000), "Formula not suitable for creating a SUT"),
            (easy, dict(min_confl=0, max_confl=100, max_tries=1),
             "Could not find a suitable subproblem within 'max_tries'"),
            (hard, dict(n_params=150, min_confl=0, max_confl=10 ** 9),
             "Formula not suitable for creating a SUT"),
            # Settings refused before any solve.
            (easy, dict(n_seeds=0), "n_seeds must lie in 1..10000000, not 0"),
            (easy, dict(n_params=-1), "n_params must not be negative"),
            (easy, dict(n_params=61), "The formula has only 60 variables, fewer than the 61"),
            (loose, dict(min_confl=0), "The simplified subproblem has only 2 variables"),
            (easy, dict(min_confl=10, max_confl=5), "min_confl (10) must not exceed max_confl (5)"),
            (easy, dict(inc_assumps=0), "inc_assumps must be at least 1, not 0"),
            (easy, dict(dec_assumps=0), "dec_assumps must be at least 1, not 0"),
            (easy, dict(timeout=10 ** 14), "timeout must be at most"),
        ]
        for src, options, message in cases:
            with self.subTest(src=src.name, options=options):
                options = dict(dict(n_params=5), **options)
                out = self.tmp / "out.orvane"
                with self.assertRaises(ValueError) as ctx:
                    gen_sut(src, options.pop("timeout", 20), options.pop("n_params"), out,
                            **options)
                self.assertIn(message, str(ctx.exception))
                self.assertFalse(out.exists())

    def test_a_solver_that_cannot_fit_is_refused_before_it_is_built(self):
        """The solver over the formula read and the search's models are
        estimated before the solver is built: refused with the figures when
        they exceed the memory free, built when they fit."""
        src = write_cnf(self.tmp / "wide.cnf", [[1, 2]], n_vars=10000)
        # The engine: 72 bytes a variable, 40 a clause, 8 a literal; the
        # search: 5 models of 40 bytes a variable and 100 for propagation.
        need = 72 * 10000 + 40 + 8 * 2 + (5 * 40 + 100) * 10000
        built = []

        class Solver(Glucose41):
            def __init__(self, *args, **kwargs):
                built.append(self)
                super().__init__(*args, **kwargs)

        for memory, error in ((need, None),
                              (need - 1, "the SAT solver over its 10000 variables, 1 clauses "
                                         "and 2 literals, with 5 models of the search, needs "
                                         "at least 3.5 MiB of memory, more than the 3.5 MiB free "
                                         "on this machine")):
            built.clear()
            with self.subTest(memory=memory), \
                    mock.patch.object(gen_sat.free_memory, "memory_left", lambda: (memory, False)), \
                    mock.patch.object(gen_sat, "Glucose41", Solver):
                try:
                    gen_sut(src, 20, 2, self.tmp / "o.orvane", min_confl=0)
                    said = None
                except ValueError as err:
                    said = str(err)
                if error is None:
                    self.assertEqual(len(built), 1, said)
                    self.assertNotIn("of memory", said or "")
                else:
                    self.assertEqual((said, built), (error, []))

    def test_unreadable_input(self):
        with self.assertRaises(FileNotFoundError):
            gen_sut(self.tmp / "missing.cnf", 5, 3, self.tmp / "o.orvane")
        bad = self.tmp / "bad.cnf"
        bad.write_text("p cnf 2 1\n1 x 0\n")
        with self.assertRaisesRegex(ValueError, "not an integer"):
            gen_sut(bad, 5, 1, self.tmp / "o.orvane")


class TestWholeFileWrites(TmpDirCase):
    def test_failed_write_keeps_old_file(self):
        class Broken(CNF):
            def _write(self, stream):
                stream.write("p cnf 1 1\n")
                raise OSError("disk full")

        for name in ("f.orvane", "f.cnf.gz"):
            with self.subTest(name):
                path = self.tmp / name
                path.write_text("old\n")
                with self.assertRaisesRegex(OSError, "disk full"):
                    write_formula(Broken(from_clauses=[[1]]), path)
                self.assertEqual(path.read_text(), "old\n")
                write_formula(CNF(from_clauses=[[1, -2]]), path)
                self.assertEqual(len(list(self.tmp.iterdir())), 1)
                path.unlink()

    def test_generators_write_whole_files(self):
        """A write that breaks off leaves neither the output nor a partial file."""
        cnf = write_cnf(self.tmp / "p.cnf", planted_3sat(60, 200, 1))
        wcnf = self.tmp / "i.wcnf"
        wcnf.write_text("p wcnf 3 3 10\n10 1 2 0\n3 -1 3 0\n2 -2 0\n")

        def broken(formula, stream):
            stream.write("c p1: 1,-1\np cnf 9 9\n")
            raise OSError("disk full")

        runs = [
            lambda out: gen_sut(cnf, 20, 3, out, min_confl=0, max_confl=10 ** 6),
            lambda out: gen_maxsat.gen_sut(None, str(wcnf), 10, 2, str(out), 1),
        ]
        for i, run in enumerate(runs):
            with self.subTest(i):
                out = self.tmp / "o.orvane"
                with mock.patch.object(CNF, "_write", broken), \
                        contextlib.redirect_stdout(io.StringIO()):
                    with self.assertRaisesRegex(OSError, "disk full"):
                        run(out)
                self.assertEqual(sorted(p.name for p in self.tmp.iterdir()), ["i.wcnf", "p.cnf"])

    def test_leftovers_of_killed_writers_removed(self):
        keep = self.tmp / "keep.orvane"
        keep.write_text("x")
        with self.assertRaises(OutputError):
            with open_output(self.tmp / "a.orvane") as fh_a, \
                    open_output(self.tmp / "b.cnf.gz") as fh_b:
                fh_a.write("half")
                fh_b.write("half")
                fh_a.flush()
                fh_b.flush()
                self.assertEqual(len(list(self.tmp.iterdir())), 3)
                remove_partial_files(self.tmp)
        # The writers whose files were removed fail; nothing takes a place.
        self.assertEqual([p.name for p in self.tmp.iterdir()], ["keep.orvane"])


class TestSearch(TmpDirCase):
    """The grow/shrink loop driven by scripted conflict averages."""

    def run_script(self, averages, **options):
        src = write_cnf(self.tmp / "p.cnf", planted_3sat(80, 200, 5))
        sizes = []
        script = iter(averages)

        def measure(sat, assumps, seeds, timeout, rng=None):
            sizes.append(len(assumps))
            self.assertIs(sat.solve(list(assumps)), True)
            return sat.model(), next(script)

        with mock.patch.object(gen_sat, "solve_subproblem", measure):
            kwargs = dict(n_params=5, min_confl=100, max_confl=200, max_tries=100,
                          inc_assumps=10, dec_assumps=4)
            kwargs.update(options)
            fixed, formula = gen_sat.find_satisfiable_subproblem(
                src, kwargs["n_params"], kwargs["min_confl"], kwargs["max_confl"],
                kwargs["max_tries"], kwargs["inc_assumps"], kwargs["dec_assumps"], [1, 2], 5)
        return sizes, fixed, formula

    def test_grow_shrink_accept(self):
        sizes, fixed, formula = self.run_script([500, 500, 50, 50, 200])
        # up 10, up 10, down 4, down 4, then accepted at max_confl exactly
        self.assertEqual(sizes, [0, 10, 20, 16, 12])
        self.assertGreaterEqual(len(fixed), 12)
        self.assertEqual(len(formula.clauses), 200)

    def test_accept_at_bounds_and_first_pass(self):
        for first in (100, 200):
            sizes, fixed, _ = self.run_script([first])
            self.assertEqual(sizes, [0])

    def test_shrink_of_empty_set(self):
        with self.assertRaisesRegex(ValueError, "Could not simplify the subproblem further"):
            self.run_script([500, 50, 50, 50], dec_assumps=20)

    def test_max_tries_counts_measurements(self):
        with self.assertRaisesRegex(ValueError, "within 'max_tries'"):
            self.run_script([500, 500, 500], max_tries=3)
        sizes, _, _ = self.run_script([500, 500, 150], max_tries=4)
        self.assertEqual(sizes, [0, 10, 20])


class FiringTimer:
    """A timer that fires its function as it is cancelled: the solve ended
    just as the time ran out."""
    made = []

    def __init__(self, interval, function):
        self.function = function
        self.daemon = False
        self.cancelled = False
        FiringTimer.made.append(self)

    def start(self):
        pass

    def cancel(self):
        self.cancelled = True
        self.function()

    def join(self):
        pass


class TestSolveTimer(unittest.TestCase):
    def solver(self):
        sat = Glucose41()
        sat.add_clauses(planted_3sat(60, 200, 2))
        return sat

    def test_late_timer_does_not_stop_next_solve(self):
        sat = self.solver()
        FiringTimer.made.clear()
        with mock.patch.object(gen_sat.threading, "Timer", FiringTimer):
            for seed in (1, 2, 3):
                cc, model = gen_sat._num_conflicts_and_model(sat, [1], seed, 5)
                self.assertEqual(len(model), 60)
        self.assertTrue(all(t.daemon and t.cancelled for t in FiringTimer.made))

    def test_timeout_message_and_cleanup(self):
        class Immediate(FiringTimer):
            def start(self):
                self.function()

        sat = self.solver()
        with mock.patch.object(gen_sat.threading, "Timer", Immediate):
            with self.assertRaisesRegex(ValueError, r"^Formula could not be solved within 30s$"):
                gen_sat._num_conflicts_and_model(sat, [], 1, 30)
        self.assertIs(sat.solve(), True)

    def test_timer_cancelled_when_solve_fails(self):
        before = threading.active_count()
        sat = self.solver()
        with self.assertRaises(ValueError):
            gen_sat._num_conflicts_and_model(sat, [0], 1, 60)  # literal 0 is refused
        self.assertEqual(threading.active_count(), before)
        self.assertFalse(sat.interrupt_pending())


if __name__ == "__main__":
    unittest.main()
