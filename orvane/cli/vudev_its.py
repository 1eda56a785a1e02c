import argparse
import math
import os
import pathlib
import re
import sys

from orvane.cli import guard, numbers, utils


# The example is read by the tests: it must stay a bound that parses.
TUPLE_EXAMPLE = "{(0,1),(3,0)}"
TUPLE_RANGE_HELP = (
    "Tuple range: with --start-tupl and --end-tupl a run covers only the t-tuples from the "
    "start tuple on, up to but not including the end tuple, in the order in which it walks "
    "them (the parallel master hands such ranges to its workers). A TUPLE gives one value to "
    "each of t different parameters, as a set of (parameter index, value index) pairs "
    f"counted from 0, for example --start-tupl '{TUPLE_EXAMPLE}' at -t 2; "
    "frozenset({...}) is read too, and None is no bound.")


def setup_parser(sub_parsers):
    parser = sub_parsers.add_parser(
        "VUDEV-its", parents=[utils.get_input_parser(), utils.get_output_parser()],
        help="Pool-Refine Build-One-Test iterative test suite construction algorithm",
        formatter_class=utils.DefaultsHelpFormatter, epilog=TUPLE_RANGE_HELP)
    parser.add_argument("--impl", type=str, default="new", choices=["new", "orig"],
                        help="Choose which implemetation to use")
    parser.add_argument("--no-complete-tests", dest="complete_tests", action="store_false",
                        help="Do not complete the empty values for the tests in the final "
                             "test suite")

    bot = parser.add_argument_group(
        "BOT-its", "Arguments for the BOT-its algorithm. By default this will be the "
                   "algorithm that will be executed.")
    bot.add_argument("--seed", type=numbers.integer, default=1, help="RNG seed")
    bot.add_argument("--pv-heuristic", type=str, default="exact",
                     choices=["exact", "approx", "ipog"],
                     help="Heuristic for choosing the best param-value")
    bot.add_argument("--time-limit", type=numbers.integer, default=None,
                     help="Time limit in seconds after which the solution will be printed")
    bot.add_argument("--pool-impl", type=str, default="py", choices=["py", "kern"],
                     help="Implementation of the pool")

    pool = parser.add_argument_group(
        "P(R)BOT-its", "Arguments for the pool version of BOT-its and RBOT-its algorithms. "
                       "Pool limit will be enforced when one of these parameters is set by "
                       "the user.")
    pool_size = pool.add_mutually_exclusive_group(required=False)
    pool_size.add_argument("--max-pool-size", type=numbers.integer, default=None,
                           help="Maximum pool size of tuples")
    pool_size.add_argument("--max-mem-GB", type=numbers.decimal, default=None,
                           help="Maximum memory in GB consumed by the pool of tuples. The "
                                "pool, and with refinement the window of recent tests, "
                                "are sized so that the whole process stays within about "
                                "this much (its peak at most 25%% above it)")

    refine = parser.add_argument_group(
        "(P)RBOT-its", "Arguments for the refine version of BOT-its and PBOT-its. Will be "
                       "activated when at least one of the timeouts is provided by the user")
    refine.add_argument("--maxsat-timeout", type=numbers.integer, default=None,
                        help="Overall timeout in seconds for each call to MaxSAT in refine")
    refine.add_argument("--intermediate-maxsat-timeout", type=numbers.integer, default=None,
                        help="Timeout for MaxSAT between solutions in seconds")
    refine.add_argument("--max-window-size", type=numbers.integer, default=7500000,
                        help="Maximum window size in literals for MaxSAT after which the "
                             "refine procedure is triggered")
    refine.add_argument("--min-free-tests", type=numbers.integer, default=10,
                        help="Minimum number of 'free' tests to start refining")

    par = parser.add_argument_group(
        "Parallel P(R)BOT-its", "Arguments for the parallel pool version of P(R)BOT-its. "
                                "Activated when 'parallel_num_pools' is not None.")
    par.add_argument("--parallel-num-pools", type=numbers.integer, default=None,
                     help="Number of pools per parallel process. If != None, activate "
                          "parallel P(R)BOT-its")
    par.add_argument("--max-parallel-jobs", type=numbers.integer, default=48,
                     help="Maximum number of parallel jobs")
    par.add_argument("--out-folder", type=pathlib.Path, default=pathlib.Path("."),
                     help="Output folder where partial test suites will be stored")
    par.add_argument("--submitter-script", type=pathlib.Path, default=None,
                     help="Submitter script (required if using the parallel mode)")
    par.add_argument("--filter-tuples", action="store_true",
                     help="Each worker will try to filter covered tuples by previous workers")
    par.add_argument("--progressive", action="store_true",
                     help="Master will submit jobs progressively until reaching "
                          "'max_parallel_jobs'")
    par.add_argument("--start-tupl", type=str, default=None, metavar="TUPLE",
                     help="Start tuple (only used by parallel master)")
    par.add_argument("--end-tupl", type=str, default=None, metavar="TUPLE",
                     help="End tuple (only used by parallel master)")
    par.add_argument("--ws-csv-folder", type=pathlib.Path, default=None,
                     help="Folder with csv files to warmstart the current worker (only used "
                          "by parallel master)")
    parser.set_defaults(run_command=main)


# -- range bounds -------------------------------------------------------------

_BOUND_TOKEN = re.compile(r"\s*(?:(frozenset|None)|(\d+)|([(){},]))")


class BoundParseError(ValueError):
    pass


def parse_bound(text):
    """Reads a range bound: frozenset({(p,v),...}), {(p,v),...} or None.

    Returns None or a frozenset of (parameter, value) pairs. Blanks and tabs
    may stand between tokens; anything else is refused with BoundParseError.
    Nothing is evaluated.
    """
    tokens = _tokenize(text)
    pos = 0

    def peek():
        return tokens[pos] if pos < len(tokens) else None

    def take(expected=None):
        nonlocal pos
        tok = peek()
        if tok is None or (expected is not None and tok != expected):
            want = f"'{expected}'" if expected else "more text"
            got = "the end" if tok is None else f"'{tok}'"
            raise BoundParseError(f"expected {want}, found {got}")
        pos += 1
        return tok

    def number():
        tok = take()
        if not tok.isdigit():
            raise BoundParseError(f"expected a whole number, found '{tok}'")
        return int(tok)

    def set_form():
        take("{")
        pairs = set()
        while True:
            take("(")
            p = number()
            take(",")
            v = number()
            take(")")
            pairs.add((p, v))
            if peek() == ",":
                take(",")
                if peek() == "}":
                    break
                continue
            break
        take("}")
        return frozenset(pairs)

    if peek() == "None":
        take()
        result = None
    elif peek() == "frozenset":
        take()
        take("(")
        result = set_form()
        take(")")
    else:
        result = set_form()
    if peek() is not None:
        raise BoundParseError(f"unexpected '{peek()}' after the bound")
    return result


def _tokenize(text):
    tokens = []
    pos = 0
    text = text.strip(" \t")
    while pos < len(text):
        match = _BOUND_TOKEN.match(text, pos)
        if match is None or match.end() == pos:
            raise BoundParseError(f"unexpected text '{text[pos:pos + 10]}'")
        tokens.append(match.group(match.lastindex))
        pos = match.end()
        while pos < len(text) and text[pos] in " \t":
            pos += 1
    return tokens


def _read_bound(option, text, sut_model, strength):
    """The bound of one option, checked against the SUT; None without one."""
    if text is None:
        return None
    try:
        bound = parse_bound(text)
    except BoundParseError as err:
        utils.fail(f"argument {option}: cannot read bound '{text}': {err}")
    if bound is None:
        return None
    params = [p for p, _ in bound]
    bad = [(p, v) for p, v in sorted(bound)
           if p >= sut_model.n_params or v >= sut_model.params_domains[p]]
    if bad:
        utils.fail(f"argument {option}: {bad[0]} is not a parameter value of the SUT")
    if len(set(params)) != len(params) or len(params) != strength:
        utils.fail(f"argument {option}: a bound gives one value to each of {strength} "
                    f"different parameters, not {sorted(bound)}")
    return bound


def _check_range(sut_model, strength, start_tupl, end_tupl):
    """Ends the command when the start bound comes after the end bound in
    the order in which the run walks the tuples."""
    if start_tupl is None or end_tupl is None:
        return
    from orvane.sut.test_suite import KernTestSuite

    # The walk checks its bounds when it starts; on an empty suite its first
    # tuple is at hand at once.
    walk = KernTestSuite(sut_model).iter_uncov_tupls(strength, start_tupl, end_tupl)
    try:
        next(walk, None)
    except Exception as err:  # noqa: BLE001 - the kernel's range error, and only it
        if not guard.is_kernel_error(err, "KernRangeError"):
            raise
        utils.fail(f"argument --start-tupl: the start bound {sorted(start_tupl)} comes after "
                   f"the end bound {sorted(end_tupl)} of --end-tupl")


# -- pool size, warm start ------------------------------------------------------

# The share of the memory left to the run that the pool may take; the rest
# is for the suite, the solver and the growth of the pool's arrays.
_POOL_SHARE = 0.85

# The earlier variant's pool keeps Python sets: one pooled tuple takes the
# SUT's estimate of a value tuple and 72 bytes for each of the strength + 1
# sets that index it. Its parameter tuple's key and set come on top (about
# 1 KB at strength 3), shared by the tuples pooled under it, and late in a
# run most parameter tuples hold one tuple: so that the whole pool fits its
# room, its size is counted for this share of the room.
_ORIG_POOL_SHARE = 0.4


def _orig_tupl_bytes(sut_model, strength):
    """Bytes of one tuple in the earlier variant's pool."""
    return sut_model.size_of_val_tupl(strength) + 72 * (strength + 1)


def _orig_rooms(args):
    """(bytes the earlier variant's pool is sized for, bytes its refinement's
    window and formulas may take or None) under --max-mem-GB: with
    refinement the pool has half of the room and the window the rest."""
    room = _pool_budget(args)
    if args.maxsat_timeout is None:
        return room * _ORIG_POOL_SHARE, None
    return room / 2 * _ORIG_POOL_SHARE, room / 2


def _orig_window(args, sut_model):
    """(window bound of the earlier variant in literals, the line that tells
    it was lowered or None): --max-window-size, lowered under --max-mem-GB
    when the window and the MaxSAT formula of a refinement would not fit."""
    window_room = None if args.max_mem_GB is None else _orig_rooms(args)[1]
    if window_room is None:
        return args.max_window_size, None
    from orvane.alg.ca.vudev.window_bound import largest_window_bound, window_bound_line
    n_space = sut_model.total_num_tupls(args.strength)
    bound = largest_window_bound(args.strength, n_space, args.max_window_size, window_room)
    if bound == args.max_window_size:
        return bound, None
    return bound, window_bound_line(bound, window_room)


def _pool_size(args, sut_model):
    """The pool bound in tuples: --max-pool-size, or the tuples that
    --max-mem-GB holds (parallel runs, `--impl orig`)."""
    if args.max_mem_GB is None:
        pool_size = args.max_pool_size
    elif args.impl == "orig":
        room = _orig_rooms(args)[0]
        pool_size = max(int(room / _orig_tupl_bytes(sut_model, args.strength)), 0)
    else:
        from orvane.alg.ca.vudev.pool_manager import pool_bytes_estimate
        n_tupls, need = pool_bytes_estimate(sut_model, args.strength)
        bytes_per_tupl = max(need / max(n_tupls, 1), 1)
        pool_size = max(int(_pool_budget(args) / bytes_per_tupl), 0)
    # --max-pool-size is at least 1 (refused otherwise); a memory bound may
    # hold no tuple.
    if pool_size is not None and pool_size < 1:
        utils.fail(f"the pool must hold at least one tuple; --max-mem-GB {args.max_mem_GB!r} "
                   f"holds {pool_size} (raise --max-pool-size or --max-mem-GB)")
    return pool_size


def _ws_files(args):
    """The warm-start suites of --ws-csv-folder: its entries named *.csv
    that are no folders (a named pipe is read as a file is)."""
    folder = args.ws_csv_folder
    if folder is None or not folder.is_dir():
        return []
    return sorted(str(f) for f in folder.glob("*.csv") if not f.is_dir())


def _pool_budget(args):
    """Bytes the pool may take under --max-mem-GB: its share of what the
    process has not taken yet."""
    import psutil
    rss = psutil.Process().memory_info().rss
    return int((args.max_mem_GB * 2 ** 30 - rss) * _POOL_SHARE)


# The pools count their bytes in 64-bit integers.
_MAX_MEM_GB = utils.MAX_COUNT >> 30


def _refuse_bad_memory(args):
    """Ends the command unless --max-mem-GB (when given) is a memory size
    that the pools can count in bytes."""
    value = args.max_mem_GB
    if value is None:
        return
    if math.isnan(value) or value < 0:
        utils.fail(f"argument --max-mem-GB: {value} is not a memory size")
    if value > _MAX_MEM_GB:
        utils.fail(f"argument --max-mem-GB: a memory size cannot exceed {_MAX_MEM_GB} GB "
                   f"({value!r})")


def _pool_bytes(args, sut_model):
    """(memory bound of the pool of a single run, or None; that of its
    refinement's window, or None; the line that tells them, or None).

    The memory is the share of --max-mem-GB, or without it the share of the
    memory available (the memory free, or what a control group's memory
    limit leaves when that is less). With refinement the pool takes at most half of it and
    the window the rest (the window is made smaller only when it could
    outgrow that). Without --max-mem-GB the pool is bounded only when the
    whole tuple space would not fit."""
    import psutil
    from orvane.alg.ca.vudev.pool_manager import kern_whole_space_bytes, whole_space_bytes
    if args.max_pool_size is not None:
        return None, None, None
    space_bytes = kern_whole_space_bytes if args.pool_impl == "kern" else whole_space_bytes
    n_tupls, need = space_bytes(sut_model, args.strength)
    rss = psutil.Process().memory_info().rss
    if args.max_mem_GB is not None:
        budget = _pool_budget(args)
        if budget < 1 << 20:
            utils.fail(f"argument --max-mem-GB: {args.max_mem_GB!r} GB leaves no room for "
                       f"the pool beside the {utils.format_bytes(rss)} the process holds")
    else:
        avail, where = utils.available_with_words()
        budget = max(int((avail - rss) * _POOL_SHARE), 2 << 20)
    refining = args.maxsat_timeout is not None
    pool = budget // 2 if refining else budget
    window = budget - min(need, pool) if refining else None
    if args.max_mem_GB is not None:
        line = f"c Memory bound {args.max_mem_GB!r}GB: the pool takes at most " \
            f"{utils.format_bytes(pool)}"
        if refining:
            line += f", the refinement's window at most {utils.format_bytes(window)}"
        return pool, window, line
    if need < utils.SMALL_MEMORY or need <= pool:
        return None, window, None
    return pool, window, (f"c The {n_tupls} tuples of strength {args.strength} need about "
                          f"{utils.format_bytes(need)} and {utils.format_bytes(avail)} is "
                          f"available{where}: the pool holds at most {utils.format_bytes(pool)} "
                          "at a time")


def _warm_start_tests(args, sut_model):
    """The tests of every *.csv file of --ws-csv-folder; one error line for
    a file that does not fit the SUT, or a test its constraints forbid."""
    if args.ws_csv_folder is None:
        return []
    folder = args.ws_csv_folder
    fnames = _ws_files(args)
    if not fnames:
        utils.fail(f"argument --ws-csv-folder: no *.csv file in '{folder}'")
    from orvane.sut.sut_formats import SuiteFileError
    try:
        return sut_model.load_test_suites(fnames, allowed_only=True,
                                          room=utils.reading_room(args))
    except SuiteFileError as err:
        utils.fail(f"argument --ws-csv-folder: {err}")
    except OSError as err:
        utils.fail(f"argument --ws-csv-folder: cannot read '{err.filename}': "
                   f"{err.strerror or err}")


def _refuse_kern_pool_options(args, start_tupl, end_tupl):
    """--pool-impl kern takes no tuple range, no refinement and no warm start."""
    if args.impl != "new" or args.pool_impl != "kern":
        return
    refused = [opt for opt, value in (("--start-tupl", start_tupl), ("--end-tupl", end_tupl),
                                      ("--maxsat-timeout", args.maxsat_timeout),
                                      ("--intermediate-maxsat-timeout",
                                       args.intermediate_maxsat_timeout),
                                      ("--ws-csv-folder", args.ws_csv_folder))
               if value is not None]
    if refused:
        utils.fail(f"--pool-impl kern takes neither a tuple range nor refinement nor "
                   f"warm-start suites: drop {', '.join(refused)}, or use --pool-impl py")


def _algorithm_class(impl):
    if impl == "new":
        from orvane.alg.ca.vudev import PRBOTits
        return PRBOTits
    from orvane.alg.ca.vudev_orig import ZEZODuvaDore
    return ZEZODuvaDore


# -- main -------------------------------------------------------------------------

def main(args):
    # Everything is read and checked before the first line: a refused run
    # prints nothing on standard output and leaves nothing behind.
    ws_inputs = [(f, f"the warm-start suite '{f}' of --ws-csv-folder") for f in _ws_files(args)]
    sut_model = utils.get_SUT(args, ws_inputs)
    utils.refuse_bad_numbers(args, times=("time_limit", "maxsat_timeout",
                                          "intermediate_maxsat_timeout"),
                             counts=("max_window_size", "min_free_tests", "max_pool_size",
                                     "parallel_num_pools", "max_parallel_jobs"))
    _refuse_bad_memory(args)
    # The pool of a single run is bounded in bytes, the earlier variant's
    # and parallel chunks in tuples.
    pool_bytes = window_bytes = memory_line = window_line = None
    window_lits = args.max_window_size
    if args.parallel_num_pools is None and args.impl == "new":
        pool_size = _pool_size(args, sut_model) if args.max_mem_GB is None else None
        pool_bytes, window_bytes, memory_line = _pool_bytes(args, sut_model)
    else:
        pool_size = _pool_size(args, sut_model)
        if args.impl == "orig":
            window_lits, window_line = _orig_window(args, sut_model)
    if args.parallel_num_pools is None:
        run = _single_run(args, sut_model, pool_size, pool_bytes, window_bytes, window_lits)
    else:
        run = _parallel_master(args, sut_model, pool_size)
    print("c CMD:", " ".join(sys.argv))
    fields = ", ".join(f"{k}={v!r}" for k, v in sorted(vars(args).items()))
    print(f"c Namespace({fields})", flush=True)
    if memory_line is not None:
        print(memory_line, flush=True)
    elif args.max_mem_GB is not None:
        print(f"c Chunk size for {args.max_mem_GB!r}GB: {pool_size}", flush=True)
    if window_line is not None:
        print(window_line, flush=True)
    run()


# Options that parallel mode does not hand to its workers, with what the
# workers do instead.
_NOT_PASSED_ON = (
    ("out_file", None, "each worker writes its suite as <job>.csv into the run folder"),
    ("out_format", "csv", "workers write CSV"),
    ("complete_tests", True, "workers complete their tests"),
    ("start_tupl", None, "each worker covers its own chunk of tuples"),
    ("end_tupl", None, "each worker covers its own chunk of tuples"),
)


def _parallel_master(args, sut_model, pool_size):
    """Checks everything a worker would refuse, and the submitter script and
    folders, before any folder is made; returns the submission."""
    if pool_size is None:
        print("ERROR: Pool size cannot be None in parallel mode", file=sys.stderr, flush=True)
        sys.exit(-1)
    if args.submitter_script is None:
        print("ERROR: Submitter script cannot be None in parallel mode", file=sys.stderr,
              flush=True)
        sys.exit(-1)
    if args.impl != "new" or args.pool_impl != "py":
        option = "--impl orig" if args.impl != "new" else "--pool-impl kern"
        utils.fail(f"{option} takes no tuple range, so it cannot run the workers of parallel "
                   "mode, which cover one chunk of tuples each: drop it")
    # What each worker reads again: its bounds come from the master.
    _read_bound("--start-tupl", args.start_tupl, sut_model, args.strength)
    _read_bound("--end-tupl", args.end_tupl, sut_model, args.strength)
    for fname in _ws_files(args):
        if not os.path.isfile(fname):
            utils.fail(f"argument --ws-csv-folder: '{fname}' is not a regular file; in "
                       "parallel mode every worker reads the warm-start suites again")
    _warm_start_tests(args, sut_model)
    from orvane.alg.ca.vudev.parallel_vudev_its import (
        ParallelRunError, WorkerFailedError, check_parallel_run, run_folder_path,
        submit_vudev_workers, submitter_script_path)
    in_file = pathlib.Path(args.in_file)
    args.submitter_script = submitter_script_path(args.submitter_script)
    try:
        check_parallel_run(run_folder_path(args.out_folder, in_file, args.strength, args),
                           args.submitter_script)
    except ParallelRunError as err:
        utils.fail(str(err))
    for option, default, instead in _NOT_PASSED_ON:
        if getattr(args, option) != default:
            flag = "--no-complete-tests" if option == "complete_tests" \
                else "--" + option.replace("_", "-")
            utils.warn(f"{flag} is not used in parallel mode: {instead}")
    if not utils.allows_a_test(sut_model):
        # Every worker writes an empty suite.
        utils.warn_no_test(args)

    def submit():
        try:
            submit_vudev_workers(in_file, args.strength, pool_size, args.parallel_num_pools,
                                 args.max_parallel_jobs, args.out_folder, args.submitter_script,
                                 args, sut_model=sut_model)
        except (WorkerFailedError, ParallelRunError) as err:
            utils.fail(str(err))
        print("c Submission finished", flush=True)
    return submit


def _single_run(args, sut_model, pool_size, pool_bytes, window_bytes, window_lits):
    """Checks the run's options and warm-start suites; returns the run."""
    start_tupl = _read_bound("--start-tupl", args.start_tupl, sut_model, args.strength)
    end_tupl = _read_bound("--end-tupl", args.end_tupl, sut_model, args.strength)
    _check_range(sut_model, args.strength, start_tupl, end_tupl)
    _refuse_kern_pool_options(args, start_tupl, end_tupl)
    ws_test_suite = _warm_start_tests(args, sut_model)

    def run():
        print(f"c Initializing VUDEV-its with start tuple '{start_tupl}' and end tuple "
              f"'{end_tupl}'", flush=True)
        if args.ws_csv_folder is not None:
            print(f"c Loaded {len(ws_test_suite)} previous tests", flush=True)
        alg_cls = _algorithm_class(args.impl)
        alg = alg_cls(sut_model, strength=args.strength, pool_impl=args.pool_impl,
                      start_tupl=start_tupl, end_tupl=end_tupl, pv_heuristic=args.pv_heuristic,
                      ws_test_suite=ws_test_suite, seed=args.seed)

        def write_cut_short(test_suite):
            # Runs on the timer's thread when the time limit strikes: the suite
            # so far still reaches --out-file (a parallel master waits for it).
            if args.out_file is not None:
                utils.process_output(sut_model, test_suite, _without_validation(args))

        test_suite = alg.run(
            max_pool_size=pool_size, maxsat_timeout=args.maxsat_timeout,
            intermediate_maxsat_timeout=args.intermediate_maxsat_timeout,
            maxsat_lits_threshold=window_lits, time_limit=args.time_limit,
            refine_min_free_tests=args.min_free_tests, complete_tests=args.complete_tests,
            on_time_limit=write_cut_short, max_pool_bytes=pool_bytes,
            max_window_bytes=window_bytes)
        utils.process_output(sut_model, test_suite, args, start_tupl, end_tupl,
                             real_test_suite=_held_suite(alg, test_suite))
    return run


def _held_suite(alg, test_suite):
    """Every test the run's pool manager holds, warm-start tests included;
    pool managers without their own suite hold only the tests of the run."""
    held = getattr(getattr(alg, "pool_mngr", None), "_test_suite", None)
    return test_suite if held is None else held.test_suite(0)


def _without_validation(args):
    copy = argparse.Namespace(**vars(args))
    copy.skip_validation = True
    return copy
