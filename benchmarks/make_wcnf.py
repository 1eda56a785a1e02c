"""A seeded random weighted MaxSAT instance with a satisfiable hard part.

    python benchmarks/make_wcnf.py OUT.wcnf
    python benchmarks/make_wcnf.py OUT.wcnf --vars 3000 --hard 6000 --soft 54000 --seed 7
    python benchmarks/make_wcnf.py OUT.wcnf --vars 200 --hard 400 --soft 6000 --soft-length 2

Every hard clause has three distinct variables, every soft clause
--soft-length (default three), each negated at random. A hidden
assignment (drawn from the seed) satisfies every hard clause: a hard
clause that it would falsify gets one of its literals flipped. Soft clauses
are drawn freely and weigh 1. The file is written in the WCNF format
without a problem line ("h" marks a hard clause). The same arguments
always give the same file.
"""
import argparse
import random


def parse_args(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", help="the WCNF file to write")
    parser.add_argument("--vars", type=int, default=3000)
    parser.add_argument("--hard", type=int, default=6000)
    parser.add_argument("--soft", type=int, default=54000)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--soft-length", type=int, default=3, choices=(1, 2, 3))
    return parser.parse_args(argv)


def clause(rng, n_vars, length=3):
    return [v if rng.random() < 0.5 else -v for v in rng.sample(range(1, n_vars + 1), length)]


def write_instance(path, n_vars, n_hard, n_soft, seed, soft_length=3):
    rng = random.Random(seed)
    hidden = [None] + [rng.random() < 0.5 for _ in range(n_vars)]
    with open(path, "w") as out:
        for _ in range(n_hard):
            lits = clause(rng, n_vars)
            if not any((lit > 0) == hidden[abs(lit)] for lit in lits):
                lits[0] = -lits[0]
            out.write(f"h {' '.join(map(str, lits))} 0\n")
        for _ in range(n_soft):
            out.write(f"1 {' '.join(map(str, clause(rng, n_vars, soft_length)))} 0\n")


def main(argv=None):
    args = parse_args(argv)
    if min(args.vars - 3, args.hard, args.soft) < 0:
        raise SystemExit("make_wcnf.py: error: need at least 3 variables and no negative count")
    write_instance(args.out, args.vars, args.hard, args.soft, args.seed, args.soft_length)


if __name__ == "__main__":
    main()
