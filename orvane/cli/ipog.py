from orvane.cli import numbers, utils


def setup_parser(sub_parsers):
    parser = sub_parsers.add_parser(
        "IPOG", parents=[utils.get_input_parser(), utils.get_output_parser()],
        help="In-Parameter Order General algorithm",
        formatter_class=utils.DefaultsHelpFormatter)
    group = parser.add_argument_group("Algorithm", "Parameters of the algorithm")
    group.add_argument("--seed", "-s", type=numbers.integer, default=1,
                       help="Random seed for breaking ties (-bpt, -bvt)")
    group.add_argument("-bpt", "--break-param-ties", action="store_true",
                       help="Order parameters of equal domain size at random (otherwise by "
                            "their index)")
    group.add_argument("-bvt", "--break-val-ties", action="store_true",
                       help="Choose at random among values that cover equally many tuples "
                            "(otherwise the first one)")
    parser.set_defaults(run_command=main)


def main(args):
    from orvane.alg.ca.ipog import IPOG

    sut_model = utils.get_SUT(args)
    ipog = IPOG(sut_model, strength=args.strength, seed=args.seed,
                break_param_ties=args.break_param_ties, break_val_ties=args.break_val_ties)
    # Its first tests are all held at once: refuse a run they cannot fit.
    n_tests, test_bytes = ipog.initial_tests()
    utils.check_memory(n_tests * test_bytes, f"IPOG at strength {args.strength} on "
                       f"'{args.in_file}' starts from {n_tests} tests held at once")
    test_suite = ipog.run()
    utils.process_output(sut_model, test_suite, args)
