"""Parallel VUDEV-its: a master cuts the value-tuple space into chunks and
hands one worker job per chunk to an outside submitter script.

A worker is the command line's `VUDEV-its` subcommand limited to its chunk;
it writes its suite as `<job number>.csv` into the run folder, and the master
counts a job as finished once that file exists. A submitter script is called
as `script JOB_NAME LOGS_FOLDER WORKER_COMMAND`; it must run the command (a
shell command line) somewhere that sees the run folder, and may write the
worker's exit status as a number into `LOGS_FOLDER/JOB_NAME.exit` when the
worker ends, which lets the master notice a worker that failed.

The master returns once the last job is submitted. Until then it stops with
an error when a submitter script fails, or when an exit file shows a worker
that failed (a status other than 0, or no result file); the jobs still
running when it returns are not watched.
"""
import codecs
import os
import pathlib
import shlex
import subprocess
import sys
import tempfile
import time

from zelkor.blackbox import last_line

import orvane
from orvane.sut import SystemUnderTest
from orvane.sut.test_suite import TestSuite
from orvane.sut import kern_tupls as kt


class WorkerFailedError(RuntimeError):
    """A worker job could not be submitted, or its worker failed: it ended
    with a status other than 0, or without its result file."""


class ParallelRunError(ValueError):
    """A parallel run that cannot start: its submitter script, its out folder
    or its run folder is not as it must be."""


def submit_vudev_workers(in_file, strength, max_pool_size, parallel_num_pools,
                         max_parallel_jobs, out_folder, submitter_script, args,
                         sut_model=None):
    """Submits one worker job per chunk of `max_pool_size` x
    `parallel_num_pools` tuples and returns once the last job is submitted;
    a failure seen before then raises WorkerFailedError.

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
    submitter_script = submitter_script_path(submitter_script)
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
    # The walk counts in 64-bit integers; a chunk that large holds every tuple
    # of any model that fits in memory.
    walk_chunk = min(chunk_size, 2 ** 63 - 1)
    for bound in kt.iterChunkTuples(sut_model.params_domains, strength, walk_chunk):
        submitter.add_job(prev, bound)
        prev = bound
    submitter.add_job(prev, None)
    submitter.check_submitted()


# The submitter scripts that ship with the package, found by their bare names.
SHIPPED_SCRIPTS = ("submit_local.sh", "submit_slurm.sh")


def submitter_script_path(script):
    """The path of a submitter script: `script` itself, or, for the bare name
    of a shipped script that names no file here, the shipped script."""
    script = pathlib.Path(script)
    if script.as_posix() in SHIPPED_SCRIPTS and not os.path.lexists(script):
        return pathlib.Path(orvane.__file__).resolve().parent / "resources" / script.name
    return script


def run_folder_path(out_folder, in_file, strength, args):
    """The absolute run folder of a parallel run under `out_folder`."""
    return (pathlib.Path(out_folder) / run_folder_name(in_file, strength, args)).resolve()


def check_parallel_run(run_folder, submitter_script):
    """Raises ParallelRunError unless the submitter script can be run and
    the run folder can be made, new, under its out folder (made too when
    missing)."""
    script = pathlib.Path(submitter_script)
    if not script.exists():
        raise ParallelRunError(f"submitter script '{script}' does not exist (the shipped "
                               f"scripts are named {' and '.join(SHIPPED_SCRIPTS)})")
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
    # How long a job whose worker has ended with status 0 may take to show
    # its result file (a shared file system can lag) before the master gives
    # up on it. A worker that ended with another status has failed at once.
    DEAD_WORKER_GRACE_SECONDS = 60
    # While jobs go out without a wait, the exit files are looked at once a
    # second at most (each look lists the logs folder).
    CHECK_SECONDS = 1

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
        self._ended_well = set()  # jobs whose worker ended with status 0 and its result
        self._last_check = None

    def add_job(self, start_tupl, end_tupl):
        self._wait_jobs()
        if self._last_check is None or \
                time.monotonic() - self._last_check >= self.CHECK_SECONDS:
            self._check_workers()
        self._submit_job(start_tupl, end_tupl)

    def check_submitted(self):
        """Raises WorkerFailedError for every failed worker that the exit
        files show once the last job is submitted; a worker that ended with
        status 0 but whose result file has not shown yet is given the grace
        time first."""
        waiting = self._check_workers()
        if waiting:
            print(f"c Waiting up to {self.DEAD_WORKER_GRACE_SECONDS}s for the result files of "
                  f"{', '.join(f'job-{job}' for job in waiting)}, whose workers have ended",
                  flush=True)
        while waiting:
            time.sleep(min(1, self.DEAD_WORKER_GRACE_SECONDS))
            waiting = self._check_workers()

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
        # The script's standard error goes to a file (never a pipe: a worker
        # it leaves running may go on writing there): on failure its last
        # line is told in the error, otherwise all of it is passed on.
        with tempfile.TemporaryFile() as err:
            res = subprocess.run([self.submitter_script, job_name,
                                  self._logs_folder.resolve().as_posix(), cmd], stderr=err)
            if res.returncode != 0:
                last = last_line_of(err)
                raise WorkerFailedError(
                    f"submitter script '{self.submitter_script}' failed for {job_name} with "
                    f"exit status {res.returncode}" + (f": {last}" if last else ""))
            _pass_on(err, sys.stderr)
        self._jobs.append(job)
        self._job_count += 1

    def _result_jobs(self):
        return {int(f.stem) for f in self.out_folder.glob("*.csv")}

    def _wait_jobs(self):
        delay = self.FIRST_POLL_SECONDS
        while len(self._jobs) >= self._max_jobs:
            new = self._result_jobs() - self._finished_jobs
            if not new or (self.progressive and len(new) < self._max_jobs):
                self._check_workers()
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

    def _check_workers(self):
        """Raises WorkerFailedError when the exit files show failed workers:
        a status other than 0, or status 0 and no result file once the grace
        time has passed. Returns the jobs still within their grace time."""
        now = self._last_check = time.monotonic()
        ended = self._ended_jobs() - self._ended_well
        if not ended:
            return []
        results = self._result_jobs()
        failed, waiting = [], []
        for job in sorted(ended):
            status = self._exit_status(job)
            if status is None:
                continue  # being written
            if status == "0" and job in results:
                self._ended_well.add(job)
            elif status != "0":
                failed.append((job, status, job in results))
            elif now - self._ended_without_result.setdefault(job, now) \
                    >= self.DEAD_WORKER_GRACE_SECONDS:
                failed.append((job, status, False))
            else:
                waiting.append(job)
        if failed:
            raise WorkerFailedError(self._failure_text(failed))
        return waiting

    def _ended_jobs(self):
        """The submitted jobs that have an exit file."""
        jobs = set()
        for name in os.listdir(self._logs_folder):
            stem, _, ext = name.partition(".")
            if ext == "exit" and stem.startswith("job-") and stem[4:].isdigit():
                jobs.add(int(stem[4:]))
        return {job for job in jobs if job < self._job_count}

    def _exit_status(self, job):
        """The text of a job's exit file (None while it is empty)."""
        try:
            with open(self._logs_folder / f"job-{job}.exit", "rb") as fh:
                text = fh.read(32).decode(errors="replace").strip()
        except FileNotFoundError:
            return None
        return text or None

    def _failure_text(self, failed):
        job, status, has_result = failed[0]
        text = f"worker of job-{job} ended with exit status {status}"
        if not has_result:
            text += f" without writing {(self.out_folder / f'{job}.csv').as_posix()}"
        err_file = self._logs_folder / f"job-{job}.err"
        if err_file.is_file():
            with open(err_file, "rb") as fh:
                last = last_line_of(fh)
            if last:
                text += f" (its last error line: {last})"
        if len(failed) > 1:
            others = ", ".join(f"job-{j}" for j, _, _ in failed[1:6])
            more = ", ..." if len(failed) > 6 else ""
            text += f"; the workers of {others}{more} failed too"
        return text + f"; the logs are in {self._logs_folder.as_posix()}"

    def _load_test_suites(self, jobs):
        fnames = ((self.out_folder / f"{j}.csv").as_posix() for j in jobs)
        for test in self.sut_model.load_test_suites(fnames):
            self.test_suite.add_test(test)


# The most of a file's end that is read for its last line.
_TAIL_BYTES = 4096


def last_line_of(fh):
    """The last line of the binary file `fh` that holds more than blanks, as
    one line of text ("" for none)."""
    fh.seek(0, os.SEEK_END)
    fh.seek(max(fh.tell() - _TAIL_BYTES, 0))
    return last_line(fh.read().decode(errors="replace"))


def _pass_on(fh, stream):
    """Writes what the binary file `fh` holds to the text stream `stream`."""
    fh.seek(0)
    decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
    while chunk := fh.read(1 << 16):
        stream.write(decoder.decode(chunk))
    stream.write(decoder.decode(b"", final=True))
    stream.flush()
