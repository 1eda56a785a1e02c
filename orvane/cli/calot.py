from zelkor.solvers.sat import Glucose41, Cadical, Cadical152
from orvane.cli import numbers, utils
from orvane.cli import upper_bound

SOLVERS = {
    "Glucose41": Glucose41,
    "Cadical": Cadical,
    "Cadical152": Cadical152,
}


def setup_parser(sub_parsers):
    parser = sub_parsers.add_parser(
        "CALOT", parents=[utils.get_input_parser(), utils.get_output_parser()],
        help="CALOT algorithm with the CCX encoding",
        formatter_class=utils.DefaultsHelpFormatter)
    group = parser.add_argument_group("Algorithm", "Parameters of the algorithm")
    group.add_argument("--ub", type=numbers.integer, required=True,
                       help="Upper bound on the number of tests of the MCAC")
    group.add_argument("--seed", type=numbers.integer, default=1, help="Random Number Generator seed")
    group.add_argument("--timeout", type=numbers.integer, default=10000,
                       help="Timeout after which the MaxSAT solver will be interrupted")
    group.add_argument("--solver", type=str, default="Glucose41", choices=list(SOLVERS),
                       help="SAT solver in Zelkor used by CALOT")
    parser.set_defaults(run_command=main)


def main(args):
    from orvane.alg.ca import run_calot

    utils.refuse_bad_numbers(args, times=("timeout",), counts=("ub",))
    ub, timeout = upper_bound.time_budget(args)
    sut_model = utils.get_SUT(args)
    if upper_bound.allows_no_test(sut_model, args):
        return
    upper_bound.check_ub(sut_model, args)
    test_suite = run_calot(sut_model, args.strength, ub, timeout, SOLVERS[args.solver],
                           args.seed)
    upper_bound.finish(sut_model, test_suite, args)
