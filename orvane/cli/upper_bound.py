"""What the subcommands that search down from an upper bound (`CALOT`,
`maxsat-mcac`) share: the budget, the bound check and the result branch."""

import time

from orvane.cli import utils


def time_budget(args):
    """(upper bound, seconds): `--timeout` less the whole seconds spent here."""
    start_time = time.time()
    ub = args.ub
    end_time = time.time()
    return ub, args.timeout - int(end_time - start_time)


def check_ub(sut_model, args):
    """Ends the command when `--ub` is below the lower bound of the SUT."""
    from orvane.enc.utils import _find_sym_breaking_tupls
    from orvane.sut.checkers import SatForbiddenTuplChecker

    lb = len(_find_sym_breaking_tupls(sut_model, SatForbiddenTuplChecker(sut_model),
                                      args.strength))
    if args.ub < lb:
        utils.fail(f"--ub {args.ub} is below the lower bound {lb} of '{args.in_file}' "
                   f"at strength {args.strength}")


def finish(sut_model, test_suite, args):
    """Writes and validates a suite; without one, only "c UNKNOWN"."""
    if test_suite:
        utils.process_output(sut_model, test_suite, args)
    else:
        print("c UNKNOWN", flush=True)
