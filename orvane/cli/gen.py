"""The `SUT-G` subcommand: SUT instances generated from CNF formulas.

One CNF file gives one SUT file named by `--out`; a folder is searched for
instance files matching `--ext-glob`, and the instances are spread over a
pool of worker processes, each SUT written into the new `--out` folder
under a name made of the instance's path and the generation options.
"""
import argparse
import functools
import os
import pathlib

from orvane.cli import utils


def setup_parser(sub_parsers):
    parser = sub_parsers.add_parser(
        "SUT-G", help="Implementation of the SUT-G Combinatorial Testing Generator",
        formatter_class=argparse.ArgumentDefaultsHelpFormatter)
    parser.add_argument("input", type=pathlib.Path,
                        help="Path to the input cnf instance. If a folder is given, all the "
                             "instances with 'ext' are considered.")
    parser.add_argument("--ext-glob", type=str, default=None,
                        help="Extension glob for the instances if 'input' is a folder.")
    parser.add_argument("--timeout", type=int, default=30,
                        help="Timeout for the SAT solver in seconds")
    parser.add_argument("--max-confl", type=int, default=10000,
                        help="Maximum number of conflicts for the final instance")
    parser.add_argument("--min-confl", type=int, default=5000,
                        help="Minimum number of conflicts for the final instance")
    parser.add_argument("--n-params", type=int, default=30,
                        help="Number of parameters of the generated SUT")
    parser.add_argument("--n-seeds", type=int, default=5,
                        help="Number of seeds to compute an average on the number of conflicts")
    parser.add_argument("--inc-assumps", type=int, default=10,
                        help="Number of variables to increse the assumptions")
    parser.add_argument("--dec-assumps", type=int, default=5,
                        help="Number of variables to decrease the assumptions")
    parser.add_argument("--max-tries", type=int, default=100,
                        help="Maximum number of tries to reach the desired conflicts' range")
    parser.add_argument("--n-jobs", type=int, default=1,
                        help="Number of parallel jobs (only valid when processing a folder)")
    parser.add_argument("--out", type=pathlib.Path, required=True)
    parser.add_argument("--seed", type=int, default=1, help="Random seed")
    parser.set_defaults(run_command=main)


def _gen_options(args):
    return dict(n_seeds=args.n_seeds, max_confl=args.max_confl, min_confl=args.min_confl,
                inc_assumps=args.inc_assumps, dec_assumps=args.dec_assumps,
                max_tries=args.max_tries, seed=args.seed)


def main(args):
    if not args.input.is_dir():
        from orvane.sut.gen.gen_sat import gen_sut

        # Before the search, which may take long: the input must survive and
        # the output must be writable.
        utils.check_out_file(args.out, args.input, "--out")
        try:
            gen_sut(args.input, args.timeout, args.n_params, args.out, **_gen_options(args))
        except OSError as err:
            utils.fail(f"{err.filename or args.input}: {err.strerror or err}", 1)
        except ValueError as err:
            utils.fail(f"{args.input}: {err}", 1)
        return
    if args.ext_glob is None:
        utils.fail("Extension must be given when 'input' is a folder", 2)
    if not args.ext_glob or "/" in args.ext_glob or os.sep in args.ext_glob:
        # The pattern is matched against file names, in every folder of the tree.
        utils.fail("--ext-glob must be a non-empty file-name pattern without '/', "
                   f"not '{args.ext_glob}'", 2)
    if os.path.lexists(args.out):
        utils.fail("Output is not a directory or already exists", 2)
    if args.n_jobs < 1:
        utils.fail(f"--n-jobs must be at least 1, not {args.n_jobs}", 2)
    instances = list(args.input.rglob(args.ext_glob))
    _check_unique_names(instances, args)
    args.out.mkdir(parents=True)
    if not instances:
        return
    import multiprocessing

    from orvane.utils.files import remove_partial_files

    pool = multiprocessing.Pool(min(args.n_jobs, len(instances)))
    try:
        # One instance at a time: solve times differ widely between instances.
        # Only this process writes the lines, as each instance ends: workers
        # sharing standard output could run their lines into each other.
        results = pool.imap_unordered(functools.partial(_gen, args=args), instances,
                                      chunksize=1)
        first_error = None
        for _ in instances:
            try:
                print(next(results), flush=True)
            except OSError as err:
                # The other instances still run to their end.
                first_error = first_error or err
        if first_error is not None:
            err = first_error
            utils.fail(f"{err.filename or args.input}: {err.strerror or err}", 1)
    finally:
        pool.terminate()
        pool.join()
        # Workers ended in the middle of a write leave their temporary files.
        remove_partial_files(args.out)


def out_name(rel_inst, args):
    """The file name, inside the `--out` folder, of one instance's SUT."""
    stem = rel_inst.stem.split(".")[0]
    folder = str(rel_inst.parent).replace("/", "-")
    return f"{stem}-{folder}-{args.n_params}p-{args.max_confl}c-seed_{args.seed}.orvane"


def _check_unique_names(instances, args):
    """Two instances must never share an output file: refused up front."""
    seen = {}
    for inst in instances:
        rel_inst = inst.relative_to(args.input)
        name = out_name(rel_inst, args)
        if name in seen:
            utils.fail(f"instances '{seen[name]}' and '{rel_inst}' would both be written to "
                       f"'{name}'; rename one of them or narrow --ext-glob", 2)
        seen[name] = rel_inst


def _gen(inst, args):
    """The line that reports one instance's outcome."""
    from orvane.sut.gen.gen_sat import gen_sut

    rel_inst = inst.relative_to(args.input)
    name = out_name(rel_inst, args)
    try:
        gen_sut(inst, args.timeout, args.n_params, args.out / name, **_gen_options(args))
        return f"+ {rel_inst}: Stored in {name}"
    except ValueError as err:
        return f"- {rel_inst}: {err}"
