"""Throughput of the native kernels on the gcc model (199 parameters).

Prints, on one core:
  - value tuples examined per second by kern_ts.iterUncovTuplesLazy at
    strength 3 against a suite of 100 random tests (target: >= 10 million);
  - kern_pool.selectBestValue (with removeTuples) calls per second in an
    IPOG-like loop at strength 3, for several positions of the new parameter.
The peak memory of a kern_pool_mngr fill is measured by bench_pool_mngr.py.

Usage: python benchmarks/bench_kernels.py [MODEL] [--seed N]
MODEL is a name of benchmarks/models/ (default gcc) or an ACTS file.
"""
import argparse
import os
import random
import re
import sys
import time

# One core: keep numpy's BLAS threads (loaded with the package) from
# spinning beside the measured thread.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from orvane.sut import kern_ts as kts  # noqa: E402
from orvane.alg.ca.ipog import kern_pool as kp  # noqa: E402
from bench_models import model_file  # noqa: E402

STRENGTH = 3


def read_domains(path):
    """Domain sizes of the [Parameter] section of an ACTS file."""
    domains, in_params = [], False
    with open(path) as f:
        for line in f:
            line = line.strip()
            if re.fullmatch(r"\[.*\]", line):
                in_params = line == "[Parameter]"
            elif in_params and ":" in line:
                domains.append(len(line.split(":", 1)[1].split(",")))
    return domains


def random_rows(domains, n, rng):
    return [[rng.randrange(d) for d in domains] for _ in range(n)]


def bench_uncovered_walk(domains, rng):
    suite = kts.newTestSuite(domains)
    for row in random_rows(domains, 100, rng):
        kts.addTestCase(suite, row)
    start = time.perf_counter()
    n_yielded = sum(1 for _ in kts.iterUncovTuplesLazy(suite, STRENGTH, True))
    elapsed = time.perf_counter() - start
    examined = n_yielded + kts.getNumCovered(suite)
    print(f"iterUncovTuplesLazy t={STRENGTH}, 100 random tests: {examined:,} tuples examined "
          f"({n_yielded:,} uncovered) in {elapsed:.2f} s = {examined / elapsed / 1e6:.1f} M tuples/s")


def bench_select_best_value(domains, rng):
    n = len(domains)
    rows = random_rows(domains, 100, rng)
    calls, elapsed, sub_tuples = 0, 0.0, 0
    for p in [p for p in (50, 100, 150) if p < n - 1] + [n - 1]:
        prev = list(range(p))
        pool = kp.newTuplesPool(domains, STRENGTH, prev, p)
        partial = [[v if q < p else -1 for q, v in enumerate(row)] for row in rows]
        candidates = list(range(domains[p]))
        start = time.perf_counter()
        for row in partial:
            counts = kp.selectBestValue(pool, row, candidates)
            best = max(range(len(counts)), key=counts.__getitem__)
            kp.removeTuples(pool, row, best)
        part = time.perf_counter() - start
        # removeTuples walks the map as often as selectBestValue does.
        calls += 2 * len(partial)
        elapsed += part
        sub_tuples += 2 * len(partial) * (p * (p - 1) // 2)
        # The map holds one byte per tuple in one array, plus an open count
        # and a live-list entry per sub-tuple.  Queries skip the sub-tuples
        # that are fully covered, so the sub-tuple rate below counts every
        # sub-tuple of the map, visited or not.
        print(f"  p={p}: {kp.numTuples(pool):,} tuples in {kp.numTuples(pool):,} map bytes, "
              f"{p * (p - 1) // 2:,} sub-tuples, {2 * len(partial) / part:,.0f} calls/s")
    print(f"selectBestValue/removeTuples t={STRENGTH}: {calls / elapsed:,.0f} calls/s "
          f"({sub_tuples / elapsed / 1e6:.1f} M map sub-tuples/s)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("model", nargs="?", default="gcc",
                    help="a model of benchmarks/models/ by name, or an ACTS file (default: gcc)")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    args.model = model_file(args.model, "acts")
    if hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    domains = read_domains(args.model)
    print(f"model {os.path.basename(args.model)}: {len(domains)} parameters")
    rng = random.Random(args.seed)
    bench_uncovered_walk(domains, rng)
    bench_select_best_value(domains, rng)


if __name__ == "__main__":
    main()
