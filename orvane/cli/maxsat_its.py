from orvane.cli import numbers, utils


def setup_parser(sub_parsers):
    parser = sub_parsers.add_parser(
        "maxsat-its", parents=[utils.get_input_parser(), utils.get_output_parser()],
        help="MaxSAT-its algorithm",
        formatter_class=utils.DefaultsHelpFormatter)
    group = parser.add_argument_group("Algorithm", "Parameters of the algorithm")
    group.add_argument("--soft-param-tupls", action="store_true",
                       help="Use a variable for each parameter tuple for soft clauses "
                            "(i.e. less soft constraints)")
    group.add_argument("--filter-allowed", action="store_true",
                       help="Filter forbidden tuples in the encoding")
    group.add_argument("--maxsat-timeout", type=numbers.integer, default=None,
                       help="Overall timeout in seconds for each call to MaxSAT in refine")
    group.add_argument("--intermediate-maxsat-timeout", type=numbers.integer, default=10,
                       help="Timeout for MaxSAT between solutions in seconds")
    group.add_argument("--seed", "-s", type=numbers.integer, default=1,
                       help="Random seed of the greedy picks and the SAT solvers")
    parser.set_defaults(run_command=main)


def main(args):
    from orvane.alg.ca import run_maxsat_its

    utils.refuse_bad_numbers(args, times=("maxsat_timeout", "intermediate_maxsat_timeout"))
    sut_model = utils.get_SUT(args)
    test_suite = run_maxsat_its(sut_model, args.strength, args.seed, args.soft_param_tupls,
                                args.filter_allowed, args.maxsat_timeout,
                                args.intermediate_maxsat_timeout)
    utils.process_output(sut_model, test_suite, args)
