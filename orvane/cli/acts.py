import os

from orvane.cli import utils


def setup_parser(sub_parsers):
    parser = sub_parsers.add_parser(
        "ACTS", parents=[utils.get_input_parser(), utils.get_output_parser()],
        help="Wrapper over the ACTS tool",
        formatter_class=utils.DefaultsHelpFormatter)
    group = parser.add_argument_group("Algorithm", "Parameters of the algorithm")
    group.add_argument("--acts-path", type=str, required=True, help="Path to ACTS .jar")
    group.add_argument("--java-cmd", type=str, default="java",
                       help="Java launcher that runs the ACTS jar")
    group.add_argument("--algo", type=str, default="ipog", choices=["ipog", "ipof"],
                       help="Algorithm to be executed (Note: Only 'ipog' and 'ipof' "
                            "support constraints)")
    group.add_argument("--chandler", type=str, default="forbiddentuples",
                       choices=["solver", "forbiddentuples"],
                       help="How ACTS handles the constraints")
    parser.set_defaults(run_command=main)


def main(args):
    from orvane.alg.ca import ACTSWrapper

    if utils.input_format(args) != "acts":
        utils.fail("Only ACTS format is supported")
    _refuse_stream(args.in_file)
    # The model and the options are checked before ACTS runs; ACTS gets the
    # model as written, relations included.
    sut_model = utils.get_SUT(args, relations_read=True)
    wrapper = ACTSWrapper(args.acts_path, java_cmd=args.java_cmd, algo=args.algo,
                          chandler=args.chandler)
    raw_test_suite = wrapper.run(args.in_file, args.strength)
    test_suite = [_to_indices(sut_model, row) for row in raw_test_suite]
    utils.process_output(sut_model, test_suite, args)


def _refuse_stream(in_file):
    """The model is read twice, here and (from a copy) by ACTS: a pipe or a
    device, which gives its content once, is refused before either read."""
    # A path that leads nowhere is left to the reader, which names what is wrong.
    if os.path.exists(in_file) and not os.path.isfile(in_file):
        utils.fail(f"cannot run ACTS on '{in_file}': it is not a regular file (both orvane "
                   "and ACTS read the model)")


def _to_indices(sut_model, row):
    """One row of value names as value indices; a row that does not fit the
    SUT ends the command."""
    if len(row) != sut_model.n_params:
        utils.fail(f"ACTS printed a test of {len(row)} values for "
                    f"{sut_model.n_params} parameters: {','.join(row)}")
    for name, p_name in zip(row, sut_model.params_names):
        if name != "*" and name not in sut_model.params_values[p_name]:
            utils.fail(f"ACTS printed '{name}', which is not a value of parameter '{p_name}'")
    return sut_model.test_case_to_indxs(row)
