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

The entry runs every `main` through `run_subcommand` (`orvane.cli.guard`), so a
subcommand gets for free: one "orvane: error: ..." line with status 1 for `fail`
calls and for every error raised, a quiet status 141 when standard output is
closed early (`| head`; a command with an output file writes it first), 130 on
Ctrl-C and 143 on SIGTERM. A subcommand reports a bad input with
`fail(message)`, before anything is built. `get_SUT` refuses an unreadable SUT,
a strength below 1 or above the parameter count, a tuple space or a formula
larger than the memory, and an --out-file that cannot be written or is one of
the files the run reads; `refuse_bad_numbers` refuses negative times and
counts out of range; `process_output` writes through the one write path
(`orvane.utils.files`) and ends with status 1 after "VALIDATION WRONG:".

Imports stay light at module level: the SUT model (numpy through the
algorithms) loads only when a run needs it.
"""
import argparse
import pathlib
import sys
import threading

from zelkor.bounded_input import Located, located
from zelkor.free_memory import available_memory, format_bytes  # noqa: F401
from zelkor.free_memory import available_words, memory_left
from zelkor.formulas.loaders import VARIABLE_BYTES

from orvane.cli import numbers
from orvane.cli.guard import error_line, error_text, fail, run_guarded, warn  # noqa: F401
from orvane.cli.help_format import DefaultsHelpFormatter  # noqa: F401
from orvane.utils.files import OutputError, check_output, open_output

# Input format name (also the file extension that selects it) -> reader class,
# named here and imported from `orvane.sut` when a file is read.
IN_FORMATS = {
    "acts": "ActsParser",
    "orvane": "OrvaneParser",
}


def get_input_parser():
    parser = argparse.ArgumentParser(add_help=False)
    group = parser.add_argument_group("Input SUT", "Input System Under Test (SUT) parameters")
    group.add_argument("in_file", type=str, help="Input SUT in one of the supported formats")
    group.add_argument("--in-format", type=str, default=None, choices=list(IN_FORMATS),
                       help="Format of 'in_file'. If 'None', infer from file extension.")
    group.add_argument("-t", "--strength", type=numbers.integer, default=2,
                       help="Desired strength for the MCAC")
    return parser


# The largest count a native kernel takes (a signed 64-bit integer); no model
# comes near it, so a count above it is a typing slip, not a wish.
MAX_COUNT = 2 ** 63 - 1


def refuse_bad_numbers(args, times=(), counts=(), at_most=None, at_least=None):
    """Ends the command, before any work, when a time (the fields named in
    ``times``, in seconds; none for no limit) is negative or longer than a
    timer can wait, or a count (``counts``: a strength, a bound, a number of
    jobs) is below its floor (``at_least``: field -> smallest value; 1 for
    the others) or above its largest value (``at_most``: field -> largest
    value; `MAX_COUNT` for the others). A value that is no number at all is
    the argument parser's usage error (status 2); one out of range is this
    one-line error (status 1)."""
    for field in times:
        value = getattr(args, field)
        if value is None:
            continue
        if value < 0:
            fail(f"argument {_option(field)}: a time cannot be negative ({value})")
        if value > threading.TIMEOUT_MAX:
            fail(f"argument {_option(field)}: a time cannot exceed "
                 f"{int(threading.TIMEOUT_MAX)} seconds ({value})")
    for field in counts:
        value = getattr(args, field)
        if value is None:
            continue
        smallest = (at_least or {}).get(field, 1)
        if value < smallest:
            fail(f"argument {_option(field)}: must be at least {smallest}, not {value}")
        largest = (at_most or {}).get(field, MAX_COUNT)
        if value > largest:
            fail(f"argument {_option(field)}: must be at most {largest}, not {value}")


def _option(field):
    return "--" + field.replace("_", "-")


def run_subcommand(args):
    """Runs the chosen subcommand's `main` under the shared guard; returns the
    exit status (0 when `main` returns)."""
    # A command with an output file still writes it after its standard
    # output was closed.
    files_out = bool(getattr(args, "out_file", None) or getattr(args, "out", None))
    return run_guarded(args.run_command, args, files_out=files_out)


def get_SUT(args, inputs=(), relations_read=False):
    """The `SystemUnderTest` of ``args.in_file``, read with the reader of
    ``args.in_format`` or of the file's extension. A warning tells that the
    model's relations are not used, unless the command hands the model,
    relations included, to an outside tool (``relations_read``).

    Every failure ends the command with one "orvane: error:" line: status
    255 for an extension that names no format, 1 otherwise. The output file
    (which must be neither the SUT file nor one of ``inputs``, the (path,
    what) pairs of the other files the run reads) and the size of the tuple
    space are checked here too, before anything is built.
    """
    refuse_bad_numbers(args, counts=("strength",))
    in_format = input_format(args)
    check_out_file(getattr(args, "out_file", None),
                   [(args.in_file, "the input file"), *inputs])
    sut_model = _read_sut(args.in_file, in_format, relations_read, reading_room(args))
    if args.strength > sut_model.n_params:
        fail(f"strength {args.strength} is larger than the number of parameters "
             f"({sut_model.n_params}) of '{args.in_file}'")
    check_tuple_space(sut_model, args.strength, args.in_file)
    # Every algorithm checks its tests with a SAT solver over one test's
    # variables (those of the parameters and the constraints' own).
    check_variables(sut_model.n_xvars(), f"a test of '{args.in_file}'")
    return sut_model


def input_format(args):
    """The format of ``args.in_file``: ``args.in_format``, or the one its
    extension names; an extension that names none ends the command (status
    255)."""
    if args.in_format is not None:
        return args.in_format
    in_format = pathlib.PurePath(args.in_file).suffix.replace(".", "")
    if in_format not in IN_FORMATS:
        fail(f"Invalid format '{in_format}'. Supported formats are {list(IN_FORMATS)}"
             f"{_in_format_hint(in_format)}", status=-1)
    return in_format


def _in_format_hint(name):
    """What to do about a file whose extension names no format."""
    if name == "gz":
        return "; a gzip-compressed native model reads with --in-format orvane"
    return "; name the format with --in-format"


def reading_room(args):
    """The memory whose share a reader of the command's inputs may keep:
    the memory free, or what a control group's memory limit leaves when
    that is less, or what --max-mem-GB leaves where the command has it and
    that is less again (a value that is no memory size is refused by the
    command after the model is read)."""
    from zelkor.free_memory import MemoryRoom

    max_gb = getattr(args, "max_mem_GB", None)
    if max_gb is None or not 0 <= max_gb <= MAX_COUNT >> 30:
        return MemoryRoom()
    return MemoryRoom(max_gb * 2 ** 30, f"--max-mem-GB {max_gb!r}")


def _read_sut(in_file, in_format, relations_read, room):
    reader = IN_FORMATS[in_format]
    if isinstance(reader, str):
        import orvane.sut
        reader = getattr(orvane.sut, reader)
    parser = reader()
    try:
        sut_model = parser.parse_file(in_file, room)
    except MemoryError:
        raise
    except OSError as err:
        fail(f"cannot read '{in_file}': {err.strerror or err}")
    except Located as err:  # the file and line, and what is wrong there
        fail(f"'{in_file}' is not a valid {in_format} SUT: {err.in_file()}")
    except Exception as err:  # noqa: BLE001 - every reader error is a bad input
        fail(f"'{in_file}' is not a valid {in_format} SUT: {error_text(err)}")
    first_relation = getattr(parser, "first_relation", None)
    if first_relation is not None and not relations_read:
        warn(located("the [Relation] section is not used: every parameter is covered at the "
                     "strength given with -t", in_file, first_relation))
    return sut_model


def check_out_file(out_file, inputs=(), option="--out-file"):
    """Ends the command unless ``out_file`` (when set) can be written and is
    none of ``inputs``, the (path, what) pairs of the files the run reads."""
    if out_file is None:
        return
    try:
        check_output(out_file, option, inputs)
    except OutputError as err:
        fail(str(err))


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
    memory, where = available_with_words(memory)
    if n_tupls > memory:
        fail(f"strength {strength} of '{name}' has {_figure(n_tupls)} value tuples; "
             f"covering them needs at least {format_bytes(n_tupls)} of memory, and "
             f"{format_bytes(memory)} is available{where}")


# Below this many bytes no run is refused, and the memory figures are not read.
SMALL_MEMORY = 64 << 20


def check_memory(need, what, memory=None):
    """Ends the command when ``need`` bytes, a lower bound of what ``what``
    takes, exceed the memory available (``memory``; read when not given)."""
    if memory is None and need < SMALL_MEMORY:
        return
    memory, where = available_with_words(memory)
    if need > memory:
        fail(f"{what}: it needs at least {format_bytes(need)} of memory, and "
             f"{format_bytes(memory)} is available{where}")


def available_with_words(memory=None):
    """(``memory``, or the bytes available when it is None; the words that
    follow "... is available" to say where they come from)."""
    if memory is not None:
        return memory, ""
    memory, by_group = memory_left()
    return memory, available_words(by_group)


# The SAT solvers number variables up to this, and take at least this many
# bytes for each variable they know (measured over whole runs).
MAX_SOLVER_VARS = (1 << 30) - 1
SOLVER_BYTES_PER_VAR = VARIABLE_BYTES


def check_variables(n_vars, what):
    """Ends the command when a SAT solver over ``n_vars`` variables cannot be
    built: more variables than the solvers number, or than fit in memory."""
    if n_vars > MAX_SOLVER_VARS:
        fail(f"{what} has {n_vars} variables; the SAT solvers take at most "
             f"{MAX_SOLVER_VARS}")
    check_memory(n_vars * SOLVER_BYTES_PER_VAR, f"{what} has {n_vars} variables")


def _figure(n):
    return str(n) if n < 10 ** 9 else f"{n:.3g}"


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
    # A reader (a parallel master or a warm-starting worker) never sees half
    # a file.
    try:
        with open_output(args.out_file, "--out-file") as fh:
            if is_csv:
                sut_model.print_test_suite(test_suite, prefix="", fh=fh)
            else:
                sut_model.print_test_suite_acts(test_suite, fh=fh)
    except OutputError as err:
        fail(str(err))


def process_output(sut_model, test_suite, args, start_tupl=None, end_tupl=None,
                   real_test_suite=None):
    """Writes the suite, prints its size and, unless skipped, validates it.

    A failed validation prints "VALIDATION WRONG:" and its reason and ends the
    command with status 1 (the suite stays written). An empty suite for a
    model whose constraints allow no test gets a warning on standard error.
    """
    _write_test_suite(sut_model, test_suite, args)
    print("Test suite size:", len(test_suite), flush=True)
    if len(test_suite) == 0 and not allows_a_test(sut_model):
        warn_no_test(args)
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


def warn_no_test(args):
    """The warning for a model whose constraints allow no test."""
    warn(f"the constraints of '{getattr(args, 'in_file', 'the SUT')}' allow no test")


def allows_a_test(sut_model):
    from orvane.sut.checkers import SatForbiddenTuplChecker

    return SatForbiddenTuplChecker(sut_model).is_allowed([]) is not False
