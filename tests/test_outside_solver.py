"""Outside MaxSAT solvers that misbehave, through the real commands
(`maxsat-mcac --msat-path` and `gen_maxsat --msat`): a solver that fails is
one error line naming it, one that prints without end is ended at its
bound, one that damages its file damages only a private copy; and nothing
is left behind (formula files, temporary files, processes)."""
import os
import subprocess
import sys

from tests.test_cli_road import CLI, GEN_MAXSAT, ROOT, RoadCase, limit_memory, tree

# A model of the hard clauses of the test instance (WCNF_TEXT).
MODEL = "v 100110"
SPAM = "c " + "progress " * 8


class SolverCase(RoadCase):
    def setUp(self):
        super().setUp()
        self.commands = {
            "maxsat-mcac": lambda solver: (*CLI, "maxsat-mcac", self.model, "--ub", 20,
                                           "--timeout", 20, "--msat-path", solver),
            "gen_maxsat": lambda solver: (*GEN_MAXSAT, self.wcnf, "--out-file",
                                          self.tmp / "out.orvane", "--msat", solver,
                                          "--msat-timeout", 20),
        }

    def solver(self, body):
        """A shell script standing in for the solver."""
        path = self.tmp / "solver"
        path.write_text("#!/bin/sh\n" + body)
        path.chmod(0o755)
        return path

    def run_cmd(self, args):
        # Under an address-space limit: a run that kept a flood of output
        # would fail here, not take the machine's memory.
        return subprocess.run(list(map(str, args)), cwd=ROOT, capture_output=True, text=True,
                              timeout=300, preexec_fn=limit_memory)


class TestFailingSolver(SolverCase):

    def test_one_error_line(self):
        """A solver that fails, or that prints past its bound, ends the
        command with one line naming it and what happened, status 1."""
        cases = [  # (solver body, what the error line says)
            ('echo "c reading" && echo "boom: bad header" >&2 && exit 3',
             "exited with status 3 without an answer: boom: bad header"),
            # As the README's wrapper does when its solver is not installed.
            ('exec no-such-maxsat-solver "$1"',
             "exited with status 127 without an answer: "),
            ("kill -SEGV $$", "was ended by signal 11 (SIGSEGV) without an answer"),
            ('yes "o 1"', "printed more than 16 MiB on its standard output; it was ended"),
            (f'yes "{SPAM}"', "printed more than 16 MiB on its standard output; it was ended"),
            (f'yes "{SPAM}" >&2', "printed more than 16 MiB on its standard error; it was ended"),
        ]
        for command, make in self.commands.items():
            for body, says in cases:
                with self.subTest(command=command, solver=body[:30]):
                    solver = self.solver(body)
                    before = tree(self.tmp)
                    res = self.run_cmd(make(solver))
                    self.assertEqual(res.returncode, 1, res.stderr)
                    lines = res.stderr.splitlines()
                    self.assertEqual(len(lines), 1, res.stderr)
                    self.assertRegex(lines[0], r"^orvane: error: MaxSAT solver '.*solver' ")
                    self.assertIn(says, lines[0])
                    self.assertEqual(tree(self.tmp), before)
                    self.assert_nothing_left()

    def test_no_answer_in_time_is_no_error(self):
        """A solver that ran and found nothing: `c UNKNOWN` with status 0,
        also when it exits with a status of its own after a status line."""
        for body in ("exit 0", 'echo "s UNKNOWN"; exit 1'):
            with self.subTest(solver=body):
                res = self.run_cmd(self.commands["maxsat-mcac"](self.solver(body)))
                self.assertEqual(res.returncode, 0, res.stderr)
                self.assertEqual(res.stdout.splitlines()[-1], "c UNKNOWN")
                self.assertEqual(res.stderr, "")
        res = self.run_cmd(self.commands["gen_maxsat"](self.solver("exit 0")))
        self.assertEqual(res.returncode, 1)
        self.assertIn("found no complete model", res.stderr)
        self.assert_nothing_left()

    def test_answer_with_a_status_of_its_own(self):
        """Solvers that exit 10, 20 or 30 with their answer are not failures."""
        solver = self.solver(f'echo "o 3"; echo "s OPTIMUM FOUND"; echo "{MODEL}"; exit 30\n')
        res = self.run_cmd(self.commands["gen_maxsat"](solver))
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertTrue((self.tmp / "out.orvane").read_text().startswith("c p1: 1,-1\n"))


class TestSolverChildren(SolverCase):

    def test_group_ended_as_soon_as_the_solver_ends(self):
        """A solver that ends without an answer, leaving a child that holds
        its standard output and prints a model 10 s later: the child is
        ended with the solver, and what it would print is never read as the
        solver's answer. What is left in the outputs once the solver has
        ended is read for two minutes here, so that a child left running
        would be read."""
        marker, printed = self.tmp / "child", self.tmp / "printed"
        child = ("import os, sys, time\n"
                 "solver = os.getppid()\n"
                 "open(sys.argv[1], 'w').write(str(os.getpid()))\n"
                 "while os.getppid() == solver:  # until the solver has ended\n"
                 "    time.sleep(0.05)\n"
                 "time.sleep(10)\n"
                 f"print('o 3\\n{MODEL}', flush=True)\n"
                 "open(sys.argv[2], 'w').close()\n")
        solver = self.script("quitting-maxsat", (
            f"subprocess.Popen([sys.executable, '-c', {child!r}, {str(marker)!r}, "
            f"{str(printed)!r}])\n"
            f"while not os.path.exists({str(marker)!r}):\n"
            "    time.sleep(0.05)\n"))
        prelude = ("import zelkor.watch as watch\n"
                   "assert hasattr(watch, '_DRAIN_SECONDS')\n"
                   "watch._DRAIN_SECONDS = 120\n"
                   "import runpy\n"
                   "runpy.run_module('orvane.sut.gen.gen_maxsat', run_name='__main__')\n")
        out = self.tmp / "out.orvane"
        res = self.run_cmd((sys.executable, "-c", prelude, self.wcnf, "--out-file", out,
                            "--msat", solver, "--msat-timeout", 300))
        self.assertEqual(res.returncode, 1, res.stderr)
        self.assertIn("found no complete model", res.stderr)
        self.assertFalse(out.exists())
        self.assertFalse(printed.exists())
        self.assert_nothing_left([int(marker.read_text())])


class TestDamagingSolver(SolverCase):

    def test_users_instance_untouched(self):
        """The solver gets a private copy: removing it or appending to it
        changes nothing of the user's instance, and the copy is gone after."""
        log = self.tmp / "seen"
        cases = {
            "removes": 'rm -f -- "$1"',
            "appends": 'echo "1 -1 0" >> "$1"',
            "truncates": ': > "$1"',
        }
        original = self.wcnf.read_bytes()
        for case, damage in cases.items():
            with self.subTest(case):
                solver = self.solver(f'echo "$1" > "{log}"\n{damage}\n'
                                     f'echo "o 3"\necho "{MODEL}"\n')
                res = self.run_cmd(self.commands["gen_maxsat"](solver))
                self.assertEqual(res.returncode, 0, res.stderr)
                self.assertEqual(self.wcnf.read_bytes(), original)
                copy = log.read_text().strip()
                self.assertNotEqual(copy, str(self.wcnf))
                self.assertTrue(copy.endswith(".wcnf"), copy)
                self.assertFalse(os.path.lexists(copy))
                self.assert_nothing_left()


class TestReadmeWrapper(SolverCase):

    def test_found_without_activating_the_environment(self):
        """The README's RC2 wrapper names `rc2.py` alone: run as
        `.venv/bin/orvane` with the environment's folder off the PATH, the
        solver is still found beside the interpreter."""
        folder = os.path.dirname(sys.executable)
        if not os.path.isfile(os.path.join(folder, "rc2.py")):
            (self.fail if os.environ.get("CI") else self.skipTest)(
                "rc2.py (from python-sat) not installed beside the interpreter")
        path = os.pathsep.join(p for p in os.environ.get("PATH", "").split(os.pathsep)
                               if p and not os.path.isfile(os.path.join(p, "rc2.py")))
        wrapper = self.solver('exec rc2.py -vv --vnew "$1"\n')
        for command, make in self.commands.items():
            with self.subTest(command):
                res = subprocess.run(list(map(str, make(wrapper))), cwd=ROOT,
                                     capture_output=True, text=True, timeout=300,
                                     env=dict(os.environ, PATH=path))
                self.assertEqual(res.returncode, 0, res.stderr)
                self.assertEqual(res.stderr, "")
                if command == "maxsat-mcac":
                    self.assertIn("VALIDATION OK", res.stdout)
        self.assert_nothing_left()
