"""What the subcommands that search down from an upper bound (`CALOT`,
`maxsat-mcac`) share: the budget, the checks of the bound and the result
branch."""

import time

from orvane.cli import utils

# The formula of `--ub` tests holds, for each allowed tuple and test, a
# coverage variable and one clause of two literals or more per parameter of
# the tuple: at least this many bytes for each of those clause lists. A
# solver in this process also holds every variable of the formula.
_BYTES_PER_CLAUSE = 72


def time_budget(args):
    """(upper bound, seconds): `--timeout` less the whole seconds spent here."""
    start_time = time.time()
    ub = args.ub
    end_time = time.time()
    return ub, args.timeout - int(end_time - start_time)


def allows_no_test(sut_model, args):
    """True, after the shared output of an empty suite (and its warning),
    when the constraints of the SUT allow no test: there is nothing to
    search for."""
    if utils.allows_a_test(sut_model):
        return False
    utils.process_output(sut_model, [], args)
    return True


def check_ub(sut_model, args, solved_here=True):
    """Ends the command when `--ub` is below the lower bound of the SUT, or
    when the formula of `--ub` tests cannot be held, together with a solver
    when ``solved_here``."""
    from orvane.enc.utils import _find_sym_breaking_tupls
    from orvane.sut.checkers import SatForbiddenTuplChecker

    checker = SatForbiddenTuplChecker(sut_model)
    lb = len(_find_sym_breaking_tupls(sut_model, checker, args.strength))
    if args.ub < lb:
        utils.fail(f"--ub {args.ub} is below the lower bound {lb} of '{args.in_file}' "
                   f"at strength {args.strength}")
    _check_formula_size(sut_model, args, checker, solved_here)


def _check_formula_size(sut_model, args, checker, solved_here):
    ub, test_vars = args.ub, sut_model.n_xvars()
    what = f"the formula of --ub {ub} tests of '{args.in_file}' at strength {args.strength}"
    known = [None]  # the bytes available and where they come from, read when first needed

    def available():
        if known[0] is None:
            known[0] = utils.available_with_words()
        return known[0][0]

    def refusal(n_tupls):
        """Why `n_tupls` allowed tuples cannot be held; None when they can."""
        need = ub * n_tupls * args.strength * _BYTES_PER_CLAUSE
        if solved_here:
            n_vars = ub * (test_vars + n_tupls)
            if n_vars > utils.MAX_SOLVER_VARS:
                return (f"{what} has at least {n_vars} variables; the SAT solvers take at "
                        f"most {utils.MAX_SOLVER_VARS}")
            need += n_vars * utils.SOLVER_BYTES_PER_VAR
        if need < utils.SMALL_MEMORY or need <= available():
            return None
        return (f"{what} needs at least {utils.format_bytes(need)} of memory, and "
                f"{utils.format_bytes(available())} is available{known[0][1]}")

    # Every value tuple allowed is the most the formula can hold: when even
    # that fits, nothing needs counting. Otherwise the allowed tuples are
    # counted until they cannot fit.
    if refusal(sut_model.total_num_tupls(args.strength)) is None:
        return
    n_allowed = 0
    for _, val_tupl in sut_model.iter_all_val_tuples(args.strength):
        if checker.is_allowed(val_tupl):
            n_allowed += 1
            if n_allowed % 4096 == 0 and refusal(n_allowed) is not None:
                break
    reason = refusal(n_allowed)
    if reason is not None:
        utils.fail(reason)


def finish(sut_model, test_suite, args):
    """Writes and validates a suite; without one, only "c UNKNOWN"."""
    if test_suite:
        utils.process_output(sut_model, test_suite, args)
    else:
        print("c UNKNOWN", flush=True)
