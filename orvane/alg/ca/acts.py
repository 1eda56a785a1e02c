"""Running the outside ACTS tool (a Java program) and reading its suite back."""

import sys

from zelkor.blackbox import SystemBlackBox
from zelkor.running import ParsingInfo


class ACTSWrapper:
    """Builds a test suite with the ACTS jar at `acts_path`.

    The jar is not shipped with this package: the user supplies it. The
    console main class depends on the ACTS release; `main_class` (default
    `MAIN_CLASS`) names it.
    """

    MAIN_CLASS = "edu.uta.cse.fireeye.console.FireEye"

    def __init__(self, acts_path, java_cmd="java", java_args=None, algo="ipog",
                 chandler="forbiddentuples", main_class=None):
        self.acts_path = acts_path
        self.java_cmd = java_cmd
        self.java_args = [] if java_args is None else java_args
        self.algo = algo
        self.chandler = chandler
        self.main_class = self.MAIN_CLASS if main_class is None else main_class

    def command(self, strength):
        """The Java argument list; the instance placeholder stands for the
        SUT file (a private copy of it, see `run`)."""
        return ([self.java_cmd, *self.java_args,
                 f"-Ddoi={strength}", f"-Dalgo={self.algo}", f"-Dchandler={self.chandler}",
                 "-Doutput=csv", "-cp", self.acts_path, self.main_class,
                 SystemBlackBox.Instance, "/dev/stdout"])

    def run(self, instance, strength):
        """Runs ACTS on an ACTS-format SUT file; returns the rows of value names.

        ACTS reads a private copy of the file, removed once it has ended:
        whatever it does to its input leaves `instance` as it was."""
        runner = SystemBlackBox(arguments=self.command(strength), parsing_info=ParsingInfo())
        runner.run_private(instance)
        if runner.stderr:
            print(runner.stderr, file=sys.stderr, flush=True)
        return parse_csv_output(runner.stdout)


def parse_csv_output(text):
    """The CSV rows after the last "#" line, header row dropped."""
    rows = []
    for line in reversed(text.split("\n")):
        line = line.strip()
        if not line:
            continue
        if line.startswith("#"):
            break
        rows.append(line.split(","))
    rows.reverse()
    return rows[1:]
