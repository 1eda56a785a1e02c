"""An outside MaxSAT solver executable run on a WCNF file.

Run as a program (solver, instance, clock limit in seconds) it solves the
instance once and prints the cost and the length of the model.
"""
import sys

from zelkor.blackbox import SystemBlackBox
from zelkor.running import ParsingInfo


class MaxSATBlackBox(SystemBlackBox):
    """Starts `msat_binary` with the instance path as its only argument and
    reads the cost and the model (`cost`, `model`) from its output in the
    MaxSAT evaluation format."""

    def __init__(self, msat_binary, runsolver=None, unbuffer=False, memory_limit=None,
                 max_clock_time=None):
        arguments = [msat_binary, SystemBlackBox.Instance]
        parsing_info = ParsingInfo.from_template(output_format="maxsat", model_format="binary")
        super().__init__(arguments, runsolver, unbuffer, memory_limit, max_cpu_time=None,
                         max_clock_time=max_clock_time, parsing_info=parsing_info)


def main(argv):
    solver, instance, limit = argv[1], argv[2], int(argv[3])
    box = MaxSATBlackBox(solver, runsolver=True, max_clock_time=limit)
    box.run_private(instance)
    model = box.model if box.model is not None else []
    print("COST:", box.cost, flush=True)
    print("Model Len:", len(model), flush=True)


if __name__ == "__main__":
    main(sys.argv)
