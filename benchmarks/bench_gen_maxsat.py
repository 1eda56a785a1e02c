"""gen_maxsat with the package's own MaxSAT solver on generated instances.

    python benchmarks/bench_gen_maxsat.py                    # --msat-timeout 20 and 60
    python benchmarks/bench_gen_maxsat.py --msat-timeouts 60 --cores 4 5 \\
        --python before=../old/.venv/bin/python --python after=.venv/bin/python

The instances are made by `make_wcnf.py` beside this script (seeded; the
hard part satisfiable), named by --instances from the table below, unless
--instance names a WCNF file:

    5k        1,000 variables, 2,000 hard and 5,000 soft clauses of 3 literals
    6k-2lit   200 variables, 400 hard and 6,000 soft clauses of 2 literals
    4200-5var 5 variables, no hard and 4,200 soft clauses of 2 literals
    30k       3,000 variables, 6,000 hard and 30,000 soft clauses of 3 literals
    54k       3,000 variables, 6,000 hard and 54,000 soft clauses of 3 literals

For each --msat-timeout T, each instance, and each --python LABEL=INTERPRETER
(another checkout's environment, for figures before and after a change), it
runs `python -m orvane.sut.gen.gen_maxsat INSTANCE --msat-timeout T` once, as
a fresh process pinned to one core: the i-th interpreter to the i-th of
--cores (the last core takes the rest), and runs on different cores go at
the same time. It prints side by side: the wall seconds, how far they pass
T, the peak resident memory of the process (the kernel's accounting of the
finished child), the exit status, how the solver's search ended (OPTIMUM:
proven optimal; UNKNOWN: stopped by the time limit), and what it found (the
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
import threading

from bench_models import add_python_option, interpreters
from measured_run import run_measured

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
FOUND_RE = re.compile(r"^c Found model with cost (\d+)", re.M)
STATUS_RE = re.compile(r"^s (OPTIMUM|UNKNOWN|UNSATISFIABLE)", re.M)
INSTANCES = {
    "5k": ["--vars", "1000", "--hard", "2000", "--soft", "5000", "--seed", "3"],
    "6k-2lit": ["--vars", "200", "--hard", "400", "--soft", "6000", "--seed", "3",
                "--soft-length", "2"],
    "4200-5var": ["--vars", "5", "--hard", "0", "--soft", "4200", "--seed", "1",
                  "--soft-length", "2"],
    "30k": ["--soft", "30000"],
    "54k": [],
}


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--instances", nargs="+", default=list(INSTANCES), metavar="NAME",
                        choices=list(INSTANCES), help="generated instances by name")
    parser.add_argument("--instance", type=pathlib.Path,
                        help="a WCNF file, in place of the generated instances")
    parser.add_argument("--msat-timeouts", type=int, nargs="+", default=[20, 60],
                        metavar="T", help="--msat-timeout of the runs, in seconds")
    parser.add_argument("--cores", type=int, nargs="+", default=[0], metavar="N",
                        help="CPU cores the runs are pinned to, one per interpreter")
    parser.add_argument("--ceiling-GB", type=float, default=6.0, dest="ceiling_GB",
                        help="address-space limit of each run")
    add_python_option(parser)
    args = parser.parse_args(argv)
    args.python = interpreters(args)
    if args.instance is not None and not args.instance.is_file():
        parser.error(f"no file {args.instance}")
    return args


def run_one(python, instance, seconds, core, folder, args):
    """(wall seconds, peak resident bytes, exit status, how the search
    ended, what it found)."""
    out = pathlib.Path(folder) / f"out-{core}.orvane"
    cmd = [python, "-m", "orvane.sut.gen.gen_maxsat", str(instance),
           "--out-file", str(out), "--msat-timeout", str(seconds)]
    run = run_measured(cmd, core, ROOT, args.ceiling_GB)
    found = FOUND_RE.search(run.out)
    status = STATUS_RE.search(run.out)
    if found:
        result = f"cost {found.group(1)}"
    else:
        lines = run.err.strip().splitlines()
        result = lines[-1] if lines else "no output"
    return run.seconds, run.peak, run.status, status.group(1) if status else "-", result


def side_by_side(instance, seconds, folder, args):
    """Runs every interpreter on `instance`, those on different cores at the
    same time; the results in the order of --python."""
    cores = [args.cores[min(i, len(args.cores) - 1)] for i in range(len(args.python))]
    results = [None] * len(args.python)

    def on_core(core):
        for i, (_, python) in enumerate(args.python):
            if cores[i] == core:
                results[i] = run_one(python, instance, seconds, core, folder, args)

    threads = [threading.Thread(target=on_core, args=(core,)) for core in set(cores)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return results


def make_instances(args, folder):
    """(name, path) of each instance."""
    if args.instance is not None:
        return [(args.instance.name, args.instance)]
    made = []
    for name in args.instances:
        path = pathlib.Path(folder) / f"{name}.wcnf"
        subprocess.run([sys.executable, str(HERE / "make_wcnf.py"), str(path),
                        *INSTANCES[name]], check=True)
        made.append((name, path))
    return made


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    with tempfile.TemporaryDirectory(prefix="bench_gen_maxsat_") as folder:
        instances = make_instances(args, folder)
        print(f"own linear solver, cores {' '.join(map(str, args.cores))}", flush=True)
        for label, python in args.python:
            if label:
                print(f"  {label}: {python}")
        print(f"{'T (s)':>6}  {'instance':<11}{'checkout':<10}{'seconds':>9}{'over T':>8}"
              f"{'peak MiB':>10}{'exit':>6}  {'search':<9} found", flush=True)
        for seconds in args.msat_timeouts:
            for name, path in instances:
                results = side_by_side(path, seconds, folder, args)
                for (label, _), (wall, peak, rc, search, result) in zip(args.python, results):
                    print(f"{seconds:>6}  {name:<11}{label:<10}{wall:>9.1f}{wall - seconds:>8.1f}"
                          f"{peak / 2 ** 20:>10.0f}{rc:>6}  {search:<9} {result}", flush=True)


if __name__ == "__main__":
    main()
