import argparse
import pathlib
import sys

from orvane.sut import ActsParser, ActsParseError, OrvaneParser
from orvane.sut.sut import SystemUnderTest
from orvane.val import validate_test_suite, TestSuiteValidationError

# Input format name (also the file extension that selects it) -> reader class.
IN_FORMATS = {
    "acts": ActsParser,
    "orvane": OrvaneParser,
}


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


def _fail(message):
    print(f"orvane: error: {message}", file=sys.stderr, flush=True)
    sys.exit(1)


def get_SUT(args) -> SystemUnderTest:
    in_format = args.in_format
    if in_format is None:
        in_format = pathlib.PurePath(args.in_file).suffix.replace(".", "")
        if in_format not in IN_FORMATS:
            print(f"Invalid format '{in_format}'. Supported formats are {list(IN_FORMATS)}",
                  file=sys.stderr, flush=True)
            sys.exit(-1)
    try:
        sut_model = IN_FORMATS[in_format]().parse_file(args.in_file)
    except OSError as err:
        _fail(f"cannot read '{args.in_file}': {err.strerror or err}")
    except (ActsParseError, ValueError, AssertionError) as err:
        _fail(f"'{args.in_file}' is not a valid {in_format} SUT: {err}")
    if args.strength > sut_model.n_params:
        _fail(f"strength {args.strength} is larger than the number of parameters "
              f"({sut_model.n_params}) of '{args.in_file}'")
    return sut_model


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
    with open(args.out_file, "w") as fh:
        if is_csv:
            sut_model.print_test_suite(test_suite, prefix="", fh=fh)
        else:
            sut_model.print_test_suite_acts(test_suite, fh=fh)


def process_output(sut_model, test_suite, args, start_tupl=None, end_tupl=None,
                   real_test_suite=None):
    """Writes the suite, prints its size and, unless skipped, validates it."""
    _write_test_suite(sut_model, test_suite, args)
    print("Test suite size:", len(test_suite), flush=True)
    if args.skip_validation:
        return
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
        return
    print("VALIDATION OK", flush=True)
    print("Num covered:", n_covered, flush=True)
    print("Num forbidden:", n_forbidden, flush=True)
