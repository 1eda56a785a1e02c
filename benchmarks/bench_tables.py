"""The README's tables of IPOG beside VUDEV-its, measured on this machine.

    python benchmarks/bench_tables.py                  # all three tables (30-60 minutes)
    python benchmarks/bench_tables.py -t 2 --models spins bugzilla --maxsat-timeout 5

One table per strength, one row per model (its ACTS file), in the README's
columns, each cell the suite size, the wall seconds and the peak memory of
the whole process, which runs on one core (as in bench_algorithms.py):
  - t=2 and t=3: IPOG, VUDEV-its, and VUDEV-its `--maxsat-timeout 60`, whose
    suite is validated, so its seconds include validating it; the others
    skip validation;
  - t=4: IPOG and VUDEV-its, both validated.
`make bench` prints them all; the t=3 refinement column and the t=4 table
take most of the time.
"""
import argparse
import copy
import sys

from bench_algorithms import run_one
from bench_models import add_folder_option, folder_models, model_file

# Per strength: the columns, each (subcommand, refined with MaxSAT, validated).
TABLES = {
    2: [("IPOG", False, False), ("VUDEV-its", False, False), ("VUDEV-its", True, True)],
    3: [("IPOG", False, False), ("VUDEV-its", False, False), ("VUDEV-its", True, True)],
    4: [("IPOG", False, True), ("VUDEV-its", False, True)],
}


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-t", "--strength", type=int, nargs="+", choices=sorted(TABLES),
                        default=sorted(TABLES), help="the tables to print (default: 2 3 4)")
    add_folder_option(parser)
    parser.add_argument("--models", nargs="+", metavar="NAME",
                        help="models by name (NAME.acts in the folder) or as files "
                             "(default: every *.acts model of the folder)")
    parser.add_argument("--maxsat-timeout", type=int, default=60,
                        help="seconds of the refinement column (default: 60, as in the README)")
    parser.add_argument("--core", type=int, default=0, help="CPU core the runs are pinned to")
    parser.add_argument("--timeout", type=float, default=3600.0, help="seconds per run")
    return parser.parse_args(argv)


def column_title(subcommand, options):
    return f"{subcommand} `{' '.join(options)}`" if options else subcommand


def cell(size, wall, peak_mb, rc):
    shown = str(size) if size is not None and rc == 0 else (f"rc={rc}" if rc else "invalid")
    seconds = f"{wall:.1f}" if round(wall, 1) < 10 else f"{wall:.0f}"
    return f"{shown} / {seconds} s / {peak_mb / 1024:.2f} GB"


def print_table(args, strength, models):
    refine = ["--maxsat-timeout", str(args.maxsat_timeout)]
    columns = [(sub, refine if refined else [], validate)
               for sub, refined, validate in TABLES[strength]]
    print(f"| model, t={strength} | "
          + " | ".join(column_title(sub, opts) for sub, opts, _ in columns) + " |")
    print("|---" * (len(columns) + 1) + "|", flush=True)
    for model in models:
        cells = []
        for subcommand, options, validate in columns:
            run_args = copy.copy(args)
            run_args.strength, run_args.validate = strength, validate
            cells.append(cell(*run_one(run_args, subcommand, model, options)))
        print(f"| {model.stem} | " + " | ".join(cells) + " |", flush=True)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    if args.models:
        models = [model_file(name, "acts", args.folder) for name in args.models]
    else:
        models = folder_models(args.folder, ["acts"])
    print("suite size / wall seconds / peak memory of the whole process, on one core "
          f"(core {args.core})")
    for strength in args.strength:
        print()
        print_table(args, strength, models)


if __name__ == "__main__":
    main()
