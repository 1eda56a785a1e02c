"""Runs subcommands of the command line over every benchmark model and
prints, per model and subcommand: suite size, wall seconds and peak resident
memory of the whole child process.

    python benchmarks/bench_algorithms.py IPOG -t 3
    python benchmarks/bench_algorithms.py IPOG VUDEV-its -t 2 --models spins gcc
    python benchmarks/bench_algorithms.py IPOG -t 2 --formats acts -- -bvt -s 3
    python benchmarks/bench_algorithms.py IPOG CALOT maxsat-mcac maxsat-its \
        --formats acts --budget 600
    python benchmarks/bench_algorithms.py VUDEV-its -t 3 --formats acts \
        --variant new="--impl new" --variant orig="--impl orig"

The subcommands that need an upper bound (CALOT, maxsat-mcac) get the size of
IPOG's suite on the same model as `--ub` (IPOG runs first when it is not
named) and `--budget` seconds as their `--timeout`.

The models are the five in `benchmarks/models/` (every *.acts and *.orvane
file of `--folder`), or those named with `--models`; a named model that is
not there is an error, before anything runs.

Each run is a fresh `python -m orvane.cli` process pinned to one core, so the
figures hold for one core and include start-up and SUT reading. Validation is
skipped unless --validate is given (it is not part of building the suite).
Options after "--" go to the subcommand unchanged. Each --variant LABEL=OPTIONS
runs every subcommand once more with its own options added, in a row labelled
"subcommand:LABEL" beside the others of the model.

First it prints the start-up figures: the median wall seconds of
`orvane --version` and of `orvane IPOG spins.acts -t 2` as a user types it
(validation included), over --startup-runs runs each (0 skips them).
"""
import argparse
import os
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile
import time

from bench_models import add_folder_option, folder_models, model_file

ROOT = pathlib.Path(__file__).resolve().parent.parent
SIZE_RE = re.compile(r"^Test suite size: (\d+)$", re.M)


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("subcommands", nargs="+", metavar="subcommand",
                        help="subcommands to run, e.g. IPOG")
    parser.add_argument("-t", "--strength", type=int, default=2)
    add_folder_option(parser)
    parser.add_argument("--models", nargs="+", metavar="NAME",
                        help="models to run, by name (NAME.acts, NAME.orvane in the folder) "
                             "or as files (default: every model of the folder)")
    parser.add_argument("--formats", nargs="+", default=["acts", "orvane"],
                        choices=["acts", "orvane"])
    parser.add_argument("--core", type=int, default=0, help="CPU core the runs are pinned to")
    parser.add_argument("--timeout", type=float, default=3600.0, help="seconds per model")
    parser.add_argument("--validate", action="store_true", help="also validate each suite")
    parser.add_argument("--startup-runs", type=int, default=7,
                        help="runs of each start-up command (0: none)")
    parser.add_argument("--budget", type=int, default=600,
                        help="--timeout of the subcommands that take an upper bound")
    parser.add_argument("--variant", action="append", default=[], type=_variant,
                        metavar="LABEL=OPTIONS",
                        help="a variant of each subcommand: its label and its own options")
    if "--" in argv:
        cut = argv.index("--")
        argv, extra = argv[:cut], argv[cut + 1:]
    else:
        extra = []
    args = parser.parse_args(argv)
    args.extra = extra
    return args


def _variant(text):
    label, sep, options = text.partition("=")
    if not sep or not label:
        raise argparse.ArgumentTypeError(f"expected LABEL=OPTIONS, not {text!r}")
    return label, shlex.split(options)


# Subcommands that search down from an upper bound.
NEEDS_UB = ("CALOT", "maxsat-mcac")


def run_one(args, subcommand, model, extra):
    """Returns (suite size or None, wall seconds, peak RSS in MB, exit status)."""
    cmd = [subcommand, str(model), "-t", str(args.strength), *extra]
    if not args.validate:
        cmd.append("--skip-validation")
    text, wall, usage, returncode = run_cli(args, cmd)
    match = SIZE_RE.search(text)
    size = int(match.group(1)) if match else None
    if args.validate and "VALIDATION OK" not in text:
        size = None
    return size, wall, usage.ru_maxrss / 1024.0, returncode


def run_cli(args, cli_args):
    """Runs `python -m orvane.cli` with ``cli_args`` pinned to one core;
    returns (output, wall seconds, resource usage, exit status)."""
    cmd = [sys.executable, "-m", "orvane.cli", *cli_args]
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")
    # Bytecode is cached as on a user's machine (the first run writes it).
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    with tempfile.TemporaryFile("w+") as out:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, cwd=ROOT, stdout=out, stderr=subprocess.STDOUT, env=env,
                                preexec_fn=lambda: os.sched_setaffinity(0, {args.core}))
        deadline = start + args.timeout
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if time.perf_counter() > deadline:
                proc.kill()
                pid, status, usage = os.wait4(proc.pid, 0)
                break
            time.sleep(0.001)
        wall = time.perf_counter() - start
        returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        text = out.read()
    return text, wall, usage, returncode


def print_startup(args):
    """Median wall seconds of the two commands a new user meets first."""
    spins = (args.folder / "spins.acts").resolve()
    for label, cli_args in (("orvane --version", ["--version"]),
                            ("orvane IPOG spins.acts -t 2", ["IPOG", str(spins), "-t", "2"])):
        if not spins.exists() and "IPOG" in cli_args:
            print(f"{label:<32}{'no spins.acts':>12}")
            continue
        run_cli(args, cli_args)  # warm-up: file caches
        walls = sorted(run_cli(args, cli_args)[1] for _ in range(args.startup_runs))
        print(f"{label:<32}{walls[len(walls) // 2]:>8.3f} s  (median of {len(walls)}; "
              f"min {walls[0]:.3f}, max {walls[-1]:.3f})", flush=True)


def models_of(args):
    """The model files to run: the named ones, or every one of the folder."""
    if not args.models:
        return folder_models(args.folder, args.formats)
    models = []
    for name in args.models:
        if pathlib.Path(name).suffix:
            models.append(model_file(name, None, args.folder))
        else:
            models += [model_file(name, fmt, args.folder) for fmt in args.formats]
    return models


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    models = models_of(args)
    if args.startup_runs > 0:
        print("start-up, wall seconds of the whole process")
        print_startup(args)
        print()
    subcommands = list(args.subcommands)
    if any(s in NEEDS_UB for s in subcommands) and "IPOG" not in subcommands:
        subcommands.insert(0, "IPOG")
    print(f"strength {args.strength} {' '.join(args.extra)}".rstrip())
    variants = args.variant or [("", [])]
    for label, options in args.variant:
        print(f"  {label}: {shlex.join(options)}")
    print(f"{'model':<18}{'subcommand':<20}{'size':>8}{'seconds':>10}{'peak MB':>10}")
    for model in models:
        ipog_size = None
        for subcommand in sorted(subcommands, key=lambda s: s != "IPOG"):
            for label, options in variants:
                name = f"{subcommand}:{label}" if label else subcommand
                extra = list(args.extra) + options
                if subcommand in NEEDS_UB:
                    if ipog_size is None:
                        print(f"{model.name:<18}{name:<20}{'no ub':>8}", flush=True)
                        continue
                    extra += ["--ub", str(ipog_size), "--timeout", str(args.budget)]
                size, wall, peak, rc = run_one(args, subcommand, model, extra)
                if subcommand == "IPOG" and rc == 0 and ipog_size is None:
                    ipog_size = size
                shown = str(size) if size is not None and rc == 0 else f"rc={rc}"
                print(f"{model.name:<18}{name:<20}{shown:>8}{wall:>10.2f}{peak:>10.1f}",
                      flush=True)


if __name__ == "__main__":
    main()
