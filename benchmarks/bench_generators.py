"""SUT-G speed: single instances of growing size, and a folder of instances
run through the `SUT-G` subcommand with 1 and with several jobs.

    python benchmarks/bench_generators.py [--jobs 4] [--folder-size 20] [--window 20 100]

The CNFs are made on the spot: random 3-SAT with a planted solution
(satisfiable), from a thousand to tens of thousands of clauses, at 3.4
clauses per variable (a few hundred conflicts per solve at every size;
much closer to 4.2 the large ones stop being solvable in a minute with the
generator's random decisions, and a folder run would measure its slowest
instance rather than the pool).
"""

import argparse
import contextlib
import io
import pathlib
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO))

from orvane.sut import OrvaneParser  # noqa: E402
from orvane.sut.gen.gen_sat import gen_sut  # noqa: E402
from tests.cnf_instances import planted_3sat, write_cnf  # noqa: E402

RATIO = 3.4


def single_instances(tmp, sizes, n_params, window):
    print(f"{'vars':>7} {'clauses':>8} {'seconds':>8} {'SUT clauses':>12}")
    for n_vars in sizes:
        n_clauses = int(RATIO * n_vars)
        src = write_cnf(tmp / f"p{n_vars}.cnf", planted_3sat(n_vars, n_clauses, n_vars))
        out = tmp / f"p{n_vars}.orvane"
        start = time.perf_counter()
        try:
            gen_sut(src, 60, n_params, out, min_confl=window[0], max_confl=window[1])
            with contextlib.redirect_stdout(io.StringIO()):  # the reader's note on aux vars
                result = len(OrvaneParser().parse_file(out).constr2cnf().clauses)
        except ValueError as err:
            result = f"({err})"
        seconds = time.perf_counter() - start
        print(f"{n_vars:>7} {n_clauses:>8} {seconds:>8.2f} {result:>12}", flush=True)


def folder_run(tmp, n_files, n_vars, jobs, n_params, window):
    folder = tmp / "folder"
    folder.mkdir()
    for i in range(n_files):
        write_cnf(folder / f"inst{i:02d}.cnf", planted_3sat(n_vars, int(RATIO * n_vars), 1000 + i))
    times = {}
    for n_jobs in (1, jobs):
        out = tmp / f"out{n_jobs}"
        start = time.perf_counter()
        subprocess.run([sys.executable, "-m", "orvane.cli", "SUT-G", str(folder), "--ext-glob",
                        "*.cnf", "--out", str(out), "--n-jobs", str(n_jobs), "--n-params",
                        str(n_params), "--min-confl", str(window[0]),
                        "--max-confl", str(window[1]), "--timeout", "60"],
                       cwd=REPO, check=True, stdout=subprocess.DEVNULL)
        times[n_jobs] = time.perf_counter() - start
        made = len(list(out.iterdir()))
        print(f"folder of {n_files} x {n_vars} vars, {n_jobs} job(s): {times[n_jobs]:.2f} s "
              f"({times[n_jobs] / n_files:.3f} s per instance, {made} SUTs written)", flush=True)
    print(f"speed-up with {jobs} jobs: {times[1] / times[jobs]:.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[300, 1000, 3000, 10000])
    parser.add_argument("--window", type=int, nargs=2, default=[100, 2000],
                        metavar=("MIN_CONFL", "MAX_CONFL"),
                        help="conflict window of the single instances (a narrow one makes "
                             "the generator search longer)")
    parser.add_argument("--folder-window", type=int, nargs=2, default=[100, 2000],
                        metavar=("MIN_CONFL", "MAX_CONFL"))
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--folder-size", type=int, default=20)
    parser.add_argument("--folder-vars", type=int, default=10000)
    parser.add_argument("--n-params", type=int, default=30)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as name:
        tmp = pathlib.Path(name)
        single_instances(tmp, args.sizes, args.n_params, args.window)
        folder_run(tmp, args.folder_size, args.folder_vars, args.jobs, args.n_params,
                   args.folder_window)


if __name__ == "__main__":
    main()
