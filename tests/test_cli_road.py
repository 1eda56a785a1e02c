"""The command line's one road, for every subcommand and for gen_maxsat, run
as real commands in child processes: bad input is one line before any work,
a closed standard output ends quietly, signals end the run at once, and
nothing is left behind (files, formula files, processes)."""
import os
import pathlib
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

import psutil

from tests.cnf_instances import pigeonhole, planted_3sat, write_cnf
from tests.test_gen_maxsat import WCNF_TEXT
from tests.test_gen_sat import TmpDirCase

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEMO = ROOT / "examples" / "demo.acts"
CLI = (sys.executable, "-m", "orvane.cli")
GEN_MAXSAT = (sys.executable, "-m", "orvane.sut.gen.gen_maxsat")
HEADER = "OS,Browser,Payment,Currency,Login,Cart,Shipping"
# Generous: a loaded two-core machine may be slow, but never this slow.
END_WITHIN = 30


def tree(folder):
    return sorted(str(p.relative_to(folder)) for p in pathlib.Path(folder).rglob("*"))


def processes_naming(folder):
    """Live processes whose command line names a path inside `folder`."""
    found = []
    for proc in psutil.process_iter(["cmdline", "status"]):
        if proc.info["status"] == psutil.STATUS_ZOMBIE:
            continue
        if any(str(folder) in arg for arg in proc.info["cmdline"] or ()):
            found.append(proc)
    return found


def sigint_default():
    # A runner that starts the tests in the background hands them Ctrl-C
    # ignored; a user's command at a terminal has it.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def limit_memory():
    limit = 1500 << 20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def closed_pipe():
    """The writing end of a pipe whose reader has already gone."""
    read_fd, write_fd = os.pipe()
    os.close(read_fd)
    return write_fd


class RoadCase(TmpDirCase):
    def setUp(self):
        super().setUp()
        self.model = self.tmp / "model.acts"
        self.model.write_text(DEMO.read_text())
        self.cnf = write_cnf(self.tmp / "inst.cnf", planted_3sat(60, 200, 1))
        self.wcnf = self.tmp / "inst.wcnf"
        self.wcnf.write_text(WCNF_TEXT)
        # The commands' temporary files, the solvers' private formula files
        # among them, go to a folder of this test's own (TMPDIR, which the
        # commands it starts inherit): what is left there is this test's.
        tmpdir = tempfile.TemporaryDirectory(prefix="tmpdir-")
        self.addCleanup(tmpdir.cleanup)
        self.tmpdir = pathlib.Path(tmpdir.name)
        env = mock.patch.dict(os.environ, TMPDIR=tmpdir.name)
        env.start()
        self.addCleanup(env.stop)
        # What a failed test leaves running: every process that names one of
        # the test's folders.
        self.addCleanup(lambda: _end(self.processes()))

    def processes(self):
        return processes_naming(self.tmp) + processes_naming(self.tmpdir)

    def formula_files(self):
        """The private formula files that the commands have made so far."""
        return [f for f in os.listdir(self.tmpdir) if f.startswith("zelkor_wcnf")]

    def script(self, name, body):
        """An executable Python script in the test's folder."""
        path = self.tmp / name
        path.write_text(f"#!{sys.executable}\nimport os, signal, subprocess, sys, time\n" + body)
        path.chmod(0o755)
        return path

    def assert_nothing_left(self, pids=()):
        pids = list(pids)  # looked at on every poll
        self.assertEqual(os.listdir(self.tmpdir), [])
        deadline = time.monotonic() + END_WITHIN
        while time.monotonic() < deadline:
            alive = self.processes() + [p for p in map(_process, pids) if p]
            if not alive:
                break
            time.sleep(0.2)
        self.assertEqual(alive, [])


def _end(procs):
    for proc in procs:
        try:
            proc.kill()  # not a process that took its number since
        except psutil.Error:
            pass


def _process(pid):
    try:
        proc = psutil.Process(pid)
        return None if proc.status() == psutil.STATUS_ZOMBIE else proc
    except psutil.NoSuchProcess:
        return None


class TestBadInput(RoadCase):
    """Each bad input: its status, one error line, nothing on standard output
    (VUDEV-its echoes its command first), and nothing made or left."""

    def test_one_line_before_any_work(self):
        afile = self.tmp / "afile"
        afile.write_text("x")
        link = self.tmp / "link.acts"
        link.symlink_to(self.model)
        wcnf_link = self.tmp / "link.wcnf"
        wcnf_link.symlink_to(self.wcnf)
        ws = self.tmp / "ws"
        ws.mkdir()
        (ws / "a.csv").write_text(HEADER + "\n")
        cnfs = self.tmp / "cnfs"
        (cnfs / "sub.cnf").mkdir(parents=True)
        write_cnf(cnfs / "x.cnf", planted_3sat(60, 200, 2))
        dangling = self.tmp / "dangling"
        dangling.mkdir()
        write_cnf(dangling / "x.cnf", planted_3sat(60, 200, 2))
        (dangling / "y.cnf").symlink_to(self.tmp / "nowhere.cnf")
        (self.tmp / "huge.orvane").write_text("c a: 1,-1\nc b: 2,-2\np cnf 100000000000 1\n1 2 0\n")
        (self.tmp / "huge.cnf").write_text("p cnf 100000000000 1\n1 2 0\n")
        (self.tmp / "huge.wcnf").write_text("p wcnf 100000000000 2 10\n10 1 2 0\n3 -1 0\n")
        out = self.tmp / "out.orvane"
        m = self.model
        cases = [
            # the one write path
            ((*CLI, "IPOG", m, "--out-file", afile / "x.csv"), 1, "afile' is not a folder"),
            ((*CLI, "CALOT", m, "--ub", 20, "--out-file", self.tmp / "no" / "x.csv"), 1,
             "does not exist"),
            ((*CLI, "maxsat-mcac", m, "--ub", 20, "--out-file", link), 1,
             "is the input file; it would be overwritten"),
            ((*CLI, "maxsat-its", m, "--out-file", ws), 1, "it is a folder"),
            ((*CLI, "VUDEV-its", m, "--ws-csv-folder", ws, "--out-file", ws / "a.csv"), 1,
             "of --ws-csv-folder; it would be overwritten"),
            ((*CLI, "SUT-G", self.cnf, "--out", self.cnf), 1, "is the input file"),
            ((*GEN_MAXSAT, self.wcnf, "--out-file", wcnf_link), 1, "is the input instance"),
            # options
            ((*CLI, "VUDEV-its", m, "--time-limit", -1), 1, "a time cannot be negative (-1)"),
            ((*CLI, "VUDEV-its", m, "--intermediate-maxsat-timeout", -5), 1,
             "a time cannot be negative"),
            ((*CLI, "VUDEV-its", m, "--max-window-size", 0), 1, "must be at least 1, not 0"),
            ((*CLI, "VUDEV-its", m, "--min-free-tests", 0), 1, "must be at least 1, not 0"),
            # values beyond what a 64-bit count holds
            ((*CLI, "VUDEV-its", m, "--max-mem-GB", "1e30"), 1,
             "argument --max-mem-GB: a memory size cannot exceed 8589934591 GB (1e+30)"),
            ((*CLI, "VUDEV-its", m, "--max-pool-size", 10 ** 20, "--pool-impl", "kern"), 1,
             f"argument --max-pool-size: must be at most {2 ** 63 - 1}, not {10 ** 20}"),
            ((*CLI, "VUDEV-its", m, "--max-window-size", 10 ** 20, "--maxsat-timeout", 5), 1,
             "argument --max-window-size: must be at most"),
            ((*CLI, "VUDEV-its", m, "--max-pool-size", 0), 1,
             "argument --max-pool-size: must be at least 1, not 0"),
            ((*GEN_MAXSAT, self.wcnf, "--out-file", out, "--n-params", 10 ** 20), 1,
             "argument --n-params: must be at most"),
            # a count below 1 is the same error wherever it is given
            ((*CLI, "IPOG", m, "-t", 0), 1, "argument --strength: must be at least 1, not 0"),
            ((*CLI, "VUDEV-its", m, "-t", -1), 1, "argument --strength: must be at least 1"),
            ((*CLI, "CALOT", m, "--ub", 0), 1, "argument --ub: must be at least 1, not 0"),
            ((*CLI, "maxsat-mcac", m, "--ub", -3), 1, "argument --ub: must be at least 1"),
            ((*CLI, "SUT-G", self.cnf, "--out", out, "--n-jobs", 0), 1,
             "argument --n-jobs: must be at least 1, not 0"),
            ((*CLI, "SUT-G", cnfs, "--ext-glob", "*.cnf", "--out", out, "--n-jobs", -1), 1,
             "argument --n-jobs: must be at least 1, not -1"),
            ((*CLI, "VUDEV-its", m, "--start-tupl", "{(0,1),(1,0)}", "--end-tupl",
              "{(0,0),(1,0)}"), 1, "comes after the end bound"),
            ((*CLI, "CALOT", m, "--ub", 20, "--timeout", -1), 1, "a time cannot be negative"),
            ((*CLI, "maxsat-its", m, "--maxsat-timeout", -1), 1, "a time cannot be negative"),
            ((*CLI, "maxsat-mcac", m, "--ub", 20, "--timeout", "nan"), 2, "invalid int value"),
            ((*CLI, "CALOT", m, "--ub", 10 ** 8), 1, "the SAT solvers take at most"),
            ((*CLI, "maxsat-mcac", m, "--ub", 10 ** 6), 1, "needs at least"),
            ((*CLI, "SUT-G", self.cnf, "--out", out, "--n-params", 0), 1, "must be at least 1"),
            ((*CLI, "SUT-G", cnfs, "--ext-glob", "*.cnf", "--out", out, "--n-seeds", 0), 1,
             "argument --n-seeds: must be at least 1, not 0"),
            ((*CLI, "SUT-G", self.cnf, "--out", out, "--n-seeds", 10 ** 7 + 1), 1,
             "argument --n-seeds: must be at most 10000000"),
            ((*CLI, "SUT-G", self.cnf, "--out", out, "--inc-assumps", 0), 1,
             "argument --inc-assumps: must be at least 1, not 0"),
            ((*CLI, "SUT-G", cnfs, "--ext-glob", "*.cnf", "--out", out), 2,
             "matches the folder 'sub.cnf'"),
            ((*CLI, "SUT-G", dangling, "--ext-glob", "*.cnf", "--out", out), 1,
             "cannot read the instance 'y.cnf': No such file or directory"),
            ((*GEN_MAXSAT, self.wcnf, "--out-file", out, "--msat-timeout", -1), 1,
             "a time cannot be negative"),
            # sizes that cannot fit
            ((*CLI, "IPOG", self.tmp / "huge.orvane"), 1,
             "line 3: 2 header lines, 100000000000 variables and 1 clause take at least"),
            ((*CLI, "SUT-G", self.tmp / "huge.cnf", "--out", out), 1,
             "line 1: 100000000000 variables and 1 clause take at least"),
            ((*GEN_MAXSAT, self.tmp / "huge.wcnf", "--out-file", out), 1,
             "line 1: 100000000000 variables and 2 clauses take at least"),
        ]
        for args, status, needle in cases:
            with self.subTest(args=args[2:]):
                before = tree(self.tmp)
                # The memory figures are those of an address space of 1.5 GB.
                res = subprocess.run(list(map(str, args)), cwd=ROOT, capture_output=True,
                                     text=True, timeout=300, preexec_fn=limit_memory)
                self.assertEqual(res.returncode, status, res.stderr)
                lines = res.stderr.splitlines()
                if lines[0].startswith("usage:"):  # the argument parser's usage and error
                    self.assertEqual(status, 2)
                    self.assertIn(": error: ", lines[-1])
                else:
                    self.assertEqual(len(lines), 1, res.stderr)
                    self.assertTrue(lines[0].startswith("orvane: error: "), res.stderr)
                self.assertIn(needle, lines[-1])
                echo = ("c CMD:", "c Namespace(")
                self.assertEqual([line for line in res.stdout.splitlines()
                                  if not line.startswith(echo)], [])
                self.assertEqual(tree(self.tmp), before)
        self.assert_nothing_left()


class TestErrorLine(RoadCase):

    # Every character at which a line ends for some reader (Python's
    # str.splitlines: the ASCII breaks, NEL, and the Unicode line and
    # paragraph separators).
    BREAKS = "\n\r\x0b\x0c\x1c\x1d\x1e\x85\u2028\u2029"

    def test_no_line_break_gets_through(self):
        """User text holding every kind of line break, in an error line of
        each road: the line stays one line, each break written as its
        escape."""
        name = "m" + "".join(f"{ch}x" for ch in self.BREAKS)
        time_limit = (
            "from orvane.alg.ca.vudev_orig import ZEZODuvaDore\n"
            "from orvane.sut import SystemUnderTest\n"
            "def unwritable(suite):\n"
            f"    raise RuntimeError({name!r})\n"
            "ZEZODuvaDore(SystemUnderTest([4] * 40), 3).run(\n"
            "    time_limit=0, verbose=False, on_time_limit=unwritable)\n")
        roads = {
            "a command": (*CLI, "IPOG", self.tmp / f"{name}.acts"),
            "gen_maxsat": (*GEN_MAXSAT, self.tmp / f"{name}.wcnf", "--out-file",
                           self.tmp / "out.orvane"),
            "the time limit": (sys.executable, "-c", time_limit),
        }
        for road, args in roads.items():
            with self.subTest(road=road):
                res = subprocess.run(list(map(str, args)), cwd=ROOT, capture_output=True,
                                     timeout=120)
                err = res.stderr.decode("utf-8")
                self.assertEqual(res.returncode, 1, err)
                self.assertTrue(err.startswith("orvane: error: "), err)
                self.assertEqual(err.splitlines(), [err[:-1]])
                self.assertIn("m\\nx\\rx\\x0bx\\x0cx\\x1cx\\x1dx\\x1ex\\x85x\\u2028x\\u2029x", err)
        self.assert_nothing_left()


class TestClosedStdout(RoadCase):
    """A reader that has gone (`| head`), a closed or a full standard output:
    status 141 and not a word on standard error."""

    def run_closed(self, args, stdout=None, preexec_fn=None):
        fd = closed_pipe() if stdout is None and preexec_fn is None else stdout
        try:
            res = subprocess.run(list(map(str, args)), cwd=ROOT, stdout=fd,
                                 stderr=subprocess.PIPE, text=True, timeout=300,
                                 preexec_fn=preexec_fn)
        finally:
            if stdout is None and fd is not None:
                os.close(fd)
        return res

    def test_every_command(self):
        cnfs = self.tmp / "cnfs"
        cnfs.mkdir()
        write_cnf(cnfs / "x.cnf", planted_3sat(60, 200, 2))
        fast = ("--min-confl", 0, "--max-confl", 10 ** 6, "--n-params", 5)
        m = self.model
        for args in [(*CLI, "IPOG", m), (*CLI, "VUDEV-its", m),
                     (*CLI, "CALOT", m, "--ub", 20, "--timeout", 60),
                     (*CLI, "maxsat-mcac", m, "--ub", 20, "--timeout", 60),
                     (*CLI, "maxsat-its", m),
                     (*CLI, "SUT-G", cnfs, "--ext-glob", "*.cnf", "--out", self.tmp / "o", *fast),
                     (*GEN_MAXSAT, self.wcnf, "--out-file", self.tmp / "g.orvane")]:
            with self.subTest(args=args[2:4]):
                res = self.run_closed(args)
                self.assertEqual((res.returncode, res.stderr), (141, ""))
        # The output files of the last two were written all the same.
        self.assertEqual(len(list((self.tmp / "o").iterdir())), 1)
        self.assertTrue((self.tmp / "g.orvane").read_text().startswith("c p"))
        self.assert_nothing_left()

    def test_output_file_still_written(self):
        """Standard output closed (`>&-`) or full (/dev/full): the suite still
        reaches --out-file, also when the time limit ends the run."""
        wide = self.tmp / "wide.acts"
        wide.write_text("[Parameter]\n" + "".join(
            f"p{i} (enum) : " + ",".join(map(str, range(5))) + "\n" for i in range(40)))
        suite = self.tmp / "suite.csv"
        res = self.run_closed((*CLI, "IPOG", self.model, "--out-file", suite),
                              preexec_fn=lambda: os.close(1))
        self.assertEqual((res.returncode, res.stderr), (141, ""))
        self.assertEqual(suite.read_text().splitlines()[0], HEADER)
        cut = self.tmp / "cut.csv"
        with open("/dev/full", "w") as full:
            res = self.run_closed((*CLI, "VUDEV-its", wide, "-t", 3, "--time-limit", 1,
                                   "--out-file", cut), stdout=full)
        self.assertEqual((res.returncode, res.stderr), (141, ""))
        self.assertEqual(cut.read_text().splitlines()[0], ",".join(f"p{i}" for i in range(40)))


class TestSignals(RoadCase):
    """SIGTERM and Ctrl-C end a run at once, wherever it is (a native SAT
    search, an outside solver, a pool of workers), with nothing left."""

    def start(self, args, ready):
        proc = subprocess.Popen(list(map(str, args)), cwd=ROOT, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, preexec_fn=sigint_default)
        self.addCleanup(proc.kill)
        deadline = time.monotonic() + 120
        while not ready(proc):
            self.assertIsNone(proc.poll(), proc.stderr.read() if proc.poll() else "")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.1)
        return proc

    def end(self, proc, signum, status):
        proc.send_signal(signum)
        _, err = proc.communicate(timeout=END_WITHIN)
        self.assertEqual((proc.returncode, err), (status, ""))

    @staticmethod
    def guarded(proc):
        # The road's signal watcher runs beside the main thread.
        try:
            return psutil.Process(proc.pid).num_threads() >= 2
        except psutil.NoSuchProcess:
            return True

    def test_outside_solver(self):
        """A solver that ignores SIGTERM and leaves a child behind."""
        marker = self.tmp / "started"
        solver = self.script("slow-maxsat", f"""
signal.signal(signal.SIGTERM, signal.SIG_IGN)
child = subprocess.Popen(["sleep", "300"])
open({str(marker)!r}, "w").write(f"{{os.getpid()}} {{child.pid}}")
print("o 5", flush=True)
time.sleep(300)
""")
        proc = self.start((*CLI, "maxsat-mcac", self.model, "--ub", 20, "--msat-path", solver),
                          lambda p: marker.exists() and marker.read_text())
        # Ended also when a check below fails.
        self.addCleanup(_end, [psutil.Process(int(pid)) for pid in marker.read_text().split()])
        self.assertEqual(len(self.formula_files()), 1)
        self.end(proc, signal.SIGTERM, 143)
        self.assert_nothing_left(map(int, marker.read_text().split()))

    def test_outside_solver_whose_child_holds_its_output(self):
        """A solver that ends while a child of its own still holds its
        standard output open: the run goes on at once, and the child ends."""
        marker = self.tmp / "child"
        solver = self.script("quick-maxsat", f"""
child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(300)", {str(marker)!r}])
open({str(marker)!r}, "w").write(str(child.pid))
print("s UNKNOWN", flush=True)
""")
        res = subprocess.run(list(map(str, (*CLI, "maxsat-mcac", self.model, "--ub", 20,
                                            "--msat-path", solver))),
                             cwd=ROOT, capture_output=True, text=True, timeout=END_WITHIN)
        self.assertEqual(res.stderr, "")
        self.assertIn("c UNKNOWN", res.stdout.splitlines())
        self.assert_nothing_left([int(marker.read_text())])

    def test_searches_in_native_code(self):
        """SUT-G's workers and its own search, gen_maxsat's linear MaxSAT
        search: each would take minutes on these pigeonhole formulas."""
        hard = self.tmp / "hard"
        hard.mkdir()
        for i in range(2):
            write_cnf(hard / f"php{i}.cnf", pigeonhole(11, 10))
        clauses = pigeonhole(11, 10)
        wcnf = self.tmp / "hard.wcnf"
        wcnf.write_text(f"p wcnf 110 {len(clauses) + 1} 100\n"
                        + "".join("100 " + " ".join(map(str, c)) + " 0\n" for c in clauses)
                        + "1 -1 0\n")
        out = self.tmp / "out"
        runs = [
            ((*CLI, "SUT-G", hard, "--ext-glob", "*.cnf", "--out", out, "--n-jobs", 2,
              "--timeout", 600), lambda p: len(psutil.Process(p.pid).children()) >= 2,
             signal.SIGTERM, 143),
            ((*CLI, "SUT-G", hard / "php0.cnf", "--out", self.tmp / "one.orvane",
              "--timeout", 600), self.guarded, signal.SIGINT, 130),
            ((*GEN_MAXSAT, wcnf, "--out-file", self.tmp / "g.orvane", "--msat-timeout", 600),
             self.guarded, signal.SIGINT, 130),
        ]
        for args, ready, signum, status in runs:
            with self.subTest(args=args[2:4], signal=signum):
                proc = self.start(args, ready)
                time.sleep(0.5)  # well into the search
                self.end(proc, signum, status)
                self.assert_nothing_left()
        self.assertEqual(os.listdir(out), [])
        self.assertEqual(sorted(os.listdir(self.tmp)),
                         ["hard", "hard.wcnf", "inst.cnf", "inst.wcnf", "model.acts", "out"])

    def test_sut_g_worker_killed(self):
        """A SUT-G worker killed in its search, with SIGKILL (as the
        out-of-memory killer does) or SIGTERM: the run ends at once with one
        error line, not once a search (minutes) has ended; the other worker
        ends with it, and no file is left in the output folder."""
        hard = self.tmp / "hard"
        hard.mkdir()
        for i in range(3):
            write_cnf(hard / f"php{i}.cnf", pigeonhole(11, 10))
        for signum in (signal.SIGKILL, signal.SIGTERM):
            with self.subTest(signal=signum.name):
                out = self.tmp / f"out-{signum.name}"
                proc = self.start((*CLI, "SUT-G", hard, "--ext-glob", "*.cnf", "--out", out,
                                   "--n-jobs", 2, "--timeout", 600),
                                  lambda p: len(psutil.Process(p.pid).children()) >= 2)
                workers = psutil.Process(proc.pid).children()
                time.sleep(0.5)  # well into the search
                workers[0].send_signal(signum)
                _, err = proc.communicate(timeout=END_WITHIN)
                self.assertEqual((proc.returncode, err), (1, (
                    f"orvane: error: a SUT-G worker process was killed by {signum.name}; the "
                    "run stopped with 3 of 3 instances not generated\n")))
                self.assert_nothing_left([w.pid for w in workers])
                self.assertEqual(os.listdir(out), [])

    def test_long_native_walk(self):
        """A walk over billions of covered tuples in one native call answers
        Ctrl-C at once, in any caller of the package: a validation's walk,
        and the fill of the native-backed pool manager (its first fill pools
        one tuple, the test then covers all, the next fill walks the rest)."""
        prelude = "from orvane.sut import SystemUnderTest\nsut = SystemUnderTest([1] * 400)\n"
        walks = {
            "uncovered tuples": (
                "from orvane.sut.test_suite import KernTestSuite\n"
                "suite = KernTestSuite(sut)\n"
                "suite.add_test([0] * 400)\n",
                "for _ in suite.iter_uncov_tupls(5): pass"),
            "native-backed pool fill": (
                "from orvane.alg.ca.vudev.pool_manager import KernPoolManager\n"
                "from orvane.alg.ca.vudev.test_case import TestCase\n"
                "pool = KernPoolManager(sut, 5, 1, max_pool_size=1, verbose=False)\n"
                "pool.fill_pool()\n"
                "test = TestCase(sut)\n"
                "for p in range(400): test.fix_param(p, 0)\n"
                "pool.add_test_case(test)\n",
                "pool.fill_pool()"),
        }
        for name, (setup, walk) in walks.items():
            with self.subTest(walk=name):
                code = (prelude + setup + "print('walking', flush=True)\n"
                        f"try:\n    {walk}\n"
                        "except KeyboardInterrupt:\n    print('interrupted')\n")
                proc = subprocess.Popen([sys.executable, "-c", code], cwd=ROOT,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, preexec_fn=sigint_default)
                self.addCleanup(proc.kill)
                self.assertEqual(proc.stdout.readline(), "walking\n")
                time.sleep(0.5)
                proc.send_signal(signal.SIGINT)
                out, err = proc.communicate(timeout=END_WITHIN)
                self.assertEqual((out, err, proc.returncode), ("interrupted\n", "", 0))

if __name__ == "__main__":
    unittest.main()
