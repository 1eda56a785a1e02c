"""What reading a formula costs per clause, the largest formula each command
reads on this machine, and how the commands end on inputs that would take
more memory than the machine has.

    python benchmarks/bench_readers.py
    python benchmarks/bench_readers.py --python before=../main/.venv/bin/python \\
        --python after=.venv/bin/python --big --largest --hostile

Reading cost: a random 3-SAT formula (--clauses clauses over a quarter as many
variables) is read by `load_cnf`, by `load_wcnf` (the same clauses, every
other one soft) and by `OrvaneParser` (the same clauses with 20 parameter
declarations), each in a fresh process pinned to one core. Printed for each
reader: the peak resident memory that the read added, per clause, and the
time per clause. A reader that refuses the formula shows its error instead.

With --big, a random formula of --big-clauses clauses of 3 literals over
--big-vars variables is read the same way (its peak and seconds), and given
to `SUT-G` (one solve of a second): how far the command gets, its peak and
its time.

With --largest, the largest formula of 3-literal clauses (4.5 clauses a
variable) that each command reads on this machine is computed from what the
readers charge and the memory free now (a reader keeps at most half of it;
`SUT-G` also needs its solver beside the formula, `gen_maxsat` its own
solver's formula after reading: not counted here), and `SUT-G` is run under
an address-space limit (--check-GB) on formulas just below and just above
the bound that this limit gives.

With --hostile, the inputs below run through the real commands, each in a
fresh process pinned to the same core, under an address-space limit
(--ceiling-GB) and a time limit (--time-limit; a run stopped by it shows its
time as ">"). Printed for each: the peak resident memory of the whole
process (its workers included), the time, the exit status and the end of
its last line.

- `SUT-G` on a CNF of `1 2 0` lines whose problem line declares a billion
  clauses, in a gzip file of a few MB, alone and in folder mode;
- `SUT-G` on a pipe: a problem line, then comment lines without end;
- `gen_maxsat` on a gzip file of two billion line ends;
- `IPOG` on a pipe: `[System]`, then blank lines without end;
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
from measured_run import add_run_options, run_measured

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
try:
    with contextlib.redirect_stdout(io.StringIO()):
        read(path)
except ValueError as err:
    print("refused:", err.reason)
    sys.exit(1)
seconds = time.perf_counter() - start
print(seconds, (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024)
"""


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--clauses", type=int, default=400_000,
                        help="clauses of the formula whose reading is measured")
    parser.add_argument("--big", action="store_true",
                        help="also read a large formula and give it to SUT-G")
    parser.add_argument("--big-clauses", type=int, default=4_500_000,
                        help="clauses of the large formula")
    parser.add_argument("--big-vars", type=int, default=1_000_000,
                        help="variables of the large formula")
    parser.add_argument("--largest", action="store_true",
                        help="also compute the largest formula each command reads here, and "
                             "check the bound under --check-GB")
    parser.add_argument("--check-GB", type=float, default=1.5, dest="check_GB",
                        help="address-space limit under which the bound is checked")
    parser.add_argument("--hostile", action="store_true",
                        help="also run the commands on the hostile inputs")
    add_run_options(parser, "a hostile run")
    add_python_option(parser)
    args = parser.parse_args(argv)
    args.python = interpreters(args)
    return args


def random_clauses(n_clauses, n_vars, seed=1):
    """The lines of `n_clauses` random clauses of 3 distinct variables."""
    rng = random.Random(seed)
    lines = []
    for _ in range(n_clauses):
        lits = [v * rng.choice((1, -1)) for v in rng.sample(range(1, n_vars + 1), 3)]
        lines.append(" ".join(map(str, lits)) + " 0\n")
    return lines


def write_cnf(path, n_clauses, n_vars):
    with open(path, "w") as fh:
        fh.write(f"p cnf {n_vars} {n_clauses}\n")
        fh.writelines(random_clauses(n_clauses, n_vars))
    return path


def write_formulas(tmp, n_clauses):
    """The same random 3-SAT clauses as CNF, WCNF and native model."""
    n_vars = max(n_clauses // 4, 3)
    lines = random_clauses(n_clauses, n_vars)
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
                                 cwd=tmp, capture_output=True, text=True,
                                 preexec_fn=lambda: os.sched_setaffinity(0, {args.core}))
            if out.returncode:
                print(f"{kind:<10}{label:<10}  {(out.stdout or out.stderr).strip()[-110:]}")
                continue
            seconds, peak = out.stdout.split()
            print(f"{kind:<10}{label:<10}{int(peak) / args.clauses:>15.0f}"
                  f"{float(seconds) / args.clauses * 1e6:>11.2f}", flush=True)


def big_formula(args, tmp):
    """Reading the large formula, and SUT-G on it, with each interpreter."""
    path = write_cnf(tmp / "big.cnf", args.big_clauses, args.big_vars)
    print(f"\n{args.big_clauses} clauses of 3 literals over {args.big_vars} variables "
          f"({path.stat().st_size / 1e6:.0f} MB of text), core {args.core}")
    print(f"{'run':<10}{'checkout':<10}{'peak MB':>9}{'seconds':>9}{'exit':>6}  last line",
          flush=True)
    runs = [("read", ["-c", READ, "cnf", str(path)]),
            ("SUT-G", ["-m", "orvane.cli", "SUT-G", str(path), "--out", str(tmp / "big.orvane"),
                       "--timeout", "1", "--max-tries", "1", "--n-seeds", "1"])]
    for name, command in runs:
        for label, python in args.python:
            run = run_measured([python, *command], args.core, tmp)
            lines = (run.err or run.out).splitlines()
            print(f"{name:<10}{label:<10}{run.peak / 1e6:>9.0f}{run.seconds:>9.1f}"
                  f"{run.status:>6}  {lines[-1][-110:] if lines else ''}", flush=True)


# What a memory figure of this machine is under an address-space limit: that
# of a process that holds the readers.
ROOM = """
import resource, sys
limit = int(float(sys.argv[1]) * 2 ** 30)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
import orvane.cli.utils, orvane.sut.gen.gen_sat
from zelkor.free_memory import available_memory
print(available_memory())
"""


def clause_charges():
    """(bytes a reader charges for a CNF clause of 3 literals, 4.5 clauses a
    variable; for a WCNF clause, two of three soft; what SUT-G's solver and
    search take for such a clause) by the rules of the package at hand."""
    from zelkor.formulas import loaders
    from zelkor.solvers.engine_memory import engine_bytes
    from orvane.sut.gen import gen_sat

    per_var = 1 / 4.5
    cnf = loaders.CLAUSE_BYTES + 3 * loaders.LITERAL_BYTES + loaders.VARIABLE_BYTES * per_var
    wcnf = cnf + 2 / 3 * loaders.SOFT_CLAUSE_BYTES
    search = 5 * gen_sat.MODEL_BYTES_PER_VAR + gen_sat.PROPAGATION_BYTES_PER_VAR
    solver = engine_bytes(per_var, 1, 3) + search * per_var
    return cnf, wcnf, solver


# The resident bytes of a CNF clause read (3 literals, 4.5 clauses a
# variable; measured, --big).
READ_BYTES_PER_CLAUSE = 205


def largest(args, tmp):
    """The largest formula each command reads here, and SUT-G under
    --check-GB on formulas just below and just above its bound there."""
    from zelkor.bounded_input import READ_SHARE
    from zelkor.free_memory import available_memory

    cnf, wcnf, solver = clause_charges()
    free = available_memory()
    share = free // READ_SHARE
    # SUT-G: the reader's bound, and the solver beside the formula read.
    sut_g = min(share / cnf, free / (solver + READ_BYTES_PER_CLAUSE))
    print(f"\nlargest formula read, clauses of 3 literals, 4.5 a variable: {free / 2 ** 30:.1f} "
          f"GiB free, a reader keeps at most {share / 2 ** 30:.1f} GiB")
    for name, clauses in (("SUT-G", sut_g), ("IPOG, native", share / cnf),
                          ("gen_maxsat, 2/3 soft", share / wcnf)):
        print(f"{name:<22}{clauses / 1e6:>8.1f} M clauses{clauses / 4.5e6:>7.1f} M variables"
              f"{clauses * 24 / 1e9:>7.2f} GB of text", flush=True)
    label, python = args.python[-1]
    room = int(subprocess.run([python, "-c", ROOM, str(args.check_GB)], capture_output=True,
                              text=True, check=True).stdout)
    bound = int(min(room // READ_SHARE / cnf, room / (solver + READ_BYTES_PER_CLAUSE)))
    print(f"SUT-G under {args.check_GB} GB of address space ({room / 2 ** 20:.0f} MiB free "
          f"there): at most {bound} clauses")
    print(f"{'clauses':>10} {'checkout':<10}{'peak MB':>9}{'seconds':>9}{'exit':>6}  last line",
          flush=True)
    for factor in (0.9, 1.1):
        n_clauses = int(bound * factor)
        path = write_cnf(tmp / f"near{factor}.cnf", n_clauses, int(n_clauses / 4.5))
        for label, python in args.python:
            run = run_measured([python, "-m", "orvane.cli", "SUT-G", str(path), "--out",
                                str(tmp / "near.orvane"), "--timeout", "1", "--max-tries", "1",
                                "--n-seeds", "1"], args.core, tmp, args.check_GB)
            lines = (run.err or run.out).splitlines()
            print(f"{n_clauses:>10} {label:<10}{run.peak / 1e6:>9.0f}{run.seconds:>9.1f}"
                  f"{run.status:>6}  {lines[-1][-110:] if lines else ''}", flush=True)


def write_gzip_bomb(path, head, line, n_lines):
    """`head`, then `line` `n_lines` times, gzip-compressed."""
    packer = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    block = line * (1 << 20)
    with open(path, "wb") as fh:
        fh.write(packer.compress(head))
        for _ in range(n_lines >> 20):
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
    write_gzip_bomb(bomb, b"p cnf 2 1000000000\n", b"1 2 0\n", 300 << 20)
    line_ends = tmp / "ends.wcnf.gz"
    write_gzip_bomb(line_ends, b"", b"\n", 2 * 10 ** 9)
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
        ("SUT-G endless comments", [*cli, "SUT-G", "/dev/stdin", "--out", out],
         endless("p cnf 2 0\n", "c\n")),
        ("gen_maxsat endless", ["orvane.sut.gen.gen_maxsat", "/dev/stdin", "--out-file", out],
         endless("", "5 1 2 0\n")),
        ("gen_maxsat line ends", ["orvane.sut.gen.gen_maxsat", str(line_ends), "--out-file",
                                  out], None),
        ("IPOG endless blanks", [*cli, "IPOG", "/dev/stdin", "--in-format", "acts"],
         endless("[System]\n", "\n")),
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
        if args.big:
            big_formula(args, tmp)
        if args.largest:
            largest(args, tmp)
        if args.hostile:
            hostile(args, tmp)


if __name__ == "__main__":
    main()
