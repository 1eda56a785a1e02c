"""What reading a formula costs per clause, and how the commands end on
inputs that would take more memory than any real one.

    python benchmarks/bench_readers.py
    python benchmarks/bench_readers.py --python before=../main/.venv/bin/python \\
        --python after=.venv/bin/python --hostile

Reading cost: a random 3-SAT formula (--clauses clauses over a quarter as many
variables) is read by `load_cnf`, by `load_wcnf` (the same clauses, every
other one soft) and by `OrvaneParser` (the same clauses with 20 parameter
declarations), each in a fresh process pinned to one core. Printed for each
reader: the peak resident memory that the read added, per clause, and the
time per clause.

With --hostile, the inputs below run through the real commands, each in a
fresh process pinned to the same core, under an address-space limit
(--ceiling-GB) and a time limit (--time-limit; a run stopped by it shows its
time as ">"). Printed for each: the peak resident memory of the whole
process (its workers included), the time, the exit status and the end of
its last line.

- `SUT-G` on a 300-million-clause CNF of `1 2 0` lines in a gzip file of a
  few MB, alone and in folder mode;
- `SUT-G` on a pipe: a problem line, then literals without end;
- `gen_maxsat` on a pipe of soft clauses without end (no problem line);
- `IPOG` on a pipe of ACTS parameter lines without end;
- `IPOG` on a native model of two parameters whose problem line declares
  30 million variables;
- `VUDEV-its` with a 900 MB warm-start suite.

Each --python LABEL=INTERPRETER runs everything with the package of that
interpreter (another checkout's environment, for figures before and after
a change), side by side.
"""
import argparse
import itertools
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import zlib

from bench_models import add_python_option, interpreters
from measured_run import run_measured

ROOT = pathlib.Path(__file__).resolve().parent.parent

READ = """
import contextlib, io, resource, sys, time
from zelkor.formulas.loaders import load_cnf, load_wcnf
from orvane.sut import OrvaneParser
kind, path = sys.argv[1:]
read = {"cnf": load_cnf, "wcnf": load_wcnf,
        "orvane": lambda p: OrvaneParser().parse_file(p)}[kind]
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
with contextlib.redirect_stdout(io.StringIO()):
    read(path)
seconds = time.perf_counter() - start
print(seconds, (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024)
"""


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--clauses", type=int, default=400_000,
                        help="clauses of the formula whose reading is measured")
    parser.add_argument("--hostile", action="store_true",
                        help="also run the commands on the hostile inputs")
    parser.add_argument("--time-limit", type=int, default=120,
                        help="seconds after which a hostile run is stopped")
    parser.add_argument("--ceiling-GB", type=float, default=4.0, dest="ceiling_GB",
                        help="address-space limit of each hostile run")
    parser.add_argument("--core", type=int, default=0, help="CPU core the runs are pinned to")
    add_python_option(parser)
    args = parser.parse_args(argv)
    args.python = interpreters(args)
    return args


def write_formulas(tmp, n_clauses):
    """The same random 3-SAT clauses as CNF, WCNF and native model."""
    rng = random.Random(1)
    n_vars = max(n_clauses // 4, 3)
    lines = []
    for _ in range(n_clauses):
        lits = [v * rng.choice((1, -1)) for v in rng.sample(range(1, n_vars + 1), 3)]
        lines.append(" ".join(map(str, lits)) + " 0\n")
    body = "".join(lines)
    (tmp / "f.cnf").write_text(f"p cnf {n_vars} {n_clauses}\n" + body)
    decls = "".join(f"c p{v}: {v}, -{v}\n" for v in range(1, min(n_vars, 20) + 1))
    (tmp / "f.orvane").write_text(decls + f"p cnf {n_vars} {n_clauses}\n" + body)
    weighted = "".join(("h " if i % 2 else f"{1 + i % 7} ") + line
                       for i, line in enumerate(lines))
    (tmp / "f.wcnf").write_text(weighted)


def reading_cost(args, tmp):
    print(f"reading {args.clauses} clauses of 3 literals, core {args.core}")
    print(f"{'reader':<10}{'checkout':<10}{'peak B/clause':>15}{'us/clause':>11}", flush=True)
    for kind in ("cnf", "wcnf", "orvane"):
        for label, python in args.python:
            out = subprocess.run([python, "-c", READ, kind, str(tmp / f"f.{kind}")],
                                 cwd=tmp, capture_output=True, text=True, check=True,
                                 preexec_fn=lambda: os.sched_setaffinity(0, {args.core}))
            seconds, peak = out.stdout.split()
            print(f"{kind:<10}{label:<10}{int(peak) / args.clauses:>15.0f}"
                  f"{float(seconds) / args.clauses * 1e6:>11.2f}", flush=True)


def write_gzip_bomb(path, n_clauses):
    """A CNF of `n_clauses` lines `1 2 0` (honestly declared), gzip-compressed."""
    packer = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    block = b"1 2 0\n" * (1 << 20)
    with open(path, "wb") as fh:
        fh.write(packer.compress(f"p cnf 2 {n_clauses}\n".encode()))
        for _ in range(n_clauses >> 20):
            fh.write(packer.compress(block))
        fh.write(packer.flush())


def write_suite(path, size):
    """A warm-start suite of about `size` bytes over the parameters of `ten.acts`."""
    row = ",".join(["v1"] * 10) + "\n"
    block = row * 10_000
    with open(path, "w") as fh:
        fh.write(",".join(f"p{i}" for i in range(10)) + "\n")
        for _ in range(size // len(block)):
            fh.write(block)


def endless(head, line):
    """A program that prints `head`, then `line` without end ("{i}" in it:
    the line's number)."""
    code = ("import itertools, sys\n"
            f"sys.stdout.write({head!r})\n"
            "try:\n"
            "    for i in itertools.count(0, 1000):\n"
            f"        sys.stdout.write(''.join({line!r}.replace('{{i}}', str(j))\n"
            "                                 for j in range(i, i + 1000)))\n"
            "except (BrokenPipeError, OSError):\n    pass\n")
    return [sys.executable, "-c", code]


def hostile_cases(tmp):
    """(name, command after `python -m` ("{out}": a new path for each run),
    program feeding standard input or None)."""
    bomb = tmp / "folder" / "bomb.cnf.gz"
    bomb.parent.mkdir()
    write_gzip_bomb(bomb, 300 << 20)
    (tmp / "v30m.orvane").write_text("c a: 1,-1\nc b: 2,-2\np cnf 30000000 0\n")
    (tmp / "ten.acts").write_text(
        "[Parameter]\n" + "".join(f"p{i} (enum) : v1, v2\n" for i in range(10)))
    (tmp / "ws").mkdir()
    write_suite(tmp / "ws" / "a.csv", 900 << 20)
    out = "{out}"
    cli = ["orvane.cli"]
    return [
        (f"SUT-G gzip, {bomb.stat().st_size >> 20} MB",
         [*cli, "SUT-G", str(bomb), "--out", out], None),
        ("SUT-G folder of it", [*cli, "SUT-G", str(bomb.parent), "--ext-glob", "*.gz",
                                "--out", out], None),
        ("SUT-G endless clause", [*cli, "SUT-G", "/dev/stdin", "--out", out],
         endless("p cnf 9 1\n", "1 2 3 4 5 6 7 8 9\n")),
        ("gen_maxsat endless", ["orvane.sut.gen.gen_maxsat", "/dev/stdin", "--out-file", out],
         endless("", "5 1 2 0\n")),
        ("IPOG endless ACTS", [*cli, "IPOG", "/dev/stdin", "--in-format", "acts"],
         endless("[Parameter]\n", "p{i} (enum) : alpha, beta, gamma\n")),
        ("IPOG 30M variables", [*cli, "IPOG", str(tmp / "v30m.orvane")], None),
        ("VUDEV-its 900 MB suite", [*cli, "VUDEV-its", str(tmp / "ten.acts"),
                                    "--ws-csv-folder", str(tmp / "ws")], None),
    ]


_RUNS = itertools.count()


def run_hostile(args, python, command, feeder, tmp):
    """(peak resident bytes, seconds, stopped by the time limit, exit status,
    last line) of one run: the peak of the process (the kernel's account of
    it), or of all its processes together (workers too) as last seen."""
    feed = subprocess.Popen(feeder, stdout=subprocess.PIPE) if feeder else None
    path = str(tmp / f"out{next(_RUNS)}.orvane")
    command = [arg.replace("{out}", path) for arg in command]
    try:
        run = run_measured([python, "-m", *command], args.core, tmp, args.ceiling_GB,
                           args.time_limit, stdin=feed.stdout if feed else None,
                           whole_session=True)
    finally:
        if feed:  # blocked on the pipe, or still writing, once the command has ended
            feed.kill()
            feed.wait()
    # The error line, or (a folder run reports on standard output) the last report.
    lines = run.err.splitlines() or run.out.splitlines()
    return run.peak, run.seconds, run.stopped, run.status, lines[-1] if lines else ""


def hostile(args, tmp):
    print(f"\nhostile inputs: core {args.core}, address space {args.ceiling_GB} GB, "
          f"stopped after {args.time_limit} s")
    print(f"{'input':<24}{'checkout':<10}{'peak MB':>9}{'seconds':>9}{'exit':>6}  last line",
          flush=True)
    for name, command, feeder in hostile_cases(tmp):
        for label, python in args.python:
            peak, seconds, stopped, status, line = run_hostile(args, python, command,
                                                               feeder, tmp)
            mark = ">" if stopped else ""
            print(f"{name:<24}{label:<10}{peak / 1e6:>9.0f}{mark + f'{seconds:.1f}':>9}"
                  f"{status:>6}  {line[-110:]}", flush=True)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    for label, python in args.python:
        if label:
            print(f"  {label}: {python}")
    with tempfile.TemporaryDirectory() as name:
        tmp = pathlib.Path(name)
        write_formulas(tmp, args.clauses)
        reading_cost(args, tmp)
        if args.hostile:
            hostile(args, tmp)


if __name__ == "__main__":
    main()
