"""Peak memory of the whole VUDEV-its process under --max-mem-GB, for every
pool implementation.

    python benchmarks/bench_mem_bound.py                      # gcc, t=3, 0.25 GB
    python benchmarks/bench_mem_bound.py --max-mem-GB 0.5 --time-limit 60
    python benchmarks/bench_mem_bound.py --python before=../main/.venv/bin/python \\
        --python after=.venv/bin/python

Runs `orvane VUDEV-its MODEL -t T --max-mem-GB G --time-limit S` once per
implementation: the default pool (`--pool-impl py`) without and with
refinement (`--maxsat-timeout`), `--pool-impl kern`, and the earlier variant
(`--impl orig`) without and with refinement. Each run is a fresh process
pinned to one core, ended by its own time limit. Prints, side by side: the
implementation, G, the peak resident memory of the whole process (the
kernel's accounting of the finished child), peak / G, and whether the peak
is within 1.25 x G.

Each --python LABEL=INTERPRETER runs every implementation with the package
of that interpreter (another checkout's environment, for figures before and
after a change), in turn, implementation by implementation. A run whose
resident memory passes --ceiling-GB is stopped there, so that a run that
nothing bounds cannot take the machine's memory; its peak shows as ">".
"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

from bench_models import (add_folder_option, add_model_option, add_python_option,
                          interpreters, model_file)

ROOT = pathlib.Path(__file__).resolve().parent.parent
GIB = 2 ** 30
SLACK = 1.25

IMPLEMENTATIONS = (
    ("py", []),
    ("py, refine", ["--maxsat-timeout", "{maxsat}"]),
    ("kern", ["--pool-impl", "kern"]),
    ("orig", ["--impl", "orig"]),
    ("orig, refine", ["--impl", "orig", "--maxsat-timeout", "{maxsat}"]),
)


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_model_option(parser, "gcc")
    add_folder_option(parser)
    parser.add_argument("-t", "--strength", type=int, default=3)
    parser.add_argument("--max-mem-GB", type=float, default=0.25, dest="max_mem_GB")
    parser.add_argument("--time-limit", type=int, default=120,
                        help="--time-limit of each run, in seconds")
    parser.add_argument("--maxsat-timeout", type=int, default=10,
                        help="--maxsat-timeout of the refining runs")
    parser.add_argument("--core", type=int, default=0, help="CPU core the runs are pinned to")
    parser.add_argument("--ceiling-GB", type=float, default=3.0, dest="ceiling_GB",
                        help="a run whose resident memory passes this is stopped")
    parser.add_argument("--only", action="append", default=[],
                        choices=[name for name, _ in IMPLEMENTATIONS],
                        help="run only this implementation (repeatable)")
    add_python_option(parser)
    args = parser.parse_args(argv)
    args.python = interpreters(args)
    args.model_path = model_file(args.model, "acts", args.folder)
    return args


def resident_bytes(pid):
    """The process's resident memory now (0 once it is gone)."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def run_one(args, python, options):
    """(peak resident bytes, whether the ceiling stopped the run, exit
    status, wall seconds) of one run."""
    cmd = [python, "-m", "orvane.cli", "VUDEV-its", str(args.model_path),
           "-t", str(args.strength), "--max-mem-GB", str(args.max_mem_GB),
           "--time-limit", str(args.time_limit), "--skip-validation", *options]
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")
    ceiling = args.ceiling_GB * GIB
    deadline = time.monotonic() + args.time_limit + 600
    stopped = False
    with tempfile.TemporaryFile("w+") as out:
        start = time.monotonic()
        proc = subprocess.Popen(cmd, cwd=ROOT, stdout=out, stderr=subprocess.STDOUT, env=env,
                                preexec_fn=lambda: os.sched_setaffinity(0, {args.core}))
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if not stopped and (resident_bytes(proc.pid) > ceiling
                                or time.monotonic() > deadline):
                stopped = True
                proc.kill()
            time.sleep(0.02)
        wall = time.monotonic() - start
        if os.waitstatus_to_exitcode(status) != 0 and not stopped:
            out.seek(0)
            print(out.read()[-2000:], file=sys.stderr)
    return usage.ru_maxrss * 1024, stopped, os.waitstatus_to_exitcode(status), wall


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    bound = args.max_mem_GB * GIB
    print(f"{args.model} t={args.strength}, --max-mem-GB {args.max_mem_GB} "
          f"(within: peak <= {SLACK} x G = {SLACK * bound / 2 ** 20:.0f} MiB), "
          f"--time-limit {args.time_limit}, refinement --maxsat-timeout {args.maxsat_timeout}, "
          f"core {args.core}", flush=True)
    for label, python in args.python:
        if label:
            print(f"  {label}: {python}")
    print(f"{'implementation':<16}{'checkout':<10}{'G (GB)':>8}{'peak MiB':>11}{'peak/G':>8}"
          f"{'within':>8}{'exit':>6}{'seconds':>9}", flush=True)
    for name, options in IMPLEMENTATIONS:
        if args.only and name not in args.only:
            continue
        options = [o.format(maxsat=args.maxsat_timeout) for o in options]
        for label, python in args.python:
            peak, stopped, rc, wall = run_one(args, python, options)
            mark = ">" if stopped else ""
            within = "no" if stopped or peak > SLACK * bound else "yes"
            print(f"{name:<16}{label:<10}{args.max_mem_GB:>8}{mark + f'{peak / 2 ** 20:.0f}':>11}"
                  f"{mark + f'{peak / bound:.2f}':>8}{within:>8}{rc:>6}{wall:>9.1f}", flush=True)


if __name__ == "__main__":
    main()
