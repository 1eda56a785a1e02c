"""Memory and speed of the native VUDEV pool manager on the gcc model.

Prints, for strength 3 (override with --strength):
  - a full unbounded fill: pooled parameter tuples, map bytes, time, and the
    process's peak memory;
  - add_test_case calls per second against that full pool, and get_best_pv
    calls per second while one test is completed parameter by parameter;
  - a run bounded by --max-pool-size whose pool is emptied after every fill
    (an empty forbidden core): the largest overshoot of the bound, which must
    stay below one parameter tuple's map, and the run's peak memory.
Then, for the three Python pool managers (`PoolManager`, `KernPoolManager`,
`KernPoolManagerNaive`):
  - the first fill_pool: time, pooled tuples and peak memory per pooled
    tuple (`PoolManager` bounded by --max-pool-size, its sets would not fit
    the whole space at strength 3; the native ones pool every tuple);
  - add_test_case calls per second on 20 random rows, and for the native
    ones the same calls made straight to the native module on a twin
    manager, with the ratio between the two; likewise get_best_pv ("exact")
    for a test seeded with one tuple (median of 51 calls each; for
    `KernPoolManager` also against the bare count matrix, `get_best_pv` of
    the native module, besides the call the wrapper makes);
  - a bounded run (--max-pool-size) whose pool is emptied after every fill
    by forbidding what it holds: the largest pool seen against the bound.
Then, for the two pool managers a VUDEV-its run builds (`PoolManager`, the
default, and `KernPoolManager`, --default-pool-bound tuples, no bound by
default) driven by the VUDEV-its driver's own test builder, side by side:
the first fill (time, pooled tuples, the process's peak resident memory
over the pooled tuples) and the median time per test over the first
--tests tests (fill_pool, building the test, add_test_case). With
--default-pool-only only this part runs; --root runs it against the
package of another checkout, for figures before and after a change.

Each part runs in a fresh process so its peak memory is its own.

    python benchmarks/bench_pool_mngr.py [--model gcc] [--strength 3] [--skip-naive]
--model takes a name of benchmarks/models/ or an ACTS file.
    python benchmarks/bench_pool_mngr.py --default-pool-only [--root CHECKOUT] [--tests 20]
"""
import argparse
import json
import math
import random
import resource
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
if "--root" in sys.argv:
    ROOT = Path(sys.argv[sys.argv.index("--root") + 1]).resolve()
sys.path.insert(0, str(ROOT))

from bench_models import model_file  # noqa: E402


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
    pool_size, keys = kpm.pool_stats(h)[:2]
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


def timed(call, *args):
    start = time.perf_counter()
    call(*args)
    return time.perf_counter() - start


def quiet_call(call, *args):
    import contextlib
    import io
    with contextlib.redirect_stdout(io.StringIO()):
        return call(*args)


def random_rows(domains, n=20):
    rng = random.Random(1)
    return [[rng.randrange(d) for d in domains] for _ in range(n)]


def py_manager(name, sut, strength, max_pool):
    from orvane.alg.ca.vudev import pool_manager as pm
    cls = getattr(pm, name)
    return cls(sut, strength, 1, max_pool_size=max_pool if name == "PoolManager" else None,
               verbose=False)


def native_twin(mngr):
    """Direct native calls on a second manager in the same state."""
    from orvane.alg.ca.vudev import kern_pool_mngr as kpm
    from orvane.alg.ca.vudev.pool_manager import KernPoolManager
    state = mngr._state
    if isinstance(mngr, KernPoolManager):
        return (lambda row: kpm.add_test_case(state, row),
                lambda row, params, vals, pvs, new: kpm.get_best_pv_ties(state, row, params,
                                                                         vals),
                lambda row, params, vals, pvs, new: kpm.get_best_pv(state, row, params, vals))
    return (state.add_test_case, lambda row, params, vals, pvs, new: state.get_best_pv(pvs, new))


def run_py_manager(name, model, strength, max_pool):
    from orvane.sut import ActsParser
    from orvane.alg.ca.vudev.test_case import TestCase
    sut = ActsParser().parse_file(str(model))
    domains = sut.params_domains
    base = peak_mib()
    mngr = py_manager(name, sut, strength, max_pool)
    fill_s = timed(quiet_call, mngr.fill_pool)
    pooled = mngr.pool_size if name == "PoolManager" else sut.total_num_tupls(strength)
    out = {"fill_s": fill_s, "pooled": pooled, "peak_mib": peak_mib(), "base_mib": base}
    rows = random_rows(domains)
    cases = []
    for row in rows:
        tc = TestCase(sut)
        tc.fix_tuple(enumerate(row))
        cases.append(tc)
    twin = None
    if name != "PoolManager":
        twin_mngr = py_manager(name, sut, strength, max_pool)
        quiet_call(twin_mngr.fill_pool)
        twin = native_twin(twin_mngr)
    def seeded():
        seed = TestCase(sut)
        seed.fix_tuple([(p, 0) for p in range(strength)])
        return seed

    out["add_s"] = sum(timed(mngr.add_test_case, tc) for tc in cases)
    if twin:
        out["native_add_s"] = sum(timed(twin[0], row) for row in rows)
    out["best_s"] = statistics.median(
        timed(mngr.get_best_pv, seeded(), set()) for _ in range(51)
        if not setattr(mngr, "prev_test_case", set()))  # no cached counts
    if twin:
        seed = seeded()
        params = seed.get_unfixed_params()
        vals = [list(range(domains[p])) for p in params]
        row = [-1 if v is None else v for v in seed.test_case]
        args = (row, params, vals, seed.pv_list, seed.new_pvs)
        out["native_best_s"] = statistics.median(timed(twin[1], *args) for _ in range(51))
        if len(twin) > 2:
            out["matrix_best_s"] = statistics.median(timed(twin[2], *args) for _ in range(51))
    return out


def run_py_bounded(name, model, strength, max_pool):
    from orvane.sut import ActsParser
    from orvane.alg.ca.vudev import kern_pool_mngr as kpm
    sut = ActsParser().parse_file(str(model))
    mngr = py_manager(name, sut, strength, max_pool)
    if name == "KernPoolManager":
        mngr = type(mngr)(sut, strength, 1, max_pool_size=max_pool)
    largest, fills = 0, 0
    start = time.perf_counter()
    while fills < 30 and mngr.more_tuples_to_cover():
        quiet_call(mngr.fill_pool)
        fills += 1
        if name == "PoolManager":
            largest = max(largest, mngr.pool_size)
            mngr.add_forbidden_tuples([t for ts in mngr.param_tupls_dict.values() for t in ts])
        else:
            largest = max(largest, kpm.pool_stats(mngr._state)[0])
            kpm.add_forbidden_tuples_from_core(mngr._state, [], [])
    return {"largest": largest, "fills": fills, "run_s": time.perf_counter() - start,
            "done": not mngr.more_tuples_to_cover()}


def run_driven_pool(name, model, strength, bound, n_tests):
    """The first fill and the first tests of a VUDEV-its run over the pool
    manager `name` (`PoolManager` or `KernPoolManager`)."""
    from orvane.sut import ActsParser
    from orvane.alg.ca.vudev import PRBOTits, kern_pool_mngr as kpm
    from orvane.alg.ca.vudev import pool_manager as pm
    sut = ActsParser().parse_file(str(model))
    alg = PRBOTits(sut, strength, seed=1)
    mngr = alg.pool_mngr = getattr(pm, name)(sut, strength, 1, max_pool_size=bound,
                                             verbose=False)
    fill_s = timed(quiet_call, mngr.fill_pool)
    pooled = mngr.pool_size if name == "PoolManager" else kpm.pool_stats(mngr._state)[0]
    peak = peak_mib() * 2 ** 20
    times = []
    while len(times) < n_tests and mngr.more_tuples_to_cover():
        start = time.perf_counter()
        quiet_call(mngr.fill_pool)
        test = alg.bot_algorithm()
        if len(test) == 0:
            break
        mngr.add_test_case(test)
        times.append(time.perf_counter() - start)
    return {"fill_s": fill_s, "pooled": pooled, "peak": peak,
            "test_s": statistics.median(times), "tests": len(times),
            "run_peak": peak_mib() * 2 ** 20}


def report_driven_pools(args):
    bound = "no bound" if args.default_pool_bound is None else \
        f"max_pool_size {args.default_pool_bound}"
    for name in DRIVEN:
        r = in_child(args, f"driven-{name}")
        print(f"{name} ({bound}): first fill {r['fill_s']:.2f} s, {r['pooled']} tuples "
              f"pooled, process peak {r['peak'] / 2 ** 20:.0f} MiB = "
              f"{r['peak'] / max(r['pooled'], 1):.1f} B per pooled tuple")
        print(f"{name} ({bound}): median {r['test_s'] * 1000:.1f} ms per test over the first "
              f"{r['tests']} tests, process peak {r['run_peak'] / 2 ** 20:.0f} MiB", flush=True)


# The pool managers a VUDEV-its run can build, measured under its own driver.
DRIVEN = ("PoolManager", "KernPoolManager")


def child(args):
    if args.child.startswith("driven-"):
        name = args.child.split("-", 1)[1]
        print(json.dumps(run_driven_pool(name, args.model, args.strength,
                                         args.default_pool_bound, args.tests)))
        return
    if args.child.startswith("py-"):
        _, kind, name = args.child.split("-", 2)
        run = run_py_manager if kind == "run" else run_py_bounded
        print(json.dumps(run(name, args.model, args.strength, args.max_pool_size)))
        return
    domains = model_domains(args.model)
    if args.child == "full":
        out = run_full(domains, args.strength)
    else:
        out = run_bounded(domains, args.strength, args.max_pool_size)
    print(json.dumps(out))


def report_py_managers(args):
    names = ["PoolManager", "KernPoolManager"] + ([] if args.skip_naive else
                                                  ["KernPoolManagerNaive"])
    for name in names:
        r = in_child(args, f"py-run-{name}")
        mem = (r["peak_mib"] - r["base_mib"]) * 2 ** 20
        print(f"{name}: first fill {r['fill_s']:.2f} s, {r['pooled']} tuples pooled, "
              f"{mem / max(r['pooled'], 1):.1f} B per pooled tuple above the loaded interpreter")
        line = f"{name}: add_test_case {20 / r['add_s']:.1f} calls/s"
        if "native_add_s" in r:
            line += (f" (native alone {20 / r['native_add_s']:.1f} calls/s, "
                     f"ratio {r['add_s'] / r['native_add_s']:.2f})")
        print(line)
        line = f"{name}: get_best_pv exact after one seed tuple {r['best_s'] * 1000:.2f} ms"
        if "native_best_s" in r:
            line += (f" (native alone {r['native_best_s'] * 1000:.2f} ms, "
                     f"ratio {r['best_s'] / r['native_best_s']:.2f})")
        if "matrix_best_s" in r:
            line += (f"; bare count matrix {r['matrix_best_s'] * 1000:.2f} ms, "
                     f"ratio {r['best_s'] / r['matrix_best_s']:.2f}")
        print(line)
    ok = True
    for name in ["PoolManager", "KernPoolManager"]:
        b = in_child(args, f"py-bounded-{name}")
        unit = "tuples" if name == "PoolManager" else "map bytes"
        bound = args.max_pool_size if name == "PoolManager" else \
            args.max_pool_size + largest_map_bytes(args)
        ok = ok and b["largest"] <= bound
        print(f"{name} bounded (max_pool_size {args.max_pool_size}): {b['fills']} fills"
              f"{'' if b['done'] else ' (stopped early)'}, {b['run_s']:.2f} s, largest pool "
              f"{b['largest']} {unit}: {'OK' if b['largest'] <= bound else 'EXCEEDED'}")
    return ok


def largest_map_bytes(args):
    return math.prod(sorted(model_domains(args.model), reverse=True)[:args.strength])


def in_child(args, part):
    cmd = [sys.executable, __file__, "--child", part, "--model", str(args.model),
           "--strength", str(args.strength), "--max-pool-size", str(args.max_pool_size),
           "--root", str(ROOT), "--tests", str(args.tests)]
    if args.default_pool_bound is not None:
        cmd += ["--default-pool-bound", str(args.default_pool_bound)]
    proc = subprocess.run(cmd, cwd=ROOT, capture_output=True, text=True)
    if proc.returncode != 0:
        sys.exit(f"{part} run failed:\n{proc.stderr}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--model", default="gcc",
                    help="a model of benchmarks/models/ by name, or an ACTS file (default: gcc)")
    ap.add_argument("--strength", type=int, default=3)
    ap.add_argument("--max-pool-size", type=int, default=100_000)
    ap.add_argument("--child")
    ap.add_argument("--skip-naive", action="store_true",
                    help="leave out the hash-set manager, which pools the whole space")
    ap.add_argument("--root", type=Path, default=ROOT,
                    help="checkout whose package is measured (default: this one)")
    ap.add_argument("--tests", type=int, default=20)
    ap.add_argument("--default-pool-bound", type=int, default=None)
    ap.add_argument("--default-pool-only", action="store_true")
    args = ap.parse_args()
    args.model = model_file(args.model, "acts")
    if args.child:
        return child(args)
    if args.default_pool_only:
        print(f"model {args.model.name}: strength {args.strength}, package {ROOT}")
        return report_driven_pools(args)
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
    ok = report_py_managers(args) and ok
    report_driven_pools(args)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
