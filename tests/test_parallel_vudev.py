"""Parallel VUDEV-its: the master, the job submitter, the shipped submitter
scripts, and whole parallel runs on this machine and on SLURM."""
import argparse
import contextlib
import io
import os
import pathlib
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

import psutil
import pytest

from orvane.alg.ca.vudev import parallel_vudev_its as pv
from orvane.alg.ca.vudev.parallel_vudev_its import Submitter, WorkerFailedError, \
    submit_vudev_workers
from orvane.cli.__main__ import get_parser
from orvane.cli.vudev_its import parse_bound
from orvane.sut import ActsParser, SystemUnderTest, kern_tupls
from orvane.sut.test_suite import TestSuite
from orvane.val import validate_test_suite

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEMO = ROOT / "examples" / "demo.acts"
RESOURCES = ROOT / "orvane" / "resources"

# A submitter script that records its arguments, one file per job, and plays
# the worker: it writes the result file unless FAKE_NO_RESULT is set, the
# exit file when FAKE_EXIT is set and the worker's error log when FAKE_ERR is;
# FAKE_FAIL makes the script itself fail, after two lines on standard error;
# FAKE_WARN is a line it writes on standard error when it succeeds.
FAKE_SCRIPT = """#!/usr/bin/env bash
set -eu
if [ -n "${FAKE_FAIL:-}" ]; then
  printf 'submitting %s\\n%s\\n\\n' "$1" "$FAKE_FAIL" >&2
  exit 7
fi
[ -z "${FAKE_WARN:-}" ] || printf '%s (%s)\\n' "$FAKE_WARN" "$1" >&2
printf '%s\\n' "$1" "$2" "$3" > "$2/$1.args"
out=$(printf '%s' "$3" | sed -E 's/.* --out-file ([^ ]+) .*/\\1/')
[ -n "${FAKE_NO_RESULT:-}" ] || echo "worker result" > "$out"
[ -z "${FAKE_ERR:-}" ] || printf '%s\\n' "$FAKE_ERR" > "$2/$1.err"
[ -z "${FAKE_EXIT:-}" ] || echo "$FAKE_EXIT" > "$2/$1.exit"
"""


def _args(**kwargs):
    args = get_parser().parse_args(["VUDEV-its", str(DEMO)])
    for name, value in kwargs.items():
        setattr(args, name, value)
    return args


class _Folder(unittest.TestCase):

    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.script = self.tmp / "fake-submit.sh"
        self.script.write_text(FAKE_SCRIPT)
        self.script.chmod(0o755)
        self.sut = ActsParser().parse_file(str(DEMO))

    def submitter(self, folder="run", max_jobs=48, filter_tuples=False, progressive=False,
                  **args):
        run = self.tmp / folder
        run.mkdir()
        return Submitter(self.sut, TestSuite(self.sut), DEMO, 2, run, max_jobs, self.script,
                         filter_tuples, progressive, _args(**args))

    def recorded(self, run):
        """The worker command lines the fake script got, in job order."""
        files = sorted((run / "logs").glob("job-*.args"), key=lambda f: int(f.stem[4:]))
        return [f.read_text().splitlines()[2] for f in files]


class TestWorkerCommand(_Folder):

    def test_pieces_and_quoting(self):
        sub = self.submitter(seed=0, time_limit=4, max_mem_GB=0.25, skip_validation=True,
                             max_pool_size=None, ws_csv_folder=self.tmp / "old ws",
                             in_format="acts", impl="new", filter_tuples=True)
        start, end = frozenset({(2, 0), (0, 1)}), frozenset({(1, 0), (3, 2)})
        cmd = sub.worker_command(1, start, end)
        words = shlex.split(cmd)
        self.assertTrue(cmd.endswith(" "))
        cut = words.index("VUDEV-its")
        self.assertEqual(words[cut - 2:cut], ["-m", "orvane.cli"])
        self.assertEqual(words[cut - 3], sys.executable)
        self.assertTrue(words[0].startswith("PYTHONPATH=" + str(ROOT)))
        self.assertEqual(words[cut + 1:cut + 6],
                         [str(DEMO), "-t", "2", "--out-file", str(sub.out_folder / "1.csv")])
        self.assertIn("--start-tupl 'frozenset({(0,1),(2,0)})' "
                      "--end-tupl 'frozenset({(1,0),(3,2)})' ", cmd)
        self.assertEqual(parse_bound(words[words.index("--start-tupl") + 1]), start)
        opts = words[words.index("--end-tupl") + 2:]
        self.assertEqual(opts[opts.index("--seed") + 1], "0")
        self.assertEqual(opts[opts.index("--time-limit") + 1], "4")
        self.assertEqual(opts[opts.index("--max-mem-GB") + 1], "0.25")
        self.assertEqual(opts[opts.index("--ws-csv-folder") + 1], str(self.tmp / "old ws"))
        self.assertEqual(opts[opts.index("--skip-validation") + 1][:2], "--")
        for excluded in ("--max-pool-size", "--out-format", "--strength", "--complete-tests",
                         "--filter-tuples", "--command", "--run-command", "--progressive",
                         "--all-missing-tuples"):
            self.assertNotIn(excluded, opts)
        # Once a job has finished, the run folder becomes the one warm-start folder.
        sub._finished_jobs.add(0)
        words = shlex.split(sub.worker_command(2, None, None))
        self.assertEqual(words.count("--ws-csv-folder"), 1)
        self.assertEqual(words[words.index("--ws-csv-folder") + 1], str(sub.out_folder))
        self.assertNotIn("--start-tupl", words)
        self.assertNotIn("--end-tupl", words)

    def test_user_text_cannot_reach_the_shell(self):
        evil = self.tmp / "x'; touch pwned; '.acts"
        shutil.copy(DEMO, evil)
        sub = self.submitter(seed=1)
        sub.in_file = evil
        cmd = sub.worker_command(0, None, None).replace(
            sys.executable, "echo", 1)
        res = subprocess.run(["bash", "-c", cmd], cwd=self.tmp, capture_output=True, text=True)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertIn(str(evil), res.stdout)
        self.assertFalse((self.tmp / "pwned").exists())


class TestSubmission(_Folder):

    def _quiet(self, call, *args):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            call(*args)
        return out.getvalue().splitlines()

    def test_normal_mode_waits_for_a_free_slot(self):
        sub = self.submitter(max_jobs=2, filter_tuples=True)
        sleeps = []
        with mock.patch.object(pv.time, "sleep", sleeps.append), \
                mock.patch.dict(os.environ, FAKE_NO_RESULT="1"):
            sub.add_job(None, None)
            sub.add_job(None, None)
        self.assertEqual((sub._jobs, sleeps), ([0, 1], []))

        def finish_job_1(_):
            (sub.out_folder / "1.csv").write_text("x")
        with mock.patch.object(pv.time, "sleep", side_effect=finish_job_1) as sleep:
            sub.add_job(None, None)
        self.assertEqual(sleep.call_count, 1)
        self.assertEqual((sub._jobs, sub._finished_jobs), ([0, 2], {1}))
        commands = self.recorded(sub.out_folder)
        self.assertNotIn("--ws-csv-folder", commands[1])
        self.assertIn(f"--ws-csv-folder {sub.out_folder}", commands[2])

    def test_polls_start_short_and_back_off_while_nothing_finishes(self):
        sub = self.submitter(max_jobs=1)
        sleeps = []

        def sleep(seconds):  # job 0 ends during the 17th wait, job 1 during the 19th
            sleeps.append(seconds)
            if len(sleeps) in (17, 19):
                (sub.out_folder / f"{len(sleeps) // 18}.csv").write_text("x")
        with mock.patch.object(pv.time, "sleep", sleep), \
                mock.patch.dict(os.environ, FAKE_NO_RESULT="1"):
            for _ in range(3):
                sub.add_job(None, None)
        self.assertEqual((sub._jobs, sub._finished_jobs), ([2], {0, 1}))
        # From a tenth of a second, half as long again each time, up to 30 s.
        expected = [0.1, 0.15, 0.225, 0.3375, 0.50625, 0.759375, 1.1390625, 1.70859375,
                    2.562890625, 3.8443359375, 5.76650390625, 8.649755859375,
                    12.9746337890625, 19.46195068359375, 29.192926025390625, 30, 30]
        # A finished job starts the next wait short again.
        self.assertEqual(sleeps, pytest.approx(expected + [0.1, 0.15]))

    def test_progressive_batches(self):
        sub = self.submitter(max_jobs=3, progressive=True)
        lines = self._quiet(lambda: [sub.add_job(None, None) for _ in range(7)])
        self.assertEqual(lines, ["[PROGRESSIVE] Increment max parallel jobs to 2",
                                 "[PROGRESSIVE] Increment max parallel jobs to 3",
                                 "[PROGRESSIVE] Reached maximum parallel jobs '3'. "
                                 "Progressive submission deactivated."])
        self.assertEqual(sub._max_jobs, 3)
        self.assertFalse(sub.progressive)
        self.assertEqual(sub._job_count, 7)
        sub = self.submitter("one", max_jobs=1, progressive=True)
        lines = self._quiet(lambda: [sub.add_job(None, None) for _ in range(2)])
        self.assertEqual(lines[1], "[PROGRESSIVE] Reached maximum parallel jobs '1'. "
                                   "Progressive submission deactivated.")
        self.assertEqual(sub._max_jobs, 1)

    def test_failures_are_reported(self):
        sub = self.submitter(max_jobs=1)
        with mock.patch.dict(os.environ, FAKE_FAIL="sbatch: error: no partition"), \
                self.assertRaisesRegex(WorkerFailedError, "failed for job-0 with exit status 7: "
                                                          "sbatch: error: no partition$"):
            sub.add_job(None, None)
        self.assertEqual((sub._job_count, sub._jobs), (0, []))
        # A worker that ended with a status other than 0 stops the master at
        # its next look, instead of holding its slot for ever.
        with mock.patch.dict(os.environ, FAKE_NO_RESULT="1", FAKE_EXIT="137"):
            sub.add_job(None, None)
        with mock.patch.object(pv.time, "sleep"), \
                self.assertRaisesRegex(WorkerFailedError,
                                       r"job-0 ended with exit status 137 without writing"):
            sub.add_job(None, None)
        # One that ended with status 0 is given the grace time to show its
        # result file, which a shared file system may show late.
        sub = self.submitter("late", max_jobs=2)
        with mock.patch.dict(os.environ, FAKE_NO_RESULT="1", FAKE_EXIT="0"):
            sub.add_job(None, None)
        sleeps = []

        def late_result(seconds):
            sleeps.append(seconds)
            if len(sleeps) == 3:
                (sub.out_folder / "0.csv").write_text("x")
        with mock.patch.object(pv.time, "sleep", late_result), contextlib.redirect_stdout(
                io.StringIO()) as out:
            sub.check_submitted()
        self.assertEqual(len(sleeps), 3)
        self.assertIn("c Waiting up to 60s for the result files of job-0", out.getvalue())
        with self.assertRaisesRegex(ValueError, "at least 1"):
            self.submitter("zero", max_jobs=0)

    def test_load_test_suites(self):
        sub = self.submitter()
        rows = {0: [[0] * 7, [1, 1, 1, 1, 0, 1, 1]], 2: [[2, 2, 2, 2, 1, 2, 0]]}
        for job, suite in rows.items():
            with open(sub.out_folder / f"{job}.csv", "w") as fh:
                self.sut.print_test_suite(suite, prefix="", fh=fh)
        sub._load_test_suites([0, 2])
        self.assertEqual([list(t) for t in sub.test_suite], rows[0] + rows[2])


class TestMaster(_Folder):

    def _master(self, pool_size, n_pools=1, sut_model=None, **args):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            submit_vudev_workers(DEMO, 2, pool_size, n_pools, 48, self.tmp, self.script,
                                 _args(**args), sut_model=sut_model)
        return out.getvalue().splitlines()

    def test_jobs_tile_the_tuple_space(self):
        lines = self._master(20, 2, filter_tuples=True, maxsat_timeout=60)
        run = self.tmp / "demo-s2-1-ws-msat"
        self.assertEqual(lines, ["c Initializing parallel VUDEV-its with 2 pools and 48 max jobs",
                                 f"c Storing output in '{run}'",
                                 "c Number of tuples per job: 40"])
        bounds = list(kern_tupls.iterChunkTuples(self.sut.params_domains, 2, 40))
        commands = self.recorded(run)
        self.assertEqual(len(commands), len(bounds) + 1)
        for job, cmd in enumerate(commands):
            words = shlex.split(cmd)
            start = parse_bound(words[words.index("--start-tupl") + 1]) if job else None
            end = parse_bound(words[words.index("--end-tupl") + 1]) if job < len(bounds) else None
            self.assertEqual(start, bounds[job - 1] if job else None)
            self.assertEqual(end, bounds[job] if job < len(bounds) else None)
            self.assertEqual(("--start-tupl" in words, "--end-tupl" in words),
                             (job > 0, job < len(bounds)))
        self.assertEqual(sorted(os.listdir(run)),
                         sorted([f"{j}.csv" for j in range(len(commands))] + ["logs"]))

    def test_one_chunk_and_folder_rules(self):
        # Chunks of more tuples than 64 bits count are one chunk too.
        lines = self._master(2 ** 63 - 1, 2 ** 63 - 1, seed=4, progressive=True,
                             maxsat_timeout=0)
        self.assertIn(f"c Number of tuples per job: {(2 ** 63 - 1) ** 2}", lines)
        run = self.tmp / "demo-s2-4-prog"
        commands = self.recorded(run)
        self.assertEqual(len(commands), 1)
        self.assertNotIn("--start-tupl", commands[0])
        self.assertNotIn("--end-tupl", commands[0])
        with self.assertRaisesRegex(pv.ParallelRunError, "exists, left by an earlier run"):
            self._master(10 ** 6, seed=4, progressive=True)
        self.assertEqual(len(self.recorded(run)), 1)
        # The SUT comes in the format the command line chose, and a file that
        # cannot be read leaves no run folder behind.
        bad = self.tmp / "bad.acts"
        bad.write_text("[System]\nName: x\n")
        with self.assertRaises(Exception):
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                submit_vudev_workers(bad, 2, 10, 1, 48, self.tmp, self.script, _args())
        self.assertFalse((self.tmp / "bad-s2-1").exists())


def run_cli(*args, cwd=ROOT, code=None, timeout=300, env=()):
    """The command line in a child process; `code` runs first in it, `env`
    holds more environment variables."""
    prelude = [] if code is None else [
        "-c", code + "\nimport runpy; runpy.run_module('orvane.cli', run_name='__main__')"]
    cmd = [sys.executable, *(prelude or ["-m", "orvane.cli"]), *map(str, args)]
    return subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, timeout=timeout,
                          env=dict(os.environ, PYTHONPATH=str(ROOT), **dict(env)))


class TestMasterChecks(_Folder):
    """The master in a child process checks, before any folder is made, what
    would stop the run or its workers."""

    def master(self, *args, out_folder=None, **kwargs):
        out_folder = out_folder or self.tmp / "runs"
        return run_cli("VUDEV-its", DEMO, "--max-pool-size", "20", "--parallel-num-pools", "2",
                       "--out-folder", out_folder, *args, **kwargs)

    def test_refused_with_one_line(self):
        tmp = self.tmp
        plain = tmp / "plain.sh"
        plain.write_text(FAKE_SCRIPT)
        a_file = tmp / "a-file"
        a_file.write_text("")
        earlier = tmp / "earlier"
        (earlier / "demo-s2-1").mkdir(parents=True)
        ws = tmp / "ws"
        ws.mkdir()
        (ws / "0.csv").write_text("OS,Browser\nLinux,Firefox\n")
        script = ("--submitter-script", self.script)
        cases = [
            (("--submitter-script", tmp / "missing.sh"), None, "does not exist"),
            (("--submitter-script", plain), None, "is not executable"),
            (("--submitter-script", tmp), None, "is a folder"),
            (script, a_file, f"out folder '{a_file}' is not a folder"),
            (script, a_file / "runs", f"'{a_file}' is not a folder"),
            (script, earlier, "exists, left by an earlier run: remove it, or choose another"),
            (script + ("--pool-impl", "kern"), None, "--pool-impl kern takes no tuple range"),
            (script + ("--impl", "orig"), None, "--impl orig takes no tuple range"),
            (script + ("--maxsat-timeout", "-5"), None, "--maxsat-timeout"),
            (script + ("--ws-csv-folder", ws), None, "no column for parameters"),
            (script + ("--start-tupl", "{(0,1)"), None, "cannot read bound"),
        ]
        for args, out_folder, needle in cases:
            with self.subTest(args=args, out_folder=out_folder):
                res = self.master(*args, out_folder=out_folder)
                self.assertEqual(res.returncode, 1, res.stderr)
                self.assertEqual(len(res.stderr.splitlines()), 1, res.stderr)
                self.assertTrue(res.stderr.startswith("orvane: error: "), res.stderr)
                self.assertIn(needle, res.stderr)
                self.assertEqual(res.stdout, "")
        self.assertEqual(sorted(p.name for p in tmp.iterdir()),
                         ["a-file", "earlier", "fake-submit.sh", "plain.sh", "ws"])
        self.assertEqual(os.listdir(earlier / "demo-s2-1"), [])

    def test_options_not_passed_on_are_named(self):
        res = self.master("--submitter-script", self.script, "--out-file", self.tmp / "x.csv",
                          "--no-complete-tests", out_folder=self.tmp / "new" / "runs")
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertEqual(res.stderr.splitlines(), [
            "orvane: warning: --out-file is not used in parallel mode: each worker writes its "
            "suite as <job>.csv into the run folder",
            "orvane: warning: --no-complete-tests is not used in parallel mode: workers "
            "complete their tests"])
        self.assertEqual(res.stdout.splitlines()[-1], "c Submission finished")
        # The out folder was made, with its parents.
        self.assertTrue((self.tmp / "new" / "runs" / "demo-s2-1" / "0.csv").exists())
        self.assertFalse((self.tmp / "x.csv").exists())

    def test_submitter_warnings_are_passed_on(self):
        """A submitter script that succeeds but writes warnings (as sbatch
        does): the master passes each job's on, in the order of the jobs."""
        warning = "sbatch: warning: the debug partition is close to its job limit"
        res = self.master("--submitter-script", self.script, env={"FAKE_WARN": warning})
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertEqual(res.stdout.splitlines()[-1], "c Submission finished")
        n_jobs = len(list((self.tmp / "runs" / "demo-s2-1" / "logs").glob("job-*.args")))
        self.assertGreater(n_jobs, 1)
        self.assertEqual(res.stderr.splitlines(),
                         [f"{warning} (job-{job})" for job in range(n_jobs)])

    def test_failed_jobs_are_told(self):
        """Every failure the master can see before it returns: one error line
        that says what failed, status 1, and no "c Submission finished"."""
        logs = self.tmp / "runs" / "demo-s2-1" / "logs"
        # A master that gives a worker ended with status 0 no grace time.
        no_grace = ("from orvane.alg.ca.vudev.parallel_vudev_its import Submitter\n"
                    "Submitter.DEAD_WORKER_GRACE_SECONDS = 0\n")
        cases = [  # (environment of the fake script, grace time patched, end of the line)
            ({"FAKE_FAIL": "sbatch: error: Invalid partition"}, False,
             f"submitter script '{self.script}' failed for job-0 with exit status 7: "
             "sbatch: error: Invalid partition"),
            ({"FAKE_NO_RESULT": "1", "FAKE_EXIT": "137", "FAKE_ERR": "Killed"}, False,
             f"worker of job-0 ended with exit status 137 without writing {logs.parent}/0.csv "
             f"(its last error line: Killed); the workers of job-1, job-2, job-3, job-4 failed "
             f"too; the logs are in {logs}"),
            ({"FAKE_EXIT": "1", "FAKE_ERR": "orvane: error: VALIDATION WRONG"}, False,
             "worker of job-0 ended with exit status 1 (its last error line: orvane: error: "
             "VALIDATION WRONG);"),
            ({"FAKE_NO_RESULT": "1", "FAKE_EXIT": "0"}, True,
             f"worker of job-0 ended with exit status 0 without writing {logs.parent}/0.csv;"),
        ]
        for env, patched, needle in cases:
            with self.subTest(env=env):
                shutil.rmtree(self.tmp / "runs", ignore_errors=True)
                res = self.master("--submitter-script", self.script, env=env,
                                  code=no_grace if patched else None)
                self.assertEqual(res.returncode, 1, res.stderr)
                self.assertEqual(len(res.stderr.splitlines()), 1, res.stderr)
                self.assertTrue(res.stderr.startswith("orvane: error: "), res.stderr)
                self.assertIn(needle, res.stderr)
                self.assertNotIn("c Submission finished", res.stdout)

    def test_constraints_that_allow_no_test(self):
        """The master warns as a single run does, and its worker writes an
        empty suite."""
        model = self.tmp / "none.acts"
        model.write_text("[Parameter]\na (enum) : x, y\nb (enum) : u, v\nc (enum) : p, q\n"
                         "[Constraint]\na == x\na == y\n")
        res = run_cli("VUDEV-its", model, "--max-pool-size", 20, "--parallel-num-pools", 1,
                      "--out-folder", "runs", "--submitter-script", "submit_local.sh",
                      cwd=self.tmp)
        self.assertEqual(res.returncode, 0, res.stderr)
        warning = f"orvane: warning: the constraints of '{model}' allow no test\n"
        self.assertEqual(res.stderr, warning)
        self.assertEqual(res.stdout.splitlines()[-1], "c Submission finished")
        run = self.tmp / "runs" / "none-s2-1"
        deadline = time.monotonic() + 120
        while not (run / "logs" / "job-0.exit").exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual((run / "logs" / "job-0.exit").read_text(), "0\n")
        self.assertEqual((run / "0.csv").read_text(), "a,b,c\n")
        self.assertEqual((run / "logs" / "job-0.err").read_text(),
                         warning.replace(str(model), str(model.resolve())))

    def test_own_script_before_a_shipped_one(self):
        """A file in the current folder named like a shipped script is the one
        run (the shipped ones run by bare name in `TestParallelRuns`)."""
        shutil.copy(self.script, self.tmp / "submit_local.sh")
        res = self.master("--submitter-script", "submit_local.sh", cwd=self.tmp)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertTrue((self.tmp / "runs" / "demo-s2-1" / "logs" / "job-0.args").exists())

    def test_worker_killed(self):
        """A worker killed while the master waits for a free slot: one line
        naming the job and its logs, status 1."""
        model = self.tmp / "wide.acts"
        model.write_text("[Parameter]\n" + "".join(
            f"p{i} (enum) : " + ",".join(map(str, range(6))) + "\n" for i in range(30)))
        out = self.tmp / "runs"
        master = threading.Thread(target=lambda: setattr(self, "res", run_cli(
            "VUDEV-its", model, "-t", "3", "--max-pool-size", "100000", "--parallel-num-pools",
            "1", "--max-parallel-jobs", "1", "--out-folder", out, "--submitter-script",
            RESOURCES / "submit_local.sh")))
        master.start()
        logs = out / "wide-s3-1" / "logs"
        deadline = time.monotonic() + 120
        killed = []
        while not killed and time.monotonic() < deadline:
            try:
                wrapper = psutil.Process(int((logs / "job-0.pid").read_text()))
                killed = wrapper.children(recursive=True)
            except (OSError, ValueError, psutil.Error):
                pass
            for proc in killed:
                proc.kill()
            time.sleep(0.05)
        master.join(180)
        self.assertTrue(killed)
        self.assertEqual(self.res.returncode, 1, self.res.stderr)
        self.assertEqual(len(self.res.stderr.splitlines()), 1, self.res.stderr)
        self.assertTrue(self.res.stderr.startswith(
            f"orvane: error: worker of job-0 ended with exit status 137 without writing "
            f"{logs.parent / '0.csv'}"), self.res.stderr)
        self.assertTrue(self.res.stderr.endswith(f"; the logs are in {logs}\n"))


def _wait_for_results(run, n_jobs, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if len(list(run.glob("*.csv"))) >= n_jobs:
            return True
        time.sleep(0.5)
    return False


def _slurm_running():
    if shutil.which("sinfo") is None:
        return False
    try:
        res = subprocess.run(["sinfo", "-h", "-o", "%T"], capture_output=True, text=True,
                             timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return False
    states = res.stdout.split()
    return res.returncode == 0 and any(s in ("idle", "mixed", "allocated") for s in states)


class TestParallelRuns(unittest.TestCase):
    """Whole parallel runs: the command line as master, real workers started
    by a shipped submitter script; the union of the workers' suites covers
    every allowed tuple."""

    def _parallel_run(self, script, max_jobs):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = pathlib.Path(tmp)
            # As the README has it: the out folder is made when missing.
            res = run_cli("VUDEV-its", DEMO, "-t", "2", "--max-pool-size", "25",
                          "--parallel-num-pools", "2", "--max-parallel-jobs", max_jobs,
                          "--out-folder", "runs", "--submitter-script", script,
                          "--filter-tuples", cwd=tmp, timeout=600)
            self.assertEqual(res.returncode, 0, res.stderr)
            self.assertEqual(res.stdout.splitlines()[-1], "c Submission finished")
            run = tmp / "runs" / "demo-s2-1-ws"
            sut = ActsParser().parse_file(str(DEMO))
            n_jobs = len(list(kern_tupls.iterChunkTuples(sut.params_domains, 2, 50))) + 1
            self.assertTrue(_wait_for_results(run, n_jobs, 300), os.listdir(run))
            for exit_file in (run / "logs").glob("*.exit"):
                self.assertEqual(exit_file.read_text().strip(), "0")
            files = sorted(str(f) for f in run.glob("*.csv"))
            self.assertGreater(len(files), 1)
            suite = sut.load_test_suites(files)
            self.assertEqual(validate_test_suite(sut, suite, 2), (179, 9))

    # As in the README: the shipped scripts by their bare names, from a
    # folder of the user's.
    def test_local(self):
        self._parallel_run("submit_local.sh", 48)

    @unittest.skipUnless(_slurm_running(), "no SLURM cluster running (make slurm starts one)")
    def test_slurm(self):
        self._parallel_run("submit_slurm.sh", 48)


class TestSlurmScripts(unittest.TestCase):
    """`make slurm` and `make slurm-down` leave a machine's own SLURM alone.
    The scripts run against a configuration path and a pid folder of the
    test's own, so that nothing of this machine is touched."""

    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.bin = self.tmp / "bin"
        self.bin.mkdir()
        self.run_dir = self.tmp / "run"
        self.env = dict(os.environ, SLURM_CONF=str(self.tmp / "slurm.conf"),
                        ORVANE_SLURM_RUN=str(self.run_dir),
                        PATH=f"{self.bin}{os.pathsep}{os.environ.get('PATH', '')}")

    def script(self, name):
        return subprocess.run(["bash", ROOT / ".ci" / name], env=self.env, capture_output=True,
                              text=True, timeout=60)

    def test_up_leaves_a_configuration_it_did_not_write(self):
        # No cluster answers here, whatever runs on this machine.
        (self.bin / "sinfo").write_text("#!/bin/sh\nexit 1\n")
        (self.bin / "sinfo").chmod(0o755)
        conf = self.tmp / "slurm.conf"
        site = "ClusterName=site\nSlurmctldHost=head\n"
        (self.tmp / "ours.conf").write_text("ClusterName=orvane\n")
        for name, make in (("the site's file", lambda: conf.write_text(site)),
                           ("a link", lambda: conf.symlink_to(self.tmp / "ours.conf"))):
            with self.subTest(conf=name):
                conf.unlink(missing_ok=True)
                make()
                res = self.script("slurm-up")
                self.assertEqual(res.returncode, 1, res.stdout + res.stderr)
                self.assertIn(f"slurm: {conf} is not a configuration that this script wrote",
                              res.stderr)
                self.assertFalse(self.run_dir.exists())
        self.assertEqual(os.readlink(conf), str(self.tmp / "ours.conf"))
        self.assertEqual((self.tmp / "ours.conf").read_text(), "ClusterName=orvane\n")
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir()),
                         ["bin", "ours.conf", "slurm.conf"])

    def test_up_takes_over_a_configuration_it_wrote(self):
        """A configuration that this script wrote, now or in its earlier
        form (which began with the cluster's name and had no mark), is
        rewritten: the script goes on past its check, to asking slurmd for
        the node (made to fail here, before anything of this machine is
        touched)."""
        for name, body in (("sinfo", "exit 1"), ("slurmctld", "exit 0"),
                           ("munged", "exit 0"),
                           ("slurmd", f"touch {self.tmp / 'asked'}\nexit 3")):
            (self.bin / name).write_text(f"#!/bin/sh\n{body}\n")
            (self.bin / name).chmod(0o755)
        conf = self.tmp / "slurm.conf"
        mark = ("# Written by orvane's .ci/slurm-up: rewritten by it, its daemons stopped by "
                ".ci/slurm-down.\n")
        for name, text in (("the current mark", mark + "ClusterName=orvane\n"),
                           ("the earlier form", "ClusterName=orvane\nSlurmctldHost=old\n")):
            with self.subTest(conf=name):
                conf.write_text(text)
                (self.tmp / "asked").unlink(missing_ok=True)
                res = self.script("slurm-up")
                self.assertEqual(res.returncode, 3, res.stdout + res.stderr)
                self.assertNotIn("is not a configuration that this script wrote", res.stderr)
                self.assertTrue((self.tmp / "asked").exists())

    def test_down_stops_only_the_daemons_of_its_pid_files(self):
        def daemon(name):
            """A process named like a daemon (a copy of sleep)."""
            program = self.bin / name
            if not program.exists():
                shutil.copy(shutil.which("sleep"), program)
            proc = subprocess.Popen([program, "300"])
            self.addCleanup(proc.wait)
            self.addCleanup(proc.kill)
            return proc
        ours = {name: daemon(name) for name in ("slurmd", "munged")}
        stranger = daemon("slurmd")  # the machine's own
        other = daemon("sleep")  # its pid file names a process of another name
        self.run_dir.mkdir()
        for name, proc in ours.items():
            (self.run_dir / f"{name}.pid").write_text(f"{proc.pid}\n")
        (self.run_dir / "slurmctld.pid").write_text(f"{other.pid}\n")
        res = self.script("slurm-down")
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertEqual(res.stdout, "slurm: slurmd stopped\nslurm: munged stopped\n")
        for proc in ours.values():
            self.assertEqual(proc.wait(timeout=30), -signal.SIGTERM)
        self.assertEqual((stranger.poll(), other.poll()), (None, None))
        self.assertFalse(self.run_dir.exists())


if __name__ == "__main__":
    unittest.main()
