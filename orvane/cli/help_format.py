"""The help layout of the command line: each option's help text followed by
its default, where the option has one that a user leaves it at."""
import argparse


class DefaultsHelpFormatter(argparse.HelpFormatter):
    """Appends "(default: VALUE)" to the help text of an option with a value
    and a default. A flag (its default is its absence), a required option and
    an option whose default is none (its help text says what leaving it out
    does) show none; neither does a help text that names its default itself."""

    def _get_help_string(self, action):
        text = action.help
        if (not action.option_strings or action.nargs == 0 or action.required
                or action.default is None or action.default is argparse.SUPPRESS
                or "%(default)" in text or "(default:" in text):
            return text
        return f"{text} (default: %(default)s)"
