"""gen_maxsat with the package's own MaxSAT solver on a real-sized instance.

    python benchmarks/bench_gen_maxsat.py                    # --msat-timeout 20 and 60
    python benchmarks/bench_gen_maxsat.py --msat-timeouts 20 60 120 \\
        --python before=../main/.venv/bin/python --python after=.venv/bin/python

The instance is made by `make_wcnf.py` beside this script (seeded: 3,000
variables, 6,000 hard and 54,000 unit-weight soft clauses of three literals,
the hard part satisfiable), unless --instance names a WCNF file. For each
--msat-timeout T, and each --python LABEL=INTERPRETER in turn (another
checkout's environment, for figures before and after a change), it runs
`python -m orvane.sut.gen.gen_maxsat INSTANCE --msat-timeout T` once, as a
fresh process pinned to one core, and prints side by side: the wall seconds,
how far they pass T, the peak resident memory of the process (the kernel's
accounting of the finished child), the exit status, and what it found (the
cost of its model, or its error line).

Each run's address space is capped at --ceiling-GB, so that a run that
nothing bounds fails there instead of taking the machine's memory.
"""
import argparse
import pathlib
import re
import subprocess
import sys
import tempfile

from bench_models import add_python_option, interpreters
from measured_run import run_measured

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
FOUND_RE = re.compile(r"^c Found model with cost (\d+)", re.M)


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--instance", type=pathlib.Path,
                        help="a WCNF file (default: the instance that make_wcnf.py makes)")
    parser.add_argument("--msat-timeouts", type=int, nargs="+", default=[20, 60],
                        metavar="T", help="--msat-timeout of the runs, in seconds")
    parser.add_argument("--core", type=int, default=0, help="CPU core the runs are pinned to")
    parser.add_argument("--ceiling-GB", type=float, default=6.0, dest="ceiling_GB",
                        help="address-space limit of each run")
    add_python_option(parser)
    args = parser.parse_args(argv)
    args.python = interpreters(args)
    if args.instance is not None and not args.instance.is_file():
        parser.error(f"no file {args.instance}")
    return args


def run_one(python, instance, seconds, folder, args):
    """(wall seconds, peak resident bytes, exit status, what it found)."""
    cmd = [python, "-m", "orvane.sut.gen.gen_maxsat", str(instance),
           "--out-file", str(pathlib.Path(folder) / "out.orvane"), "--msat-timeout", str(seconds)]
    run = run_measured(cmd, args.core, ROOT, args.ceiling_GB)
    found = FOUND_RE.search(run.out)
    if found:
        result = f"cost {found.group(1)}"
    else:
        lines = run.err.strip().splitlines()
        result = lines[-1] if lines else "no output"
    return run.seconds, run.peak, run.status, result


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    with tempfile.TemporaryDirectory(prefix="bench_gen_maxsat_") as folder:
        instance = args.instance
        if instance is None:
            instance = pathlib.Path(folder) / "instance.wcnf"
            subprocess.run([sys.executable, str(HERE / "make_wcnf.py"), str(instance)],
                           check=True)
        size = instance.stat().st_size / 2 ** 20
        print(f"{instance.name}: {size:.2f} MiB, own linear solver, core {args.core}", flush=True)
        for label, python in args.python:
            if label:
                print(f"  {label}: {python}")
        print(f"{'T (s)':>6}  {'checkout':<10}{'seconds':>9}{'over T':>8}{'peak MiB':>10}"
              f"{'exit':>6}  found", flush=True)
        for seconds in args.msat_timeouts:
            for label, python in args.python:
                wall, peak, rc, result = run_one(python, instance, seconds, folder, args)
                print(f"{seconds:>6}  {label:<10}{wall:>9.1f}{wall - seconds:>8.1f}"
                      f"{peak / 2 ** 20:>10.0f}{rc:>6}  {result}", flush=True)


if __name__ == "__main__":
    main()
