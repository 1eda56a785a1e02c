"""The road every subcommand shares: reading the SUT, writing and validating
the suite, and the guard that turns failures into one-line errors.

How a subcommand uses it:

    def setup_parser(sub_parsers):
        parser = sub_parsers.add_parser(
            "NAME", parents=[utils.get_input_parser(), utils.get_output_parser()], ...)
        parser.set_defaults(run_command=main)

    def main(args):
        from orvane.alg... import Builder     # heavy imports here, not at the top
        sut_model = utils.get_SUT(args)        # reads the SUT, checks --out-file
        test_suite = Builder(sut_model, ...).run()
        utils.process_output(sut_model, test_suite, args)

The entry runs every `main` through `run_subcommand`, so a subcommand gets for
free: "orvane: error: ..." lines with status 1 for `fail` calls and for running
out of memory, a quiet status 141 when standard output is closed early (`| head`)
and 130 on Ctrl-C. A subcommand reports a bad input with `fail(message)`, never
with a traceback. `get_SUT` refuses an unreadable SUT, a strength above the
parameter count, a tuple space larger than the memory, and an --out-file that
cannot be written, all before anything is built; `process_output` ends with
status 1 after "VALIDATION WRONG:".

Imports stay light at module level: the SUT model (numpy through the
algorithms, pandas for CSV suites) loads only when a run needs it.
"""
import argparse
import os
import pathlib
import stat
import sys

# Input format name (also the file extension that selects it) -> reader class,
# named here and imported from `orvane.sut` when a file is read.
IN_FORMATS = {
    "acts": "ActsParser",
    "orvane": "OrvaneParser",
}

# Status of a command whose standard output was closed early (128 + SIGPIPE),
# and of one stopped with Ctrl-C (128 + SIGINT), as shells report them.
EXIT_BROKEN_PIPE = 141
EXIT_INTERRUPTED = 130


def get_input_parser():
    parser = argparse.ArgumentParser(add_help=False)
    group = parser.add_argument_group("Input SUT", "Input System Under Test (SUT) parameters")
    group.add_argument("in_file", type=str, help="Input SUT in one of the supported formats")
    group.add_argument("--in-format", type=str, default=None, choices=list(IN_FORMATS),
                       help="Format of 'in_file'. If 'None', infer from file extension.")
    group.add_argument("-t", "--strength", type=_strength, default=2,
                       help="Desired strength for the MCAC")
    return parser


def _strength(text):
    strength = int(text)
    if strength < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {strength}")
    return strength


_strength.__name__ = "int"  # argparse names the type in its messages


def error_line(message):
    """Writes the one-line form of an error to standard error."""
    print(f"orvane: error: {message}", file=sys.stderr, flush=True)


def warn(message):
    """Writes a one-line warning to standard error."""
    print(f"orvane: warning: {message}", file=sys.stderr, flush=True)


def fail(message, status=1):
    """Ends the command with one "orvane: error:" line and ``status``."""
    error_line(message)
    sys.exit(status)


_fail = fail  # the earlier name, for subcommands written against it


def run_subcommand(args):
    """Runs the chosen subcommand's `main` under the shared guard; returns the
    exit status (0 when `main` returns)."""
    try:
        args.run_command(args)
        # Flushed here, so that a closed pipe is met inside the guard and not
        # at interpreter exit.
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader went away (`| head`): nothing more can be said on
        # standard output, and Python's own flush at exit must not complain.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
        return EXIT_BROKEN_PIPE
    except KeyboardInterrupt:
        print(file=sys.stderr, flush=True)
        return EXIT_INTERRUPTED
    except MemoryError:
        error_line("out of memory")
        return 1
    return 0


def get_SUT(args):
    """The `SystemUnderTest` of ``args.in_file``, read with the reader of
    ``args.in_format`` or of the file's extension.

    Every failure ends the command with one "orvane: error:" line: status
    255 for an extension that names no format, 1 otherwise. The output file
    and the size of the tuple space are checked here too, before anything is
    built.
    """
    in_format = args.in_format
    if in_format is None:
        in_format = pathlib.PurePath(args.in_file).suffix.replace(".", "")
        if in_format not in IN_FORMATS:
            fail(f"Invalid format '{in_format}'. Supported formats are {list(IN_FORMATS)}",
                 status=-1)
    check_out_file(getattr(args, "out_file", None), args.in_file)
    sut_model = _read_sut(args.in_file, in_format)
    if args.strength > sut_model.n_params:
        fail(f"strength {args.strength} is larger than the number of parameters "
             f"({sut_model.n_params}) of '{args.in_file}'")
    check_tuple_space(sut_model, args.strength, args.in_file)
    return sut_model


def _read_sut(in_file, in_format):
    reader = IN_FORMATS[in_format]
    if isinstance(reader, str):
        import orvane.sut
        reader = getattr(orvane.sut, reader)
    try:
        return reader().parse_file(in_file)
    except MemoryError:
        raise
    except OSError as err:
        fail(f"cannot read '{in_file}': {err.strerror or err}")
    except Exception as err:  # noqa: BLE001 - every reader error is a bad input
        fail(f"'{in_file}' is not a valid {in_format} SUT: {_error_text(err)}")


def _error_text(err):
    text = str(err)
    if isinstance(err, KeyError) and err.args:
        text = str(err.args[0])
    return text or type(err).__name__


def check_out_file(out_file, in_file=None, option="--out-file"):
    """Ends the command unless ``out_file`` (when set) can be written and is
    not the input file; ``option`` names it in the messages. The temporary
    file that the suite is written to first is created and removed again;
    the file itself is left as it is."""
    if out_file is None:
        return
    path = pathlib.Path(out_file)
    if in_file is not None and _same_file(path, pathlib.Path(in_file)):
        fail(f"{option} '{out_file}' is the input file; it would be overwritten")
    if path.is_dir():
        fail(f"cannot write {option} '{out_file}': it is a directory")
    if path.exists() and not os.access(path, os.W_OK):
        fail(f"cannot write {option} '{out_file}': permission denied")
    _, tmp_file = _out_paths(out_file)
    if tmp_file is None:
        return
    # The suite will be written under the temporary name: try it now.
    try:
        with open(tmp_file, "w"):
            pass
    except OSError as err:
        fail(f"cannot write {option} '{out_file}': {err.strerror or err}")
    tmp_file.unlink()


def _out_paths(out_file):
    """(the file the suite goes to, the temporary file it is written to first).

    A regular file, new or existing, is replaced whole by renaming the
    temporary file onto it; behind a symbolic link, the file it points to is
    replaced, so the link stays. Anything else that is not a folder (a device
    such as /dev/null, a named pipe) is written in place: no temporary file.
    """
    try:
        mode = os.stat(out_file).st_mode
    except FileNotFoundError:
        mode = None
    if mode is not None and not stat.S_ISREG(mode):
        return pathlib.Path(out_file), None
    target = pathlib.Path(os.path.realpath(out_file))
    return target, target.with_name(f".{target.name}.{os.getpid()}.tmp")


def _same_file(a, b):
    try:
        return a.exists() and b.exists() and os.path.samefile(a, b)
    except OSError:
        return False


def available_memory():
    """Bytes this process can still take: the system's available memory,
    capped by an address-space limit (`ulimit -v`) when one is set."""
    import resource

    import psutil

    avail = psutil.virtual_memory().available
    soft, _ = resource.getrlimit(resource.RLIMIT_AS)
    if soft != resource.RLIM_INFINITY:
        used = psutil.Process().memory_info().vms
        avail = min(avail, max(soft - used, 0))
    return avail


# Below this many value tuples no run can run out of memory for them, and the
# memory figures are not read.
_SMALL_TUPLE_SPACE = 10 ** 7


def check_tuple_space(sut_model, strength, name, memory=None):
    """Ends the command when the value tuples of ``strength`` cannot fit in
    memory, one byte each: the leanest form any builder or the validator
    keeps them in (``memory``: the bytes available; read when not given)."""
    n_tupls = sut_model.total_num_tupls(strength)
    if n_tupls < _SMALL_TUPLE_SPACE and memory is None:
        return
    if memory is None:
        memory = available_memory()
    if n_tupls > memory:
        fail(f"strength {strength} of '{name}' has {_figure(n_tupls)} value tuples; "
             f"covering them needs at least {_bytes(n_tupls)} of memory, and "
             f"{_bytes(memory)} is available")


# Below this many bytes no run is refused, and the memory figures are not read.
_SMALL_MEMORY = 64 << 20


def check_memory(need, what, memory=None):
    """Ends the command when ``need`` bytes, a lower bound of what ``what``
    takes, exceed the memory available (``memory``; read when not given)."""
    if memory is None:
        if need < _SMALL_MEMORY:
            return
        memory = available_memory()
    if need > memory:
        fail(f"{what}: it needs at least {_bytes(need)} of memory, and "
             f"{_bytes(memory)} is available")


def _figure(n):
    return str(n) if n < 10 ** 9 else f"{n:.3g}"


def _bytes(n):
    for unit in ("B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"):
        if n < 1024 or unit == "EiB":
            break
        n /= 1024
    if n >= 10 ** 6:
        return f"{n:.3g} {unit}"
    return f"{n:.1f} {unit}" if unit != "B" else f"{int(n)} B"


def get_preprocessing_parser():
    parser = argparse.ArgumentParser(add_help=False)
    group = parser.add_argument_group("SUT preprocessing",
                                      "System Under Test (SUT) preprocessing options")
    group.add_argument("--simplify-sut", action="store_true",
                       help="Simplify the input SUT taking into account its constraints. "
                            "Remove forbidden parameters and values.")
    group.add_argument("--validate-orig", action="store_true",
                       help="Validate the output MCAC over the original version of the SUT "
                            "(i.e. not simplified). Only valid if '--simplify-sut' is active "
                            "and '--skip-validation' is innactive.")
    return parser


def apply_preprocessing(sut_model, args):
    """Returns (SUT to run on, SUT the output refers to, constant parameters)."""
    in_sut = out_sut = sut_model
    constants = {}
    if args.simplify_sut:
        in_sut, constants = sut_model.simplify()
    if not args.validate_orig:
        out_sut = in_sut
    return in_sut, out_sut, constants


def translate_test_suite(in_sut, out_sut, test_suite, constants, args):
    """Maps a suite of the simplified SUT back onto the SUT as read, putting
    the value of every constant parameter back at its place."""
    if not args.simplify_sut or not args.validate_orig:
        return test_suite
    const_pvs = sorted(constants.values())
    new_test_suite = []
    for tc in test_suite:
        tc_str = list(in_sut.convert_test_case(tc))
        for p, v in const_pvs:
            p_name = out_sut.params_names[p]
            tc_str.insert(p, out_sut.params_values[p_name][v])
        new_test_suite.append(list(out_sut.test_case_to_indxs(tc_str)))
    return new_test_suite


def get_output_parser():
    parser = argparse.ArgumentParser(add_help=False)
    group = parser.add_argument_group(
        "Output MCAC", "Output Mixed Covering Array with Constraints (MCAC) parameters")
    group.add_argument("--out-file", type=str, default=None,
                       help="Output file where the MCAC will be written. If None -> stdout")
    group.add_argument("--out-format", type=str, default="csv", choices=["csv", "acts"],
                       help="Output MCAC format")
    group.add_argument("--skip-validation", action="store_true",
                       help="Skips the validation of the generated MCAC (validation can "
                            "consume huge amounts of time for strengths > 3)")
    group.add_argument("--all-missing-tuples", action="store_true",
                       help="Print the number of missing tuples during the validation")
    return parser


def _write_test_suite(sut_model, test_suite, args):
    is_csv = args.out_format == "csv"
    if args.out_file is None:
        if is_csv:
            sut_model.print_test_suite(test_suite, fh=sys.stdout)
        else:
            sut_model.print_test_suite_acts(test_suite, fh=sys.stdout)
        return
    # A file is written under a temporary name and renamed, so that a reader
    # (a parallel master or a warm-starting worker) never sees half a file.
    out_file, tmp_file = _out_paths(args.out_file)
    try:
        with open(tmp_file or out_file, "w") as fh:
            if is_csv:
                sut_model.print_test_suite(test_suite, prefix="", fh=fh)
            else:
                sut_model.print_test_suite_acts(test_suite, fh=fh)
        if tmp_file is not None:
            os.replace(tmp_file, out_file)
    except OSError as err:
        fail(f"cannot write --out-file '{args.out_file}': {err.strerror or err}")
    finally:
        if tmp_file is not None:
            tmp_file.unlink(missing_ok=True)


def process_output(sut_model, test_suite, args, start_tupl=None, end_tupl=None,
                   real_test_suite=None):
    """Writes the suite, prints its size and, unless skipped, validates it.

    A failed validation prints "VALIDATION WRONG:" and its reason and ends the
    command with status 1 (the suite stays written). An empty suite for a
    model whose constraints allow no test gets a warning on standard error.
    """
    _write_test_suite(sut_model, test_suite, args)
    print("Test suite size:", len(test_suite), flush=True)
    if len(test_suite) == 0 and not _allows_a_test(sut_model):
        warn(f"the constraints of '{getattr(args, 'in_file', 'the SUT')}' allow no test")
    if args.skip_validation:
        return
    from orvane.val import validate_test_suite, TestSuiteValidationError

    if real_test_suite is not None:
        print(f"Validating real test suite with {len(real_test_suite)} tests...", flush=True)
        to_validate = real_test_suite
    else:
        print("Validating MCAC...")
        to_validate = test_suite
    try:
        n_covered, n_forbidden = validate_test_suite(
            sut_model, to_validate, args.strength, start_tupl, end_tupl,
            fail_first=not args.all_missing_tuples)
    except TestSuiteValidationError as e:
        print("VALIDATION WRONG:", e, flush=True)
        sys.exit(1)
    print("VALIDATION OK", flush=True)
    print("Num covered:", n_covered, flush=True)
    print("Num forbidden:", n_forbidden, flush=True)


def _allows_a_test(sut_model):
    from orvane.sut.checkers import SatForbiddenTuplChecker

    return SatForbiddenTuplChecker(sut_model).is_allowed([]) is not False
