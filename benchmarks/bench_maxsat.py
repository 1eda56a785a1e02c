"""MaxSAT covering-array formulas: our linear searches against RC2.

    python benchmarks/bench_maxsat.py
    python benchmarks/bench_maxsat.py --models spins bugzilla -t 2 --budget 300

Per model it prints the upper bound `ub` (the size of IPOG's suite), then
for each encoding ("ccx", "cx", "ccx-a1") the formula's size (variables,
hard and soft clauses) and the seconds to encode it, then, side by side on
the "ccx" formula, for `LinearMaxSat` and `IncrementalLinearMaxSat` (one
search without assumptions), each on its default SAT engine (Cadical) and on
Glucose41, and for RC2: the best cost, the suite size it means
(lower bound + cost), whether optimality was proved, and the wall seconds.

Our solvers are timed in-process around `solve` (the formula is already
built). RC2 (python-sat's `pysat.examples.rc2`) runs as a child process on
the same formula written to a temporary DIMACS WCNF file, so its seconds
include interpreter start-up and reading the file (about 0.1 to 0.3 s); the
line "RC2 start-up" gives that overhead measured on a trivial formula.
Every solver gets `--budget` seconds; each decoded suite is validated.
"""
import argparse
import contextlib
import io
import pathlib
import sys
import tempfile
import time

from bench_models import add_folder_option, model_file

ROOT = pathlib.Path(__file__).resolve().parent.parent
ENCODINGS = ("ccx", "cx", "ccx-a1")
# Our searches on their default engine (Cadical) and on Glucose41 (MiniSat),
# then RC2.
SOLVERS = [("LinearMaxSat", "Cadical"), ("LinearMaxSat", "Glucose41"),
           ("IncrementalLinearMaxSat", "Cadical"), ("IncrementalLinearMaxSat", "Glucose41"),
           (None, None)]


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--models", nargs="+", default=["spins", "bugzilla"], metavar="NAME",
                        help="models by name (NAME.acts in the folder) or as ACTS files")
    add_folder_option(parser)
    parser.add_argument("-t", "--strength", type=int, default=2)
    parser.add_argument("--budget", type=float, default=300.0, help="seconds per solver")
    parser.add_argument("--seed", type=int, default=1234)
    return parser.parse_args(argv)


def quietly(func, *args, **kwargs):
    """Runs func with standard output caught (the solvers' protocol lines)."""
    with contextlib.redirect_stdout(io.StringIO()) as out:
        result = func(*args, **kwargs)
    return result, out.getvalue()


def run_ours(cls, formula, budget, seed, engine):
    from orvane.enc.linear import LinearMaxSat
    from zelkor.solvers.sat import Glucose41

    start = time.perf_counter()
    solver = Glucose41(seed=seed) if engine == "Glucose41" else None
    msat = cls(formula, solver=solver, seed=seed, verbose=False)
    if cls is LinearMaxSat:
        cost, out = quietly(msat.solve, timeout=budget)
    else:
        cost, out = quietly(msat.solve, [], timeout=budget)
    seconds = time.perf_counter() - start
    model = msat.get_model() if cost is not None else None
    return cost, "s OPTIMUM FOUND" in out, seconds, model


def rc2_box(budget):
    from zelkor.blackbox import SystemBlackBox
    from zelkor.running import ParsingInfo

    return SystemBlackBox([sys.executable, "-m", "pysat.examples.rc2", "-vv", "--vnew",
                           SystemBlackBox.Instance],
                          parsing_info=ParsingInfo.from_template("maxsat", "binary"),
                          max_clock_time=budget)


def run_rc2(formula, budget, folder):
    path = pathlib.Path(folder) / "ca.wcnf"
    formula.write_dimacs_file(path)
    box = rc2_box(budget)
    box.run(str(path))
    return box.cost, box.status == "OPTIMUM FOUND", box.wall_time, box.model


def rc2_startup(folder):
    from zelkor.formulas import WCNF

    trivial = WCNF()
    trivial.add_clause([1], weight=1)
    return min(run_rc2(trivial, 60, folder)[2] for _ in range(3))


def check(sut_model, model, lb, cost, strength):
    from orvane.val import validate_test_suite

    if model is None:
        return "no model"
    suite = sut_model.sat_model_to_ca(model, num_t=lb + cost)
    try:
        validate_test_suite(sut_model, suite, strength)
    except Exception as error:  # noqa: BLE001  (reported, not raised)
        return f"INVALID ({type(error).__name__})"
    return "valid"


def bench_model(path, args, folder):
    from orvane.sut import ActsParser
    from orvane.alg.ca.ipog import IPOG
    from orvane.enc.ca.maxsat import encode_maxsat
    from orvane.enc.linear import IncrementalLinearMaxSat, LinearMaxSat

    sut_model, _ = quietly(ActsParser().parse_file, str(path))
    ub = len(quietly(IPOG(sut_model, args.strength, verbose=False).run)[0])
    print(f"\n{path.stem}: {sut_model.n_params} parameters, strength {args.strength}, "
          f"ub = {ub} (IPOG)", flush=True)
    print(f"  {'encoding':<8} {'lb':>4} {'variables':>10} {'hard':>10} {'soft':>5} "
          f"{'encode s':>9}")
    for enc in ENCODINGS:
        start = time.perf_counter()
        (lb, formula), _ = quietly(encode_maxsat, sut_model, ub, args.strength, enc)
        seconds = time.perf_counter() - start
        print(f"  {enc:<8} {lb:>4} {formula.max_var():>10} {len(formula.hard_clauses):>10} "
              f"{len(formula.soft_clauses):>5} {seconds:>9.2f}", flush=True)

    print(f"  {'solver (ccx)':<36} {'cost':>5} {'size':>5} {'optimum':>8} {'seconds':>8}  suite")
    for cls, engine in SOLVERS:
        name = "RC2" if cls is None else f"{cls} ({engine})"
        (lb, formula), _ = quietly(encode_maxsat, sut_model, ub, args.strength, "ccx")
        if cls is None:
            cost, proved, seconds, model = run_rc2(formula, args.budget, folder)
        else:
            cls = LinearMaxSat if cls == "LinearMaxSat" else IncrementalLinearMaxSat
            cost, proved, seconds, model = run_ours(cls, formula, args.budget, args.seed,
                                                    engine)
        size = "-" if cost is None else lb + cost
        verdict = check(sut_model, model, lb, cost, args.strength)
        print(f"  {name:<36} {str(cost):>5} {size:>5} {str(proved):>8} {seconds:>8.2f}  "
              f"{verdict}", flush=True)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    models = [model_file(name, "acts", args.folder) for name in args.models]
    sys.path.insert(0, str(ROOT))
    with tempfile.TemporaryDirectory(prefix="bench_maxsat_") as folder:
        print(f"RC2 start-up (trivial formula, best of 3): {rc2_startup(folder):.2f} s",
              flush=True)
        for model in models:
            bench_model(model, args, folder)


if __name__ == "__main__":
    main()
