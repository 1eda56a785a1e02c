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
import signal
import time

from zelkor import cleanup
from zelkor.bounded_input import Located

from orvane.cli import numbers, utils


def setup_parser(sub_parsers):
    parser = sub_parsers.add_parser(
        "SUT-G", help="Implementation of the SUT-G Combinatorial Testing Generator",
        formatter_class=utils.DefaultsHelpFormatter)
    parser.add_argument("input", type=pathlib.Path,
                        help="Path to the input cnf instance. If a folder is given, all the "
                             "instances with 'ext' are considered.")
    parser.add_argument("--ext-glob", type=str, default=None,
                        help="Extension glob for the instances if 'input' is a folder.")
    parser.add_argument("--timeout", type=numbers.integer, default=30,
                        help="Timeout for the SAT solver in seconds")
    parser.add_argument("--max-confl", type=numbers.integer, default=10000,
                        help="Maximum number of conflicts for the final instance")
    parser.add_argument("--min-confl", type=numbers.integer, default=5000,
                        help="Minimum number of conflicts for the final instance")
    parser.add_argument("--n-params", type=numbers.integer, default=30,
                        help="Number of parameters of the generated SUT")
    parser.add_argument("--n-seeds", type=numbers.integer, default=5,
                        help="Number of seeds to compute an average on the number of conflicts")
    parser.add_argument("--inc-assumps", type=numbers.integer, default=10,
                        help="Number of variables to increse the assumptions")
    parser.add_argument("--dec-assumps", type=numbers.integer, default=5,
                        help="Number of variables to decrease the assumptions")
    parser.add_argument("--max-tries", type=numbers.integer, default=100,
                        help="Maximum number of tries to reach the desired conflicts' range")
    parser.add_argument("--n-jobs", type=numbers.integer, default=1,
                        help="Number of parallel jobs (only valid when processing a folder)")
    parser.add_argument("--out", action=_PathKeepingText, required=True,
                        help="Output SUT file; for a folder 'input', a new folder that "
                             "receives one SUT file per instance")
    parser.add_argument("--seed", type=numbers.integer, default=1, help="Random seed")
    parser.set_defaults(run_command=main)


class _PathKeepingText(argparse.Action):
    """Stores the path, and the text as typed under `<dest>_text`: a path
    drops a trailing '/', which makes a single output file's name a folder's."""

    def __call__(self, parser, namespace, values, option_string=None):
        setattr(namespace, self.dest, pathlib.Path(values))
        setattr(namespace, f"{self.dest}_text", values)


def _gen_options(args):
    return dict(n_seeds=args.n_seeds, max_confl=args.max_confl, min_confl=args.min_confl,
                inc_assumps=args.inc_assumps, dec_assumps=args.dec_assumps,
                max_tries=args.max_tries, seed=args.seed)


def main(args):
    from orvane.sut.gen.gen_sat import SEED_RANGE, check_settings

    # Everything below is checked before the first solve (and before the
    # output folder is made): a search can take long.
    utils.refuse_bad_numbers(args, times=("timeout",),
                             counts=("n_params", "n_seeds", "n_jobs", "inc_assumps",
                                     "dec_assumps", "max_tries", "min_confl", "max_confl"),
                             at_most={"n_seeds": SEED_RANGE},
                             at_least={"min_confl": 0, "max_confl": 0})
    try:
        check_settings(args.timeout, args.n_params, args.n_seeds, args.max_confl,
                       args.min_confl, args.inc_assumps, args.dec_assumps)
    except ValueError as err:
        utils.fail(str(err))
    if args.input.is_dir():
        _folder_run(args)
    else:
        _single_run(args)


def _single_run(args):
    from orvane.sut.gen.gen_sat import gen_sut

    out = getattr(args, "out_text", args.out)
    utils.check_out_file(out, [(args.input, "the input file")], "--out")
    try:
        gen_sut(args.input, args.timeout, args.n_params, out, **_gen_options(args))
    except ValueError as err:
        utils.fail(f"{args.input}: {_without_file(err)}")


def _folder_run(args):
    if args.ext_glob is None:
        utils.fail("Extension must be given when 'input' is a folder", 2)
    if not args.ext_glob or "/" in args.ext_glob or os.sep in args.ext_glob:
        # The pattern is matched against file names, in every folder of the tree.
        utils.fail("--ext-glob must be a non-empty file-name pattern without '/', "
                   f"not '{args.ext_glob}'", 2)
    if os.path.lexists(args.out):
        utils.fail("Output is not a directory or already exists", 2)
    instances = list(args.input.rglob(args.ext_glob))
    folders = [inst for inst in instances if inst.is_dir()]
    if folders:
        utils.fail(f"--ext-glob '{args.ext_glob}' matches the folder "
                   f"'{folders[0].relative_to(args.input)}'; give a pattern of instance files",
                   2)
    _check_unique_names(instances, args)
    for inst in instances:
        _check_readable(inst, args)
    args.out.mkdir(parents=True)
    if instances:
        _generate_all(instances, args)


def _generate_all(instances, args):
    """Spreads the instances over the worker processes; this process writes
    every report line, as each instance ends. A worker that dies (killed,
    out of memory) ends the run at once, with the other workers."""
    import multiprocessing
    from concurrent.futures import ProcessPoolExecutor

    from orvane.utils.files import remove_partial_files

    # Workers start with Ctrl-C and SIGTERM held until they have dropped
    # this process's way of handling them (`_init_worker`). With fork, the
    # pool starts every worker, and its own threads, at the first
    # submission; its threads hold the signals for good.
    held = {signal.SIGINT, signal.SIGTERM}
    old_mask = signal.pthread_sigmask(signal.SIG_BLOCK, held)
    # Each worker reads its formula and builds its solver within its share
    # of the memory free.
    n_workers = min(args.n_jobs, len(instances))
    try:
        pool = ProcessPoolExecutor(n_workers,
                                   mp_context=multiprocessing.get_context("fork"),
                                   initializer=_init_worker, initargs=(os.getpid(), old_mask))
        futures = [pool.submit(_gen, instances[0], args, n_workers)]
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old_mask)
    workers = multiprocessing.active_children()
    finished = False
    try:
        with cleanup.on_sudden_exit(functools.partial(_kill_workers, args.out)):
            # One instance at a time: solve times differ widely between instances.
            futures += [pool.submit(_gen, inst, args, n_workers) for inst in instances[1:]]
            _report_all(futures, workers)
        finished = True
    finally:
        if not finished:
            _kill_workers(args.out)
        pool.shutdown(wait=True, cancel_futures=True)
        # Workers ended in the middle of a write leave their temporary files.
        remove_partial_files(args.out)


def _report_all(futures, workers):
    """Prints each instance's line as it ends (only this process writes
    them: workers sharing standard output could run their lines into each
    other); an instance that cannot be read ends the run once the others
    have ended, a worker that died ends it at once."""
    from concurrent.futures import as_completed
    from concurrent.futures.process import BrokenProcessPool

    first_error = None
    for n_done, future in enumerate(as_completed(futures)):
        try:
            line = future.result()
        except BrokenProcessPool:
            raise WorkerDiedError(f"a SUT-G worker process {_how_it_died(workers)}; the run "
                                  f"stopped with {len(futures) - n_done} of {len(futures)} "
                                  "instances not generated") from None
        except OSError as err:
            # The other instances still run to their end.
            first_error = first_error or err
            continue
        print(line, flush=True)
    if first_error is not None:
        raise first_error


class WorkerDiedError(RuntimeError):
    """A worker process of a folder run ended before its instance did."""


def _how_it_died(workers):
    """How the worker that broke the pool ended, in words."""
    # Once one worker has died, the pool ends the others with SIGTERM; its
    # thread may be reaping them right now, so each is waited for first. A
    # worker that thread has just reaped shows no exit code for a moment
    # (its wait and ours race), so the codes are read until all are there.
    deadline = time.monotonic() + 2
    for worker in workers:
        worker.join(max(deadline - time.monotonic(), 0))
    while any(w.exitcode is None for w in workers) and time.monotonic() < deadline:
        time.sleep(0.01)
    codes = sorted((w.exitcode for w in workers if w.exitcode not in (None, 0)),
                   key=lambda code: code == -signal.SIGTERM)
    if not codes:
        return "ended abruptly"
    if codes[0] < 0:
        try:
            return f"was killed by {signal.Signals(-codes[0]).name}"
        except ValueError:
            return f"was killed by signal {-codes[0]}"
    return f"ended with exit status {codes[0]}"


def _kill_workers(out_folder):
    """For a run that ends at once: its workers end with it, and their
    unfinished files go."""
    import multiprocessing

    from orvane.utils.files import remove_partial_files

    for worker in multiprocessing.active_children():
        worker.kill()
    for worker in multiprocessing.active_children():
        worker.join(1)
    remove_partial_files(out_folder)


def _init_worker(master_pid, mask):
    """A worker leaves Ctrl-C to the main process, which then ends it; it
    ends at once on SIGTERM, also in the middle of a solve, and with the
    main process, however that ends."""
    wakeup_fd = signal.set_wakeup_fd(-1)
    if wakeup_fd != -1:
        os.close(wakeup_fd)  # the main process's signal pipe
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    _die_with_parent()
    signal.pthread_sigmask(signal.SIG_SETMASK, mask)
    if os.getppid() != master_pid:
        os._exit(1)  # the main process ended before the lines above


def _die_with_parent():
    """Asks Linux to kill this process when the thread that started it ends."""
    import ctypes

    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    except (OSError, AttributeError):
        pass  # not Linux: the main process ends its workers itself


_PR_SET_PDEATHSIG = 1


def out_name(rel_inst, args):
    """The file name, inside the `--out` folder, of one instance's SUT."""
    stem = rel_inst.stem.split(".")[0]
    folder = str(rel_inst.parent).replace("/", "-")
    return f"{stem}-{folder}-{args.n_params}p-{args.max_confl}c-seed_{args.seed}.orvane"


def _check_readable(inst, args):
    """An instance that cannot be opened (a dangling link, no permission)
    is refused before the output folder is made."""
    try:
        with open(inst, "rb"):
            pass
    except OSError as err:
        utils.fail(f"cannot read the instance '{inst.relative_to(args.input)}': "
                   f"{err.strerror or err}")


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


def _gen(inst, args, n_workers=1):
    """The line that reports one instance's outcome, generated within the
    ``n_workers``-th part of the memory free (one of that many workers)."""
    from zelkor.free_memory import MemoryRoom

    from orvane.sut.gen.gen_sat import gen_sut

    rel_inst = inst.relative_to(args.input)
    name = out_name(rel_inst, args)
    try:
        gen_sut(inst, args.timeout, args.n_params, args.out / name, **_gen_options(args),
                room=MemoryRoom(jobs=n_workers))
        return f"+ {rel_inst}: Stored in {name}"
    except ValueError as err:
        return f"- {rel_inst}: {_without_file(err)}"


def _without_file(err):
    """The error's text, without the file's name where it gives one (the line
    that tells it names the file already)."""
    return err.in_file() if isinstance(err, Located) else str(err)
