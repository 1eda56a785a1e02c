"""Parallel VUDEV-its: a master cuts the value-tuple space into chunks and
hands one worker job per chunk to an outside submitter script.

A worker is the command line's `VUDEV-its` subcommand limited to its chunk;
it writes its suite as `<job number>.csv` into the run folder, and the master
counts a job as finished once that file exists. A submitter script is called
as `script JOB_NAME LOGS_FOLDER WORKER_COMMAND`; it must run the command (a
shell command line) somewhere that sees the run folder, and may write the
worker's exit status as a number into `LOGS_FOLDER/JOB_NAME.exit` when the
worker ends, which lets the master notice a worker that died.
"""
import os
import pathlib
import shlex
import subprocess
import sys
import time

import orvane
from orvane.sut import SystemUnderTest
from orvane.sut.test_suite import TestSuite
from orvane.sut import kern_tupls as kt


class WorkerFailedError(RuntimeError):
    """A worker job ended, or could not be submitted, without its result file."""


class ParallelRunError(ValueError):
    """A parallel run that cannot start: its submitter script, its out folder
    or its run folder is not as it must be."""


def submit_vudev_workers(in_file, strength, max_pool_size, parallel_num_pools,
                         max_parallel_jobs, out_folder, submitter_script, args,
                         sut_model=None):
    """Submits one worker job per chunk of `max_pool_size` x
    `parallel_num_pools` tuples and returns once the last job is submitted.

    `sut_model` is the SUT as the caller read it from `in_file` (the command
    line passes the one it read with its own format choice, which the workers
    repeat); without it the file is read here, by `args.in_format` or the
    file's extension.
    """
    print(f"c Initializing parallel VUDEV-its with {parallel_num_pools} pools and "
          f"{max_parallel_jobs} max jobs", flush=True)
    if max_parallel_jobs < 1:
        raise ValueError(f"max_parallel_jobs must be at least 1, not {max_parallel_jobs}")
    run_folder = run_folder_path(out_folder, in_file, strength, args)
    print(f"c Storing output in '{run_folder.as_posix()}'", flush=True)
    check_parallel_run(run_folder, submitter_script)
    if sut_model is None:
        sut_model = _read_sut(in_file, args)
    run_folder.parent.mkdir(parents=True, exist_ok=True)
    run_folder.mkdir()
    submitter = Submitter(sut_model, TestSuite(sut_model), in_file, strength, run_folder,
                          max_parallel_jobs, submitter_script, args.filter_tuples,
                          args.progressive, args)
    chunk_size = max_pool_size * parallel_num_pools
    print(f"c Number of tuples per job: {chunk_size}", flush=True)
    prev = None
    for bound in kt.iterChunkTuples(sut_model.params_domains, strength, chunk_size):
        submitter.add_job(prev, bound)
        prev = bound
    submitter.add_job(prev, None)


def run_folder_path(out_folder, in_file, strength, args):
    """The absolute run folder of a parallel run under `out_folder`."""
    return (pathlib.Path(out_folder) / run_folder_name(in_file, strength, args)).resolve()


def check_parallel_run(run_folder, submitter_script):
    """Raises ParallelRunError unless the submitter script can be run and
    the run folder can be made, new, under its out folder (made too when
    missing)."""
    script = pathlib.Path(submitter_script)
    if not script.exists():
        raise ParallelRunError(f"submitter script '{script}' does not exist")
    if script.is_dir():
        raise ParallelRunError(f"submitter script '{script}' is a folder, not a script")
    if not script.is_file():
        raise ParallelRunError(f"submitter script '{script}' is not a regular file")
    if not os.access(script, os.X_OK):
        raise ParallelRunError(f"submitter script '{script}' is not executable "
                               f"(chmod +x '{script}')")
    if os.path.lexists(run_folder):
        raise ParallelRunError(
            f"run folder '{run_folder.as_posix()}' exists, left by an earlier run: remove it, "
            "or choose another out folder or seed")
    # The nearest folder that exists must take the new ones.
    out_folder = run_folder.parent
    existing = out_folder
    while not os.path.lexists(existing) and existing != existing.parent:
        existing = existing.parent
    if not existing.is_dir():
        if existing == out_folder:
            raise ParallelRunError(f"out folder '{out_folder.as_posix()}' is not a folder")
        raise ParallelRunError(f"out folder '{out_folder.as_posix()}' cannot be made: "
                               f"'{existing.as_posix()}' is not a folder")
    if not os.access(existing, os.W_OK | os.X_OK):
        raise ParallelRunError(f"cannot make the run folder under '{existing.as_posix()}': "
                               "permission denied")


def run_folder_name(in_file, strength, args):
    """`<stem>-s<strength>-<seed>` and the marks -ws, -prog, -msat."""
    name = f"{pathlib.Path(in_file).stem}-s{strength}-{args.seed}"
    if args.filter_tuples:
        name += "-ws"
    if args.progressive:
        name += "-prog"
    if args.maxsat_timeout:
        name += "-msat"
    return name


def _read_sut(in_file, args) -> SystemUnderTest:
    import orvane.sut
    from orvane.cli.utils import IN_FORMATS
    fmt = getattr(args, "in_format", None) or pathlib.PurePath(in_file).suffix.replace(".", "")
    if fmt not in IN_FORMATS:
        raise ValueError(f"cannot tell the format of '{in_file}': give one of "
                         f"{list(IN_FORMATS)} as in_format")
    reader = IN_FORMATS[fmt]
    if isinstance(reader, str):
        reader = getattr(orvane.sut, reader)
    return reader().parse_file(str(in_file))


def worker_program():
    """The words that start a worker: this very interpreter running this very
    package's command line, whatever the worker's environment puts first on
    its module path."""
    package_root = pathlib.Path(orvane.__file__).resolve().parent.parent
    path = [package_root.as_posix()]
    if os.environ.get("PYTHONPATH"):
        path.append(os.environ["PYTHONPATH"])
    return [f"PYTHONPATH={shlex.quote(os.pathsep.join(path))}",
            shlex.quote(sys.executable), "-m", "orvane.cli"]


def bound_text(bound):
    """frozenset({(p,v),...}) without blanks; the subcommand's bound parser
    reads it back."""
    return "frozenset({" + ",".join(f"({int(p)},{int(v)})" for p, v in sorted(bound)) + "})"


def _path_text(path):
    return pathlib.Path(path).resolve().as_posix()


def _value_text(value):
    if isinstance(value, pathlib.PurePath):
        return value.as_posix()
    return str(value)


class Submitter:
    """Submits the worker jobs of one parallel run, never more than the
    current limit of unfinished jobs at a time."""

    EXCLUDED_ARGS = {"end_tupl", "in_file", "max_parallel_jobs", "out_file", "out_folder",
                     "out_format", "parallel_num_pools", "start_tupl", "strength",
                     "submitter_script", "filter_tuples", "progressive", "run_command",
                     "command", "complete_tests"}
    # The wait between two polls of the run folder starts short, so that a
    # quick job frees its slot at once, and grows by half after every poll
    # that finds nothing new, up to POLL_SECONDS, so that long jobs cost few
    # polls. A poll that finds a finished job starts the next wait short.
    FIRST_POLL_SECONDS = 0.1
    POLL_GROWTH = 1.5
    POLL_SECONDS = 30
    # How long a job whose worker has ended may take to show its result file
    # (a shared file system can lag) before the master gives up on it.
    DEAD_WORKER_GRACE_SECONDS = 60

    def __init__(self, sut_model, test_suite, in_file, strength, out_folder,
                 max_parallel_jobs, submitter_script, filter_tuples, progressive, args):
        if max_parallel_jobs < 1:
            raise ValueError(f"max_parallel_jobs must be at least 1, not {max_parallel_jobs}")
        self.sut_model = sut_model
        self.test_suite = test_suite
        self.in_file = in_file
        self.strength = strength
        self.out_folder = pathlib.Path(out_folder)
        self.max_parallel_jobs = max_parallel_jobs
        self.submitter_script = _path_text(submitter_script)
        self.filter_tuples = filter_tuples
        self.progressive = progressive
        items = vars(args).items() if hasattr(args, "__dict__") else dict(args).items()
        self.args = {k: v for k, v in items if k not in self.EXCLUDED_ARGS}
        self._logs_folder = self.out_folder / "logs"
        self._logs_folder.mkdir()
        self._job_count = 0
        self._jobs = []
        self._finished_jobs = set()
        self._max_jobs = 1 if progressive else max_parallel_jobs
        self._ended_without_result = {}  # job -> when its exit file was first seen

    def add_job(self, start_tupl, end_tupl):
        self._wait_jobs()
        self._submit_job(start_tupl, end_tupl)

    def worker_command(self, job, start_tupl, end_tupl):
        """The shell command line of one worker; every piece that comes from
        a user is quoted for the shell."""
        words = worker_program() + [
            "VUDEV-its", shlex.quote(_path_text(self.in_file)), "-t", str(int(self.strength)),
            "--out-file", shlex.quote((self.out_folder / f"{job}.csv").as_posix())]
        if start_tupl is not None:
            words += ["--start-tupl", shlex.quote(bound_text(start_tupl))]
        if end_tupl is not None:
            words += ["--end-tupl", shlex.quote(bound_text(end_tupl))]
        own_ws_folder = self.filter_tuples and self._finished_jobs
        if own_ws_folder:
            words += ["--ws-csv-folder", shlex.quote(self.out_folder.as_posix())]
        for name, value in self.args.items():
            if value is None or value is False:
                continue
            if name == "ws_csv_folder" and own_ws_folder:
                continue  # one warm-start folder per worker: the run folder
            words.append("--" + name.replace("_", "-"))
            if value is not True:
                words.append(shlex.quote(_value_text(value)))
        return " ".join(words) + " "

    def _submit_job(self, start_tupl, end_tupl):
        job = self._job_count
        cmd = self.worker_command(job, start_tupl, end_tupl)
        job_name = f"job-{job}"
        res = subprocess.run([self.submitter_script, job_name,
                              self._logs_folder.resolve().as_posix(), cmd])
        if res.returncode != 0:
            raise WorkerFailedError(f"submitter script '{self.submitter_script}' failed for "
                                    f"{job_name} with exit status {res.returncode}")
        self._jobs.append(job)
        self._job_count += 1

    def _result_jobs(self):
        return {int(f.stem) for f in self.out_folder.glob("*.csv")}

    def _wait_jobs(self):
        delay = self.FIRST_POLL_SECONDS
        while len(self._jobs) >= self._max_jobs:
            new = self._result_jobs() - self._finished_jobs
            if not new or (self.progressive and len(new) < self._max_jobs):
                self._check_dead_workers(new)
                time.sleep(delay)
                delay = min(delay * self.POLL_GROWTH, self.POLL_SECONDS)
                continue
            delay = self.FIRST_POLL_SECONDS
            if self.progressive:
                self._max_jobs += 1
                print("[PROGRESSIVE] Increment max parallel jobs to", self._max_jobs,
                      flush=True)
                if self._max_jobs >= self.max_parallel_jobs:
                    print(f"[PROGRESSIVE] Reached maximum parallel jobs "
                          f"'{self.max_parallel_jobs}'. Progressive submission deactivated.",
                          flush=True)
                    self._max_jobs = self.max_parallel_jobs
                    self.progressive = False
            for job in new:
                self._jobs.remove(job)
            self._finished_jobs |= new
        return True

    def _check_dead_workers(self, finished):
        """Stops the run when a worker has ended without writing its result
        file and the file has not turned up within the grace time."""
        now = time.monotonic()
        for job in self._jobs:
            if job in finished:
                continue
            exit_file = self._logs_folder / f"job-{job}.exit"
            if not exit_file.exists():
                continue
            first_seen = self._ended_without_result.setdefault(job, now)
            if now - first_seen < self.DEAD_WORKER_GRACE_SECONDS:
                continue
            status = exit_file.read_text().strip() or "unknown"
            raise WorkerFailedError(
                f"worker of job-{job} ended (exit status {status}) without writing "
                f"{(self.out_folder / f'{job}.csv').as_posix()}; its logs are in "
                f"{self._logs_folder.as_posix()}")

    def _load_test_suites(self, jobs):
        fnames = ((self.out_folder / f"{j}.csv").as_posix() for j in jobs)
        for test in self.sut_model.load_test_suites(fnames):
            self.test_suite.add_test(test)
