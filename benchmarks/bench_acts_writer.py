"""What writing a SUT in the ACTS format costs, beside what reading it costs.

    taskset -c 2 python benchmarks/bench_acts_writer.py
    taskset -c 2 python benchmarks/bench_acts_writer.py --python before=../main/.venv/bin/python \\
        --python after=.venv/bin/python

A SUT built in code (--params parameters of --values values, --clauses
random clauses of --literals literals) is written by `to_acts_format` to a
text in memory, then that text is read by `ActsParser`, each --repeat times
in one process; printed: the median seconds of a write and of a read, and the
peak memory (tracemalloc) of one write and of one read. The writer reads its text back
before handing it out, so its time is about the composing of the lines plus
one read.

Each --python LABEL=INTERPRETER runs it with the package of that interpreter
(another checkout's environment, for figures before and after a change), in
turn, on the core this script was given.
"""
import argparse
import io
import random
import statistics
import subprocess
import sys
import time
import tracemalloc

from bench_models import add_python_option, interpreters


def _sut(n_params, n_values, n_clauses, n_literals, seed=1):
    from orvane.sut import ActsParser, SystemUnderTest

    names = [f"param_{p}" for p in range(n_params)]
    values = {name: [f"value_{v}" for v in range(n_values)] for name in names}
    sut = SystemUnderTest([n_values] * n_params, names, values)
    rng = random.Random(seed)
    clauses = [[(rng.randrange(n_params), rng.randrange(n_values), rng.random() < 0.5)
                for _ in range(n_literals)] for _ in range(n_clauses)]
    sut.set_constraints(ActsParser.sut_constraints2cnf(sut, clauses))
    return sut


def _one_run(args):
    from orvane.sut import ActsParser

    sut = _sut(args.params, args.values, args.clauses, args.literals)
    writes, reads = [], []
    for _ in range(args.repeat):
        out = io.StringIO()
        start = time.perf_counter()
        sut.to_acts_format(out)
        writes.append(time.perf_counter() - start)
        start = time.perf_counter()
        ActsParser().parse_file(io.StringIO(out.getvalue()))
        reads.append(time.perf_counter() - start)
    peaks = [_peak(sut.to_acts_format, io.StringIO()),
             _peak(ActsParser().parse_file, io.StringIO(out.getvalue()))]
    print(f"write {statistics.median(writes):.4f} s, read {statistics.median(reads):.4f} s; "
          f"peak of a write {peaks[0] / 2**20:.1f} MiB, of a read {peaks[1] / 2**20:.1f} MiB "
          f"({len(out.getvalue()) / 2**20:.1f} MiB of text)")


def _peak(call, *args):
    tracemalloc.start()
    call(*args)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return peak


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--params", type=int, default=200)
    parser.add_argument("--values", type=int, default=5)
    parser.add_argument("--clauses", type=int, default=20000)
    parser.add_argument("--literals", type=int, default=3)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--one", action="store_true", help=argparse.SUPPRESS)
    add_python_option(parser)
    args = parser.parse_args(argv)
    if args.one:
        _one_run(args)
        return
    sizes = [f"--{key}={getattr(args, key)}" for key in
             ("params", "values", "clauses", "literals", "repeat")]
    for label, python in interpreters(args):
        line = subprocess.run([python, __file__, "--one", *sizes], check=True,
                              capture_output=True, text=True).stdout.strip()
        print(f"{label + ': ' if label else ''}{line}")


if __name__ == "__main__":
    main()
