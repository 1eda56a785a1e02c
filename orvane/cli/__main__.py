import argparse
import importlib
import sys

from orvane import __version__, version_info
from orvane.cli.help_format import DefaultsHelpFormatter
from orvane.cli.utils import run_subcommand

# The subcommand modules, in registration order (the order of the choices in
# the usage line). Each offers `setup_parser(sub_parsers)` and `main(args)`,
# and imports its algorithm modules inside `main`, so that building the parser
# (and `--help`, `--version`) stays quick. `main` runs under `run_subcommand`
# of `orvane.cli.utils` (`orvane.cli.guard`): one-line errors, status 141 for a
# closed pipe, 130 for Ctrl-C and 143 for SIGTERM, no traceback.
SUBCOMMAND_MODULES = [importlib.import_module(name) for name in (
    "orvane.cli.ipog",
    "orvane.cli.vudev_its",
    "orvane.cli.maxsat_its",
    "orvane.cli.calot",
    "orvane.cli.maxsat_mcac",
    "orvane.cli.gen",
)]


def get_parser():
    parser = argparse.ArgumentParser(
        prog="orvane", description="SAT-based Combinatorial Testing tools and algorithms in Python",
        formatter_class=DefaultsHelpFormatter)
    parser.add_argument("--version", action="version",
                        version=f"%(prog)s {__version__} ({version_info.release_level})")
    sub_parsers = parser.add_subparsers(dest="command")
    sub_parsers.required = True
    for module in SUBCOMMAND_MODULES:
        module.setup_parser(sub_parsers)
    return parser


def main():
    args = get_parser().parse_args()
    status = run_subcommand(args)
    if status:
        sys.exit(status)


if __name__ == "__main__":
    main()
