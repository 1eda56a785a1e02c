"""Memory and speed of the native VUDEV pool manager on the gcc model.

Prints, for strength 3 (override with --strength):
  - a full unbounded fill: pooled parameter tuples, map bytes, time, and the
    process's peak memory;
  - add_test_case calls per second against that full pool, and get_best_pv
    calls per second while one test is completed parameter by parameter;
  - a run bounded by --max-pool-size whose pool is emptied after every fill
    (an empty forbidden core): the largest overshoot of the bound, which must
    stay below one parameter tuple's map, and the run's peak memory.
Each part runs in a fresh process so its peak memory is its own.

    python benchmarks/bench_pool_mngr.py [--model PATH] [--strength 3]
"""
import argparse
import json
import math
import random
import resource
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))
DEFAULT_MODEL = ROOT.parent / "shared" / "benchmarks" / "gcc.acts"


def model_domains(path):
    """Domain sizes of the SUT read by the package's own ACTS reader."""
    from orvane.sut import ActsParser
    return list(ActsParser().parse_file(str(path)).params_domains)


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def run_full(domains, strength):
    from orvane.alg.ca.vudev import kern_pool_mngr as kpm
    base = peak_mib()
    h = kpm.newKernPoolManager(domains, strength)
    start = time.perf_counter()
    kpm.fill_pool(h)
    fill_s = time.perf_counter() - start
    pool_size, keys, _, _ = kpm.pool_stats(h)
    peak = peak_mib()
    rng = random.Random(1)
    rows = [[rng.randrange(d) for d in domains] for _ in range(20)]
    times, covered = [], 0
    for row in rows:
        start = time.perf_counter()
        covered += kpm.add_test_case(h, row)
        times.append(time.perf_counter() - start)
    add_s = sum(times)
    row = [-1] * len(domains)
    start = time.perf_counter()
    for p, d in enumerate(domains):
        counts = kpm.get_best_pv(h, row, [p], [list(range(d))])[0]
        row[p] = counts.index(max(counts))
    best_s = time.perf_counter() - start
    return {"keys": keys, "pool_size": pool_size, "fill_s": fill_s, "peak_mib": peak,
            "base_mib": base, "adds_per_s": len(rows) / add_s, "covered": covered,
            "first_add_ms": times[0] * 1000, "keys_after_adds": kpm.pool_stats(h)[1],
            "best_pv_per_s": len(domains) / best_s}


def run_bounded(domains, strength, max_pool):
    from orvane.alg.ca.vudev import kern_pool_mngr as kpm
    largest = math.prod(sorted(domains, reverse=True)[:strength])
    base = peak_mib()
    h = kpm.newKernPoolManager(domains, strength, max_pool)
    fills, overshoot, total = 0, 0, 0
    start = time.perf_counter()
    while kpm.more_tuples_to_cover(h):
        kpm.fill_pool(h)
        fills += 1
        pool_size = kpm.pool_stats(h)[0]
        overshoot = max(overshoot, pool_size - max_pool)
        total += pool_size
        kpm.add_forbidden_tuples_from_core(h, [], [])  # empties the pool
    return {"fills": fills, "overshoot": overshoot, "largest_map": largest,
            "bytes_pooled": total, "run_s": time.perf_counter() - start,
            "peak_mib": peak_mib(), "base_mib": base}


def child(args):
    domains = model_domains(args.model)
    if args.child == "full":
        out = run_full(domains, args.strength)
    else:
        out = run_bounded(domains, args.strength, args.max_pool_size)
    print(json.dumps(out))


def in_child(args, part):
    cmd = [sys.executable, __file__, "--child", part, "--model", str(args.model),
           "--strength", str(args.strength), "--max-pool-size", str(args.max_pool_size)]
    proc = subprocess.run(cmd, cwd=ROOT, capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit(f"{part} run failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--model", type=Path, default=DEFAULT_MODEL)
    ap.add_argument("--strength", type=int, default=3)
    ap.add_argument("--max-pool-size", type=int, default=100_000)
    ap.add_argument("--child", choices=["full", "bounded"])
    args = ap.parse_args()
    if args.child:
        return child(args)
    domains = model_domains(args.model)
    print(f"model {args.model.name}: {len(domains)} parameters, strength {args.strength}")
    full = in_child(args, "full")
    print(f"full fill: {full['keys']} parameter tuples, {full['pool_size']} map bytes, "
          f"{full['fill_s']:.2f} s")
    print(f"full fill: peak memory {full['peak_mib']:.1f} MiB "
          f"({full['peak_mib'] - full['base_mib']:.1f} MiB above the loaded interpreter, "
          f"{(full['peak_mib'] - full['base_mib']) * 2**20 / full['keys']:.0f} B "
          f"per parameter tuple)")
    print(f"add_test_case on the full pool: {full['adds_per_s']:.1f} calls/s over 20 random "
          f"rows (first call {full['first_add_ms']:.1f} ms; "
          f"{full['keys_after_adds']} parameter tuples left)")
    print(f"get_best_pv on the full pool, one test completed parameter by parameter: "
          f"{full['best_pv_per_s']:.0f} calls/s")
    bounded = in_child(args, "bounded")
    ok = bounded["overshoot"] < bounded["largest_map"]
    print(f"bounded run (maxPoolSize {args.max_pool_size}): {bounded['fills']} fills, "
          f"{bounded['bytes_pooled']} map bytes in all, {bounded['run_s']:.2f} s, "
          f"peak memory {bounded['peak_mib']:.1f} MiB "
          f"({bounded['peak_mib'] - bounded['base_mib']:.1f} MiB above the loaded interpreter)")
    print(f"bounded run: largest overshoot {bounded['overshoot']} bytes, one map at most "
          f"{bounded['largest_map']} bytes: {'OK' if ok else 'EXCEEDED'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
