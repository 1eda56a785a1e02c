"""A parallel VUDEV-its run against the same jobs run one after another.

    python benchmarks/bench_parallel.py                      # spinv, t=3
    python benchmarks/bench_parallel.py --model spins -t 2 --max-pool-size 200

With --python, the package of that interpreter runs (another checkout's
environment, for a figure before a change). Prints the wall seconds of
  - the single run (no parallel options),
  - the parallel master with a submitter script that runs each worker in the
    foreground, so the jobs run one after another ("sequential"),
  - the parallel master with `orvane/resources/submit_local.sh` and
    `--max-parallel-jobs` jobs at a time ("parallel"),
each until every job's result file exists, and the ratio parallel /
sequential. Every process runs pinned to `--cores` (one core per parallel
job); the suites of both parallel runs are validated as one suite.
"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

from bench_models import add_folder_option, add_model_option, model_file

ROOT = pathlib.Path(__file__).resolve().parent.parent
LOCAL_SCRIPT = ROOT / "orvane" / "resources" / "submit_local.sh"
FOREGROUND_SCRIPT = """#!/usr/bin/env bash
bash -c "$3" >"$2/$1.out" 2>"$2/$1.err"
echo $? >"$2/$1.exit"
"""


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_model_option(parser, "spinv")
    add_folder_option(parser)
    parser.add_argument("-t", "--strength", type=int, default=3)
    parser.add_argument("--max-pool-size", type=int, default=25000)
    parser.add_argument("--parallel-num-pools", type=int, default=2)
    parser.add_argument("--max-parallel-jobs", type=int, default=2)
    parser.add_argument("--cores", default="3,5", help="cores the runs are pinned to")
    parser.add_argument("--timeout", type=float, default=1200.0, help="seconds per run")
    parser.add_argument("--python", default=sys.executable,
                        help="interpreter whose orvane runs (another checkout's, to compare)")
    args = parser.parse_args(argv)
    args.model_file = model_file(args.model, "acts", args.folder)
    return args


def cli(args, *words):
    return ["taskset", "-c", args.cores, args.python, "-m", "orvane.cli", "VUDEV-its",
            str(args.model_file), "-t", str(args.strength), *words]


def n_jobs(args):
    sys.path.insert(0, str(ROOT))
    from orvane.sut import ActsParser, kern_tupls
    sut = ActsParser().parse_file(str(args.model_file))
    chunk = args.max_pool_size * args.parallel_num_pools
    return len(list(kern_tupls.iterChunkTuples(sut.params_domains, args.strength, chunk))) + 1


def single_run(args, env):
    start = time.perf_counter()
    subprocess.run(cli(args, "--max-pool-size", str(args.max_pool_size), "--skip-validation"),
                   stdout=subprocess.DEVNULL, check=True, timeout=args.timeout, env=env)
    return time.perf_counter() - start


def parallel_run(args, script, out, jobs, env, expected):
    """Wall seconds from the master's start until all `expected` result
    files exist."""
    start = time.perf_counter()
    subprocess.run(cli(args, "--max-pool-size", str(args.max_pool_size),
                       "--parallel-num-pools", str(args.parallel_num_pools),
                       "--max-parallel-jobs", str(jobs), "--out-folder", str(out),
                       "--submitter-script", str(script)),
                   stdout=subprocess.DEVNULL, check=True, timeout=args.timeout, env=env)
    (run,) = out.iterdir()
    while len(list(run.glob("*.csv"))) < expected:
        if time.perf_counter() - start > args.timeout:
            raise TimeoutError(f"{run}: not every job wrote its result")
        time.sleep(0.01)
    return time.perf_counter() - start, run


def validate(args, run):
    from orvane.sut import ActsParser
    from orvane.val import validate_test_suite
    sut = ActsParser().parse_file(str(args.model_file))
    suite = sut.load_test_suites(sorted(str(f) for f in run.glob("*.csv")))
    validate_test_suite(sut, suite, args.strength)
    return len(suite)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    expected = n_jobs(args)
    print(f"{args.model} t={args.strength}: {expected} jobs of "
          f"{args.max_pool_size} x {args.parallel_num_pools} tuples, cores {args.cores}",
          flush=True)
    env = dict(os.environ, ORVANE_LOCAL_JOBS=str(args.max_parallel_jobs))
    print(f"{'single run':<28}{single_run(args, env):>8.2f} s", flush=True)
    with tempfile.TemporaryDirectory(prefix="bench_parallel_") as tmp:
        tmp = pathlib.Path(tmp)
        script = tmp / "foreground.sh"
        script.write_text(FOREGROUND_SCRIPT)
        script.chmod(0o755)
        walls = {}
        for label, submitter, jobs in (("sequential", script, 1),
                                       ("parallel", LOCAL_SCRIPT, args.max_parallel_jobs)):
            out = tmp / label
            out.mkdir()
            walls[label], run = parallel_run(args, submitter, out, jobs, env, expected)
            print(f"{label + f' ({jobs} at a time)':<28}{walls[label]:>8.2f} s  "
                  f"({validate(args, run)} tests, valid)", flush=True)
    print(f"parallel / sequential: {walls['parallel'] / walls['sequential']:.2f}")


if __name__ == "__main__":
    main()
