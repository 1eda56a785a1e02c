"""The MaxSAT-based SUT generator, its program and the MaxSAT black-box runner."""
import contextlib
import gzip
import io
import itertools
import os
import pathlib
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

from zelkor import free_memory
from zelkor.blackbox import SystemBlackBox
from zelkor.free_memory import format_bytes
from zelkor.formulas.loaders import load_cnf, load_wcnf
from zelkor.solvers.sat import Glucose41

from orvane.sut import OrvaneParser
from orvane.enc import linear
from orvane.sut.gen import gen_maxsat, maxsat_memory
from orvane.sut.gen.maxsat_blackbox import MaxSATBlackBox

ROOT = pathlib.Path(__file__).resolve().parent.parent


def find_rc2():
    beside = pathlib.Path(sys.executable).parent / "rc2.py"
    return str(beside) if beside.exists() else shutil.which("rc2.py")


# A small weighted instance: variable 6 occurs only in a soft clause.
WCNF_TEXT = """p wcnf 6 9 100
100 1 2 3 0
100 -1 -2 0
100 -3 4 5 0
4 1 0
3 -4 2 0
2 3 5 0
3 -5 -2 6 0
1 -6 0
2 4 -1 0
"""


class GenCase(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = pathlib.Path(tmp.name)
        self.inst = self.tmp / "inst.wcnf"
        self.inst.write_text(WCNF_TEXT)

    def script(self, name, body):
        path = self.tmp / name
        path.write_text("#!/bin/sh\n" + body)
        path.chmod(0o755)
        return str(path)

    def fixed_model_solver(self, bits):
        """An executable that 'solves' any instance with the given model."""
        return self.script(f"solver_{bits}", f"echo 'o 1'\necho 'v {bits}'\n")

    def rc2_solver(self, keep=None):
        """rc2.py of python-sat; with ``keep``, a path, the instance it gets
        is copied there first."""
        rc2 = find_rc2()
        if rc2 is None:
            self.fail("rc2.py (python-sat) is not installed")
        copy = f'cp "$1" {shlex.quote(str(keep))}\n' if keep else ""
        return self.script("rc2", f'{copy}exec {shlex.quote(rc2)} --vnew -vv "$1"\n')

    def generate(self, msat, n_params=30, seed=1, gen=gen_maxsat.gen_sut):
        out = self.tmp / "out.orvane"
        stdout = io.StringIO()
        with contextlib.redirect_stdout(stdout):
            gen(msat, str(self.inst), 30, n_params, str(out), seed)
        return out, stdout.getvalue().splitlines()


def allowed_assignments(cnf, n_vars):
    """The assignments of variables 1..n_vars that extend to a model of cnf."""
    solver = Glucose41()
    solver.add_clauses(cnf.clauses)
    allowed = set()
    for signs in itertools.product((1, -1), repeat=n_vars):
        lits = tuple(s * v for s, v in zip(signs, range(1, n_vars + 1)))
        if solver.solve(list(lits)):
            allowed.add(lits)
    return allowed


def expected_assignments(wcnf, bound):
    """Brute force: hard clauses hold and the falsified soft weight <= bound."""
    result = set()
    for signs in itertools.product((1, -1), repeat=wcnf.max_var()):
        lits = tuple(s * v for s, v in zip(signs, range(1, wcnf.max_var() + 1)))
        true = set(lits)
        if all(any(lit in true for lit in c) for c in wcnf.hard_clauses) \
                and wcnf.cost(lits) <= bound:
            result.add(lits)
    return result


def optimum(wcnf):
    costs = [wcnf.cost(lits) for lits in expected_assignments(wcnf, float("inf"))]
    return min(costs)


class TestGenSut(GenCase):
    def test_end_to_end(self):
        """RC2 and our linear solver both find the optimum; the SUT allows
        exactly the assignments within the budget (checked by brute force)."""
        wcnf = load_wcnf(self.inst)
        opt = optimum(wcnf)
        bound = (15 + opt) // 2
        for msat, opening in ((self.rc2_solver(), f"c Solving with {self.tmp / 'rc2'} during 30s"),
                              (None, "c Solving with Linear during 30s")):
            with self.subTest(msat=msat):
                out, lines = self.generate(msat)
                self.assertEqual(lines[0], opening)
                self.assertIn(f"c Found model with cost {opt} (max cost: 15). Bound: {bound}",
                              lines)
                self.assertEqual(lines[-1], "c Finished building formula")
                cnf = load_cnf(out, return_complete=True)
                self.assertEqual(cnf.comments, [f"p{v}: {v},{-v}" for v in range(1, 7)])
                self.assertEqual(allowed_assignments(cnf, 6), expected_assignments(wcnf, bound))
                sut = OrvaneParser().parse_file(out)
                self.assertEqual(sut.params_names, [f"p{v}" for v in range(1, 7)])

    def test_outside_solver_reads_what_the_reader_read_over(self):
        """An instance behind a byte-order mark, ended by a '%' line as
        SATLIB files are, or whose lines end at a carriage return alone,
        plain or gzip, gives the outside solver the formula as read (what a
        solver that splits lines at line feeds reads too): the SUT is the
        plain instance's."""
        plain, _ = self.generate(self.rc2_solver())
        expected = plain.read_bytes()
        seen = self.tmp / "seen"
        for name, data, mark in (("mark", b"\xef\xbb\xbf" + WCNF_TEXT.encode(), b"\xef\xbb\xbf"),
                                 ("percent", WCNF_TEXT.encode() + b"%\n0\n", b"%"),
                                 ("cr", WCNF_TEXT.replace("\n", "\r").encode(), b"\r")):
            for packed in (False, True):
                with self.subTest(name=name, gzip=packed):
                    self.inst = self.tmp / (name + (".wcnf.gz" if packed else ".wcnf"))
                    self.inst.write_bytes(gzip.compress(data) if packed else data)
                    out, _ = self.generate(self.rc2_solver(keep=seen))
                    self.assertEqual(out.read_bytes(), expected)
                    given = seen.read_bytes()
                    self.assertNotIn(mark, gzip.decompress(given) if packed and
                                     given.startswith(b"\x1f\x8b") else given)

    def test_linear_route_declares_only_instance_variables(self):
        for seed in (1, 2, 3):
            out, _ = self.generate(None, n_params=4, seed=seed)
            numbers = [int(n[1:]) for n in OrvaneParser().parse_file(out).params_names]
            self.assertEqual(len(numbers), 4)
            self.assertTrue(all(1 <= n <= 6 for n in numbers), numbers)

    def test_bounds_and_relaxation(self):
        wcnf = load_wcnf(self.inst)
        # (model bits, expected cost); max cost 15
        for bits in ("100110", "100011", "010101"):
            with self.subTest(bits=bits):
                model = [v if b == "1" else -v for v, b in enumerate(bits, 1)]
                cost = wcnf.cost(model)
                bound = (15 + cost) // 2
                out, lines = self.generate(self.fixed_model_solver(bits))
                self.assertEqual(lines[1], f"c Found model with cost {cost} (max cost: 15). "
                                           f"Bound: {bound}")
                cnf = load_cnf(out)
                # hard clauses, then per soft clause of k > 1 literals: the
                # clause with its relaxation variable, then k two-literal
                # clauses; unit soft clauses add nothing
                self.assertEqual(cnf.clauses[:3], wcnf.hard_clauses)
                self.assertEqual(cnf.clauses[3:6], [[-4, 2, 7], [4, -7], [-2, -7]])
                self.assertEqual(cnf.clauses[6:9], [[3, 5, 8], [-3, -8], [-5, -8]])
                self.assertEqual(cnf.clauses[9:13], [[-5, -2, 6, 9], [5, -9], [2, -9], [-6, -9]])
                self.assertEqual(cnf.clauses[13:16], [[4, -1, 10], [-4, -10], [1, -10]])
                self.assertEqual(allowed_assignments(cnf, 6), expected_assignments(wcnf, bound))

    def test_parameter_choice(self):
        solver = self.fixed_model_solver("101010")
        declared = {}
        for n_params, seed in ((3, 1), (3, 1), (3, 2), (0, 1), (6, 1), (9, 1)):
            out, _ = self.generate(solver, n_params=n_params, seed=seed)
            names = OrvaneParser().parse_file(out).params_names
            self.assertGreater(len(load_cnf(out).clauses), 16)
            declared.setdefault((n_params, seed), names)
            self.assertEqual(declared[(n_params, seed)], names)
            self.assertEqual(len(names), min(n_params, 6))
            numbers = [int(n[1:]) for n in names]
            self.assertEqual(numbers, sorted(set(numbers)))
            self.assertTrue(all(1 <= n <= 6 for n in numbers))

    def test_simple(self):
        wcnf = load_wcnf(self.inst)
        bits = "100110"
        model = [v if b == "1" else -v for v, b in enumerate(bits, 1)]
        out, lines = self.generate(self.fixed_model_solver(bits), gen=gen_maxsat.gen_sut_simple)
        self.assertEqual(lines[1:], [f"c Found model with cost {wcnf.cost(model)} (max cost: 15)"])
        true = set(model)
        kept = [c for _, c in wcnf.soft_clauses if true & set(c)]
        self.assertEqual(load_cnf(out).clauses, wcnf.hard_clauses + kept)
        self.assertLess(len(kept), len(wcnf.soft_clauses))

    def test_failures(self):
        no_model = self.script("quiet", "echo 's UNKNOWN'\n")
        short_model = self.fixed_model_solver("10")
        self.inst.with_name("empty_soft.wcnf").write_text("p wcnf 2 2 10\n10 1 2 0\n3 0\n")
        self.inst.with_name("unsat.wcnf").write_text("p wcnf 2 3 10\n10 1 0\n10 -1 0\n3 2 0\n")
        # Eleven pigeons in ten holes: no solver proves it in a second.
        holes = 10
        hole = lambda p, h: p * holes + h + 1  # noqa: E731
        pigeons = [[hole(p, h) for h in range(holes)] for p in range(holes + 1)]
        pigeons += [[-hole(a, h), -hole(b, h)] for h in range(holes)
                    for a, b in itertools.combinations(range(holes + 1), 2)]
        self.inst.with_name("php.wcnf").write_text(
            "".join(f"h {' '.join(map(str, c))} 0\n" for c in pigeons) + "1 -1 0\n")
        cases = [
            (None, self.inst.with_name("unsat.wcnf"), 1, ValueError,
             "found no complete model .* within 30s: its hard clauses have no model"),
            (None, self.inst.with_name("php.wcnf"), 1, ValueError,
             "within 1s: the time ran out before its hard clauses were solved .*--msat\\)"),
            (no_model, self.inst, 1, ValueError, "found no complete model"),
            (short_model, self.inst, 1, ValueError,
             "reported cost 1 but printed no complete model .* rc2.py -vv --vnew"),
            (self.fixed_model_solver("000000"), self.inst, 1, ValueError,
             "falsifies 1 of its 3 hard clauses"),
            (self.fixed_model_solver("11"), self.inst.with_name("empty_soft.wcnf"), 1,
             ValueError, "soft clause 1 of"),
            (self.fixed_model_solver("101010"), self.inst, -1, ValueError,
             "n_params must not be negative"),
            (str(self.tmp / "missing"), self.inst, 1, FileNotFoundError, "no executable"),
        ]
        for msat, inst, n_params, error, message in cases:
            with self.subTest(msat=msat, inst=inst.name):
                out = self.tmp / "never.orvane"
                with contextlib.redirect_stdout(io.StringIO()):
                    with self.assertRaisesRegex(error, message):
                        seconds = 1 if inst.name == "php.wcnf" else 30
                        gen_maxsat.gen_sut(msat, str(inst), seconds, n_params, str(out), 1)
                self.assertFalse(out.exists())


class TestMemory(GenCase):
    """An instance whose formulas cannot fit in the memory available is
    refused before any solving, with the figures (the machine's free memory
    is never read here: it is set)."""

    def setUp(self):
        super().setUp()
        self.memory = 1 << 40
        patcher = mock.patch.object(free_memory, "memory_left", lambda: (self.memory, False))
        patcher.start()
        self.addCleanup(patcher.stop)

    def test_refused_with_the_figures_before_solving(self):
        marker = self.tmp / "started"
        outside = self.script("outside", f"touch {shlex.quote(str(marker))}\n"
                                         f"echo 'o 1'\necho 'v 101010'\n")
        sizes = maxsat_memory.Sizes(load_wcnf(self.inst))
        sut = maxsat_memory.sut_bytes(sizes)
        # The own solver counts with the adder here, whatever the memory.
        patcher = mock.patch.object(linear, "NETWORK_MAX_BYTES", -1)
        patcher.start()
        self.addCleanup(patcher.stop)
        own = maxsat_memory.solver_bytes(sizes, Glucose41, False)
        size = format_bytes
        for msat, need, parts in (
                (None, own + sut, f"the own solver's formula {size(own)}, the SUT's formula "
                                  f"{size(sut)}"),
                (outside, sut, "the SUT's formula")):
            with self.subTest(msat=msat):
                self.memory = need - 1
                with self.assertRaises(ValueError) as caught:
                    self.generate(msat)
                self.assertEqual(str(caught.exception), (
                    f"'{self.inst}' is too large to make a SUT of here: that takes about "
                    f"{size(need)} of memory ({parts}), more than the {size(need - 1)} free "
                    f"on this machine"))
                self.assertFalse(marker.exists())
                self.assertFalse((self.tmp / "out.orvane").exists())
                self.memory = need
                out, lines = self.generate(msat)
                self.assertIn("c Finished building formula", lines)
                out.unlink()

    def test_estimate_of_the_sut_formula_holds(self):
        """What the SUT's formula takes, counted by tracemalloc, against the
        estimate: a refusal never rests on a figure far from the truth. The
        estimate also holds the counter's native buffer, which tracemalloc
        does not see: what it counts lies below, and not a fifth below."""
        import random
        import tracemalloc

        self.generate(self.fixed_model_solver("100110"))  # modules loaded before counting
        rng = random.Random(4)
        n_vars = 2000
        lines = []
        for kind, length in [("h", 3)] * 500 + [("1", 6)] * 4200:  # the bound: by the adder
            lits = [v if rng.random() < 0.5 else -v
                    for v in rng.sample(range(1, n_vars + 1), length)]
            lits[0] = abs(lits[0])  # every variable true is a model
            lines.append(f"{kind} {' '.join(map(str, lits))} 0\n")
        self.inst.write_text("".join(lines))
        tracemalloc.start()
        try:
            wcnf = load_wcnf(self.inst)
            read = tracemalloc.get_traced_memory()[0]
            del wcnf
            tracemalloc.reset_peak()
            self.generate(self.script("all_true", f"echo 'o 1'\necho 'v {'1' * n_vars}'\n"))
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        estimate = maxsat_memory.sut_bytes(maxsat_memory.Sizes(load_wcnf(self.inst)))
        self.assertTrue(0.8 < (peak - read) / estimate < 1, (peak, read, estimate))


class TestProgram(GenCase):
    def run_program(self, *args):
        return subprocess.run([sys.executable, "-m", "orvane.sut.gen.gen_maxsat", *map(str, args)],
                              cwd=ROOT, capture_output=True, text=True, timeout=120)

    def test_program(self):
        out = self.tmp / "p.orvane"
        res = self.run_program(self.inst, "--msat", self.fixed_model_solver("101010"),
                               "--out-file", out, "--n-params", "2", "--seed", "5")
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertEqual(OrvaneParser().parse_file(out).n_params, 2)
        self.assertIn("c Finished building formula", res.stdout)

    def test_program_defaults_to_linear(self):
        out = self.tmp / "p.orvane"
        res = self.run_program(self.inst, "--out-file", out)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertEqual(res.stdout.splitlines()[0], "c Solving with Linear during 30s")
        self.assertEqual(OrvaneParser().parse_file(out).n_params, 6)

    def test_program_errors(self):
        cases = [
            ([self.inst], 2, "the following arguments are required: --out-file"),
            (["--out-file", "x"], 2, "the following arguments are required: instance"),
            ([self.inst, "--out-file", "x", "--seed", "1.5"], 2, "invalid int value"),
            ([self.inst, "--out-file", "x", "--bogus"], 2, "unrecognized arguments"),
            ([self.inst, "--out-file", self.tmp / "x.orvane", "--msat", self.tmp / "nope"], 1,
             "orvane: error: no executable program"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                res = self.run_program(*args)
                self.assertEqual(res.returncode, status)
                self.assertIn(message, res.stderr)
        res = self.run_program("-h")
        self.assertEqual(res.returncode, 0)
        self.assertIn("Random seed (default: 1)", res.stdout)

    def test_program_refuses_instances_it_cannot_use(self):
        """Before any solving, one error line and no output file."""
        big = 10 ** 24
        instances = {
            "empty.wcnf": ("", "'{}': neither a problem line nor a clause"),
            "comments.wcnf": ("c nothing else\n", "line 1: neither a problem line nor a clause"),
            "novars.wcnf": ("p wcnf 0 0 1\n", "has no variable to make a parameter of"),
            "heavy.wcnf": (f"p wcnf 2 3 {3 * big}\n{3 * big} 1 2 0\n{big} -1 0\n{big + 1} -2 0\n",
                           f"the weights sum to {2 * big + 1}, more than the 2^63 - 1"),
        }
        out = self.tmp / "never.orvane"
        for name, (text, message) in instances.items():
            with self.subTest(name=name):
                path = self.tmp / name
                path.write_text(text)
                res = self.run_program(path, "--out-file", out)
                self.assertEqual(res.returncode, 1, res.stderr)
                self.assertEqual(res.stdout, "")
                self.assertEqual(len(res.stderr.splitlines()), 1, res.stderr)
                self.assertTrue(res.stderr.startswith("orvane: error: "), res.stderr)
                self.assertIn(message.format(path), res.stderr)
                self.assertFalse(out.exists())
        # Heavy weights that share their divisor are counted divided by it.
        (self.tmp / "shared.wcnf").write_text(
            f"p wcnf 2 3 {3 * big}\n{3 * big} 1 2 0\n{big} -1 0\n{big} -2 0\n")
        res = self.run_program(self.tmp / "shared.wcnf", "--out-file", out)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertEqual(OrvaneParser().parse_file(out).n_params, 2)

    def test_parse_args(self):
        args = gen_maxsat.parse_args(["i.wcnf", "--out-file", "o"])
        self.assertEqual((args.instance, args.msat, args.msat_timeout, args.n_params,
                          args.out_file, args.seed), ("i.wcnf", None, 30, 30, "o", 1))


class TestBlackBox(GenCase):
    def test_constructor(self):
        box = MaxSATBlackBox("/opt/solver", max_clock_time=30)
        self.assertIsInstance(box, SystemBlackBox)
        self.assertEqual(box.arguments, ["/opt/solver", SystemBlackBox.Instance])
        self.assertEqual((box.runsolver, box.unbuffer, box.memory_limit, box.max_cpu_time,
                          box.max_clock_time), (False, False, None, None, 30))
        info = box.parsing_info
        self.assertEqual((info.output_format, info.model_format), ("maxsat", "binary"))
        self.assertEqual(box.command("x.wcnf"), ["/opt/solver", "x.wcnf"])
        box = MaxSATBlackBox("s", True, True, 512, 60)
        self.assertEqual((box.runsolver, box.unbuffer, box.memory_limit, box.max_clock_time),
                         (True, True, 512, 60))

    def test_rc2(self):
        box = MaxSATBlackBox(self.rc2_solver(), max_clock_time=60)
        box.run(str(self.inst))
        wcnf = load_wcnf(self.inst)
        self.assertEqual(box.cost, optimum(wcnf))
        self.assertEqual(len(box.model), 6)
        self.assertEqual(wcnf.cost(box.model), box.cost)

    def run_program(self, *args):
        return subprocess.run([sys.executable, "-m", "orvane.sut.gen.maxsat_blackbox",
                               *map(str, args)], cwd=ROOT, capture_output=True, text=True,
                              timeout=120)

    def test_program(self):
        marker = self.tmp / "started"
        inst = self.tmp / "big.wcnf"
        inst.write_text("p wcnf 120 1 10\n3 1 0\n")
        solver = self.script("fake", f"touch {shlex.quote(str(marker))}\necho 'o 5'\n"
                                     f"echo 'v {'1' * 120}'\n")
        res = self.run_program(solver, inst, 60)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertEqual(res.stdout.splitlines(), ["COST: 5", "Model Len: 120"])
        os.unlink(marker)
        for args in ((solver, inst, "1.5"), (solver, inst)):
            with self.subTest(args=args):
                res = self.run_program(*args)
                self.assertEqual(res.returncode, 1)
                self.assertFalse(marker.exists())


if __name__ == "__main__":
    unittest.main()
