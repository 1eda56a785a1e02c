import argparse
import os
import pathlib

from orvane.cli import numbers, utils
from orvane.cli import upper_bound

ENCODINGS = ["ccx", "cx", "ccx-a1"]


def _executable(text):
    path = pathlib.Path(text)
    if not (path.is_file() and os.access(path, os.X_OK)):
        raise argparse.ArgumentTypeError(f"no executable program '{text}'")
    return path


_executable.__name__ = "executable"  # argparse names the type in its messages


def setup_parser(sub_parsers):
    parser = sub_parsers.add_parser(
        "maxsat-mcac", parents=[utils.get_input_parser(), utils.get_output_parser()],
        help="MCAC generation through MaxSAT",
        formatter_class=utils.DefaultsHelpFormatter)
    group = parser.add_argument_group("Algorithm", "Parameters of the algorithm")
    group.add_argument("--ub", type=numbers.integer, required=True,
                       help="Upper bound on the number of tests of the MCAC")
    group.add_argument("--msat-path", type=_executable, default=None,
                       help="Path to the MaxSAT solver that will be used to solve the "
                            "encoding. If None use our Python Linear MaxSAT solver")
    group.add_argument("--seed", type=numbers.integer, default=1, help="Random Number Generator seed")
    group.add_argument("--timeout", type=numbers.integer, default=10000,
                       help="Timeout after which the MaxSAT solver will be interrupted")
    group.add_argument("--enc", type=str, default="ccx", choices=ENCODINGS,
                       help="Encoding to be used. Described in 'MaxSAT encodings of mixed "
                            "covering arrays with constraints'")
    parser.set_defaults(run_command=main)


def main(args):
    from orvane.alg.ca import run_maxsat_mcac

    utils.refuse_bad_numbers(args, times=("timeout",), counts=("ub",))
    ub, timeout = upper_bound.time_budget(args)
    sut_model = utils.get_SUT(args)
    if upper_bound.allows_no_test(sut_model, args):
        return
    upper_bound.check_ub(sut_model, args, solved_here=args.msat_path is None)
    test_suite = run_maxsat_mcac(sut_model, args.strength, ub, timeout, args.seed, args.enc,
                                 args.msat_path)
    upper_bound.finish(sut_model, test_suite, args)
