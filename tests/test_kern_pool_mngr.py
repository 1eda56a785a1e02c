"""Checks of the native VUDEV pool managers and of their native self-check.

`kern_pool_mngr` keeps one byte map per pooled parameter tuple behind a
handle; `kern_pool_mngr_naive` is an object with methods holding hash sets.
Both are held here against brute-force coverage counts over small SUTs.
"""
import contextlib
import ctypes
import io
import itertools
import json
import math
import os
import subprocess
import sys
from pathlib import Path

import pytest
from hypothesis import given, strategies as st

from orvane.alg.ca.vudev import kern_pool_mngr as kpm
from orvane.alg.ca.vudev import kern_pool_mngr_naive as kpmn

DONE_LINE = "c [KernPoolManager] No more unseen tuples"
DOMAINS = [2, 3, 4, 2]  # parameter order by size: 2, 1, 0, 3

SELF_CHECK_LIB = Path(__file__).with_name("test_vudev_kern_pool_mngr.so")
SELF_CHECK_TESTS = (
    [f"Test unpack (t={t})" for t in range(2, 6)]
    + [f"Test pack-unpack (t={t})" for t in range(2, 6)]
    + [f"Test checkCoverage when {which} tuples have been covered (t={t})"
       for t in (2, 3) for which in ("no", "some")]
)


# ---- helpers ---------------------------------------------------------------

def fresh_python(code):
    """Runs code in a new interpreter from the checkout's root."""
    root = Path(__file__).resolve().parent.parent
    return subprocess.run([sys.executable, "-c", code], cwd=root, capture_output=True,
                          text=True, timeout=120)


def covers(row, params, vals):
    return all(row[p] == v for p, v in zip(params, vals))


def uncovered(rows, params, vals):
    return not any(covers(r, params, vals) for r in rows)


def brute_best_pv(rows, strength, partial, params, vals):
    """Open tuples that each candidate pair completes with the set values."""
    set_params = [p for p, v in enumerate(partial) if v != -1]
    out = []
    for p, cands in zip(params, vals):
        counts = []
        for v in cands:
            n = 0
            for sub in itertools.combinations(set_params, strength - 1):
                key = sorted(sub + (p,))
                tupl = [v if q == p else partial[q] for q in key]
                n += uncovered(rows, key, tupl)
            counts.append(n)
        out.append(counts)
    return out


def best_ties(params, vals, counts):
    """The candidate pairs at the best positive count, row by row, and that count."""
    best = max((c for row in counts for c in row), default=0)
    if best <= 0:
        return [], 0
    return [(p, v) for p, cands, row in zip(params, vals, counts)
            for v, c in zip(cands, row) if c == best], best


def all_tuples(domains, strength):
    for key in itertools.combinations(range(len(domains)), strength):
        for vals in itertools.product(*(range(domains[p]) for p in key)):
            yield key, vals


def largest_map(domains, strength):
    return math.prod(sorted(domains, reverse=True)[:strength])


def filled(domains=DOMAINS, strength=2, max_pool=-1):
    h = kpm.newKernPoolManager(domains, strength, max_pool)
    kpm.fill_pool(h)
    return h


def greedy_row(h, domains, seed):
    """Completes a row from a seed, one parameter at a time by best count."""
    row = [-1] * len(domains)
    for p, v in seed:
        row[p] = v
    for p in range(len(domains)):
        if row[p] == -1:
            counts = kpm.get_best_pv(h, row, [p], [list(range(domains[p]))])[0]
            row[p] = counts.index(max(counts))
    return row


# ---- native self-check library --------------------------------------------

def report_problems(text):
    """Tests of the self-check report that failed or never reported."""
    status = {}
    for line in text.splitlines():
        for mark in ("  [OK] ", "  [FAILED] "):
            if line.startswith(mark):
                status[line[len(mark):]] = mark.strip()
    problems = [f"{name}: {status.get(name, 'not reported')}"
                for name in SELF_CHECK_TESTS if status.get(name) != "[OK]"]
    if "[FAILED]" in text:
        problems.append("a test reported [FAILED]")
    if "[Suite] ParamTuplPool Tests" not in text:
        problems.append("suite start not reported")
    return problems


def test_report_problems_catches_failed_and_missing_tests():
    names = iter(SELF_CHECK_TESTS)
    failed = next(names)
    lines = ["", "[Suite] ParamTuplPool Tests",
             "    Unhandled exception: x.cpp:1 `indx == newIndx` [AssertionError]",
             f"  [FAILED] {failed}"]
    lines += [f"  [OK] {name}" for name in list(names)[:-1]]  # last one missing
    problems = report_problems("\n".join(lines))
    assert any(failed in p for p in problems)
    assert any(SELF_CHECK_TESTS[-1] in p and "not reported" in p for p in problems)
    full = ["", "[Suite] ParamTuplPool Tests"] + [f"  [OK] {n}" for n in SELF_CHECK_TESTS]
    assert report_problems("\n".join(full)) == []


@pytest.mark.parametrize("loader", ["ctypes", "import"])
def test_native_self_check_runs_on_load_and_passes(loader):
    assert SELF_CHECK_LIB.exists(), "native self-check library not built"
    code = {"ctypes": f"import ctypes; ctypes.CDLL({str(SELF_CHECK_LIB)!r})",
            "import": "import tests.test_vudev_kern_pool_mngr"}[loader]
    proc = fresh_python(code)
    assert report_problems(proc.stdout) == [], proc.stdout
    if loader == "ctypes":
        assert proc.returncode == 0, proc.stderr
    else:  # the library has no module entry of its own
        assert proc.returncode != 0 and "ImportError" in proc.stderr


# ---- kern_pool_mngr: filling -----------------------------------------------

def test_fill_pools_whole_space_once_and_prints_completion_once(capfd):
    h = kpm.newKernPoolManager(DOMAINS, 2)
    assert kpm.more_tuples_to_cover(h) and kpm.pool_stats(h)[:3] == (0, 0, False)
    with contextlib.redirect_stdout(io.StringIO()) as py_out:  # not written through sys.stdout
        kpm.fill_pool(h)
        kpm.fill_pool(h)
    assert py_out.getvalue() == ""
    assert capfd.readouterr().out.splitlines() == [DONE_LINE]
    assert kpm.pool_stats(h)[:3] == (44, 6, True)
    # Keys come in enumeration order over parameters 2, 1, 0, 3.
    assert kpm.next_param_tupl(h) == [1, 2]
    assert kpm.greatest_domain_param_tupl(h) == [1, 2]


def test_bounded_fill_stops_and_resumes_where_it_stopped(capfd):
    h = filled(max_pool=10)
    assert kpm.pool_stats(h)[:4] == (12, 1, False, [2, 0])
    kpm.fill_pool(h)  # pool at its bound: nothing happens
    assert kpm.pool_stats(h)[:4] == (12, 1, False, [2, 0])
    for v in range(3):  # forbid every tuple of [1, 2]: the key leaves the pool
        kpm.add_forbidden_tuples_from_core(h, [1], [v])
    assert kpm.pool_stats(h)[:2] == (0, 0) and kpm.numForbidden(h) == 12
    kpm.fill_pool(h)  # [2, 0] (8 bytes), then [1, 0] (6): 14 >= 10
    assert kpm.pool_stats(h)[:4] == (14, 2, False, [2, 3])
    assert capfd.readouterr().out == ""


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


def heap_in_use():
    """Bytes the C allocator has handed out and not taken back."""
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = _MallInfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


# Maps inside the pool objects (binary parameters, strength 3 and 4) and on
# the heap (five values, strength 3), thousands of keys so that blocks and
# slot arrays count as they do in large pools.
@pytest.mark.parametrize("domains, strength", [([2] * 40, 3), ([2] * 22, 4), ([5] * 14, 3)])
def test_pool_bytes_are_what_the_pool_takes_from_the_heap(domains, strength):
    """The bound in bytes holds only if the pool counts what it really takes."""
    if "asan" in os.environ.get("LD_PRELOAD", "") or not hasattr(ctypes.CDLL(None), "mallinfo2"):
        pytest.skip("needs the C library's own allocator and its mallinfo2")
    before = heap_in_use()
    h = kpm.newKernPoolManager(domains, strength)
    kpm.fill_pool(h)
    taken = heap_in_use() - before
    assert 0.9 * taken <= kpm.pool_stats(h)[4] <= 1.1 * taken


# ---- kern_pool_mngr: the bound in bytes -------------------------------------

# Every parameter takes the same number of values, so every key takes the
# same bytes. Binary maps lie inside the pool objects, three-valued ones (27
# bytes) on the heap. 364 and 286 keys pass the slot array's growth (at 33,
# 65, 129 and 257 keys) and the second block of keys (at 257).
UNIFORM = [([2] * 14, 3), ([3] * 13, 3)]


def bytes_by_keys(domains, strength):
    """The pool's bytes once it holds the first k keys of the walk, for k = 1,
    2, ... all: a bound in tuples of k maps stops the fill right there."""
    per_key = domains[0] ** strength
    sizes = []
    for k in range(1, math.comb(len(domains), strength) + 1):
        h = kpm.newKernPoolManager(domains, strength, per_key * k)
        kpm.fill_pool(h)
        _, keys, _, _, pool_bytes = kpm.pool_stats(h)
        assert keys == k
        sizes.append(pool_bytes)
    assert sizes == sorted(set(sizes))
    return sizes


@pytest.mark.parametrize("domains, strength", UNIFORM)
def test_a_byte_bound_pools_every_key_that_fits_and_no_more(domains, strength):
    """A fill stops before the key that would take the pool above its bound,
    also where that key makes the slot array or the key blocks grow; a bound
    below one key still pools one."""
    sizes = bytes_by_keys(domains, strength)
    for bound in sorted({size + d for size in sizes for d in (-1, 0)}):
        h = kpm.newKernPoolManager(domains, strength, -1, bound)
        kpm.fill_pool(h)
        _, keys, _, _, pool_bytes = kpm.pool_stats(h)
        fit = max(1, sum(size <= bound for size in sizes))
        assert (keys, pool_bytes) == (fit, sizes[fit - 1]), bound


@pytest.mark.parametrize("domains, strength", UNIFORM)
def test_keys_that_leave_the_pool_give_back_their_bytes(domains, strength):
    """Keys emptied by tests or by forbidden tuples leave the pool with all
    they took, so the next fill under the same bound takes as many keys as
    before. Twenty keys stay below the slot array's first growth: the pool's
    bytes then follow its number of keys alone."""
    sizes = bytes_by_keys(domains, strength)
    h = kpm.newKernPoolManager(domains, strength, -1, sizes[19])
    kpm.fill_pool(h)
    rounds = 0
    while not kpm.pool_stats(h)[2]:
        rounds += 1
        assert kpm.pool_stats(h)[1::3] == (20, sizes[19])
        for _ in range(3):  # tests that set the first key's values alone
            key = kpm.next_param_tupl(h)
            for vals in itertools.product(*(range(domains[p]) for p in key)):
                row = [-1] * len(domains)
                for p, v in zip(key, vals):
                    row[p] = v
                kpm.add_test_case(h, row)
        for _ in range(2):  # every tuple of a key forbidden
            key = kpm.greatest_domain_param_tupl(h)
            for vals in itertools.product(*(range(domains[p]) for p in key)):
                kpm.add_forbidden_tuples_from_core(h, key, list(vals))
        assert kpm.pool_stats(h)[1::3] == (15, sizes[14])
        kpm.fill_pool(h)
    assert rounds >= 10


def test_fill_skips_covered_tuples_and_ignores_rows_with_unset_values():
    h = kpm.newKernPoolManager([2, 2], 2)
    for row in ([0, 0], [0, 1], [1, 0], [1, -1]):
        kpm.add_test_case(h, row)
    kpm.fill_pool(h)
    assert kpm.first_valid_tuple(h, [0, 1]) == [1, 1]
    kpm.add_test_case(h, [1, 1])
    assert kpm.pool_stats(h)[:3] == (0, 0, True)
    assert not kpm.more_tuples_to_cover(h)


OUT_OF_MEMORY_RUN = """
import json, re, resource
from orvane.alg.ca.vudev import kern_pool_mngr as kpm, kern_pool_mngr_naive as kpmn
for make in (lambda: kpm.newKernPoolManager([2], 2), lambda: kpmn.newKernPoolManagerNaive([2], 2)):
    try:  # the first native error sets up the runtime's per-thread state
        make()
    except Exception:
        pass

def under_limit(fill, mib):
    vm = int(re.search(r"VmSize:\\s+(\\d+)", open("/proc/self/status").read()).group(1))
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (vm * 1024 + mib * 2 ** 20, hard))
    try:
        fill()
        return None
    except Exception as e:
        return type(e).__name__
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))

h = kpm.newKernPoolManager([2 ** 12] * 4, 2)  # six keys of 16 MiB each
m = kpmn.newKernPoolManagerNaive([10] * 40, 3)  # ten million tuples as set entries
out = {"errors": [under_limit(lambda: kpm.fill_pool(h), 40), under_limit(m.fill_pool, 200)],
       "kpm": kpm.pool_stats(h), "naive": [m.more_tuples_to_cover(), m.add_test_case([0] * 40)]}
kpm.fill_pool(h)
out["kpm_after"] = kpm.pool_stats(h)
print(json.dumps(out))
"""


def test_fill_cut_short_by_memory_is_neither_complete_nor_partial():
    """A failed allocation raises the module error; the byte-map manager keeps
    what it pooled and resumes at the failed tuple, the naive one drops its
    partial pool instead of calling it complete."""
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the sanitizer's allocator reserves address space of its own")
    proc = fresh_python(OUT_OF_MEMORY_RUN)
    assert proc.returncode == 0, proc.stderr
    out = json.loads(proc.stdout.splitlines()[-1])
    assert out["errors"] == ["KernMemoryError", "KernMemoryError"]
    order = [[0, 1], [0, 2], [1, 2], [0, 3], [1, 3], [2, 3]]
    size, keys, complete, last = out["kpm"][:4]
    assert 0 < keys < 6 and size == keys * 2 ** 24 and not complete
    assert last == order[keys]
    assert out["kpm_after"][:3] == [6 * 2 ** 24, 6, True]
    assert out["naive"] == [True, 0]


# ---- kern_pool_mngr: tests, placement, seeds ---------------------------------

def test_add_test_case_counts_new_coverage_and_drops_exhausted_keys():
    h = filled()
    assert kpm.add_test_case(h, [1, 2, 3, 1]) == 6
    assert kpm.add_test_case(h, [1, 2, 3, 1]) == 0
    assert kpm.add_test_case(filled(), [-1, 2, 3, 1]) == 3  # pairs without parameter 0
    h = filled([2, 2], 2)
    counts = [kpm.add_test_case(h, [a, b]) for a in (0, 1) for b in (0, 1)]
    assert counts == [1, 1, 1, 1] and kpm.pool_stats(h)[:2] == (0, 0)
    assert kpm.testSuite(h) == [[0, 0], [0, 1], [1, 0], [1, 1]]
    assert kpm.testSuiteSize(h) == 4


def test_fix_tupl_fills_unset_values_and_marks_only_an_ascending_tuple():
    h = filled()
    kpm.add_test_case(h, [-1, -1, -1, -1])
    kpm.fix_tupl(h, [(2, 1), (0, 0)], 0)  # descending: suite only
    assert kpm.testSuite(h) == [[0, -1, 1, -1]]
    assert kpm.first_valid_tuple(h, [0, 2]) == [0, 0]
    kpm.fix_tupl(h, [(0, 1), (2, 0)], 0)  # values already set stay
    assert kpm.testSuite(h) == [[0, -1, 1, -1]]
    kpm.fix_tupl(h, [(0, 0), (2, 0)], 0)
    assert kpm.first_valid_tuple(h, [0, 2]) == [0, 1]


def test_pict_heuristic_marks_seeds_the_suite_already_covers():
    h = filled([2, 2], 2)
    assert kpm.pict_heuristic(h) == [(0, 0), (1, 0)]
    kpm.add_test_case(h, [-1, -1])
    kpm.fix_tupl(h, [(1, 0), (0, 0)], 0)  # suite covers (0,0),(1,0); pool does not know
    assert kpm.pict_heuristic(h) == []  # marked instead of returned
    assert kpm.pict_heuristic(h) == [(0, 0), (1, 1)]
    assert kpm.greatest_domain_param_tupl(h) == [0, 1]


def test_exhausted_key_stays_until_a_row_meets_it():
    h = filled([2], 1)
    kpm.add_test_case(h, [-1])
    kpm.fix_tupl(h, [(0, 0)], 0)
    kpm.add_forbidden_tuples_from_core(h, [0], [1])
    assert kpm.pool_stats(h)[:2] == (0, 0)  # the core emptied the key
    h = filled([2], 1)
    kpm.add_test_case(h, [-1])
    kpm.add_test_case(h, [-1])
    kpm.fix_tupl(h, [(0, 0)], 0)
    kpm.fix_tupl(h, [(0, 1)], 1)
    assert kpm.greatest_domain_param_tupl(h) == [] and kpm.next_param_tupl(h) == [0]
    assert kpm.first_valid_tuple(h, [0]) == [] and kpm.more_tuples_to_cover(h)
    kpm.add_test_case(h, [0])
    assert not kpm.more_tuples_to_cover(h)


def test_iter_candidate_tests_skips_conflicts_and_sees_live_rows():
    h = kpm.newKernPoolManager([2, 3, 2], 2)
    kpm.add_test_case(h, [0, -1, 1])
    kpm.add_test_case(h, [1, -1, 1])
    assert list(kpm.iter_candidate_tests(h, [(0, 0), (1, 2)])) == [(0, [0, -1, 1], False)]
    assert list(kpm.iter_candidate_tests(h, [(0, 0), (2, 1)])) == [(0, [0, -1, 1], True)]
    it = kpm.iter_candidate_tests(h, [(2, 1)])
    assert next(it) == (0, [0, -1, 1], True)
    kpm.fix_tupl(h, [(1, 2)], 1)  # read as it is when the walk reaches it
    kpm.add_test_case(h, [0, 0, 1])  # added after the first step: not visited
    del h  # the walk keeps the suite alive
    assert list(it) == [(1, [1, 2, 1], True)]
    assert list(it) == []


# ---- kern_pool_mngr: best values and forbidden cores ------------------------

# A key lookup is counted as 32 keys scanned: with more than 32 times as
# many keys as lookups the counts come from subsets of the set values.
@pytest.mark.parametrize("domains, strength, rows, partial, params, vals, expected", [
    # 66 keys > 32 * nCr(1, 1) * 1 candidate: subsets of the set values
    ([2] * 12, 2, [[1, 0] + [0] * 10], [1] + [-1] * 11, [1], [[0, 1]], [[0, 1]]),
    # 220 keys > 32 * nCr(2, 2) * 1: the candidate goes between the set values
    ([2] * 12, 3, [[1, 1, 0] + [0] * 9], [1, -1, 0] + [-1] * 9, [1], [[0, 1]], [[1, 0]]),
    # six keys <= 32 * nCr(2, 1) * 2 candidates: scan of the pooled keys
    (DOMAINS, 2, [], [1, -1, 3, -1], [1, 3], [[0, 1, 2], [0, 1]], [[2, 2, 2], [2, 2]]),
    ([2, 2, 2], 2, [[0, 0, 0], [0, 1, 0], [1, 0, 0], [1, 1, 0], [0, 0, 1], [1, 0, 1]],
     [-1, 1, -1], [0, 2], [[0, 1], [0, 1]], [[0, 0], [0, 1]]),
    # strength 1, both ways: 33 keys > 32 * one candidate, two keys <= two
    ([2] * 33, 1, [[0] + [-1] * 32], [-1] * 33, [0], [[0, 1]], [[0, 1]]),
    ([2, 3], 1, [[0, -1]], [-1, -1], [0, 1], [[0, 1], [2, 0]], [[0, 1], [1, 1]]),
    # fewer than strength - 1 set values: nothing can be completed
    (DOMAINS, 3, [], [1, -1, -1, -1], [1, 2], [[0], [0]], [[0], [0]]),
])
def test_get_best_pv_counts_completed_open_tuples(domains, strength, rows, partial,
                                                   params, vals, expected):
    h = filled(domains, strength)
    for row in rows:
        kpm.add_test_case(h, row)
    assert kpm.get_best_pv(h, partial, params, vals) == expected
    assert brute_best_pv(rows, strength, partial, params, vals) == expected
    assert kpm.get_best_pv_ties(h, partial, params, vals) == \
        (expected, *best_ties(params, vals, expected))


def test_get_best_pv_without_candidates_returns_at_once():
    """With no candidates the cost estimate is 0, which would pick the walk
    over every (t-1)-subset of the set values: here C(19999, 4) of them."""
    code = ("from orvane.alg.ca.vudev import kern_pool_mngr as kpm\n"
            "h = kpm.newKernPoolManager([2] * 20000, 5, 1)\n"
            "kpm.fill_pool(h)\n"
            "print(kpm.get_best_pv(h, [0] * 19999 + [-1], [], []))\n")
    proc = fresh_python(code)
    assert proc.stdout.splitlines() == ["[]"], proc.stderr


def test_forbidden_cores_mark_every_tuple_holding_the_core():
    h = filled()
    kpm.add_forbidden_tuples_from_core(h, [0, 1, 2], [0, 0, 0])  # longer than t
    assert kpm.numForbidden(h) == 0
    kpm.add_forbidden_tuples_from_core(h, [1], [2])  # keys [1,2], [0,1], [1,3]
    assert kpm.numForbidden(h) == 4 + 2 + 2
    kpm.add_forbidden_tuples_from_core(h, [0, 3], [1, 1])  # one tuple of a key
    kpm.add_forbidden_tuples_from_core(h, [0, 3], [1, 1])
    assert kpm.numForbidden(h) == 9
    for a, b in [(0, 0), (0, 1), (1, 0)]:
        kpm.add_forbidden_tuples_from_core(h, [0, 3], [a, b])
    assert kpm.pool_stats(h)[:2] == (40, 5)  # [0, 3] emptied and deleted
    kpm.add_forbidden_tuples_from_core(h, [], [])  # empty core: everything
    assert kpm.pool_stats(h)[:2] == (0, 0) and kpm.numForbidden(h) == 44


@given(st.lists(st.lists(st.integers(0, 1), min_size=14, max_size=14), min_size=1,
                max_size=6))
def test_many_keys_stay_findable_through_deletions(rows):
    """91 keys outgrow the table's first room; tests then delete many of them."""
    domains = [2] * 14
    h = filled(domains, 2)
    for row in rows:
        kpm.add_test_case(h, row)
    pooled = 0
    for key in itertools.combinations(range(14), 2):
        open_vals = [list(v) for v in itertools.product((0, 1), repeat=2)
                     if uncovered(rows, key, v)]
        if open_vals:
            pooled += 1
            assert kpm.first_valid_tuple(h, list(key)) == open_vals[0]
        else:
            with pytest.raises(kpm.KernError, match="key not found"):
                kpm.first_valid_tuple(h, list(key))
    assert kpm.pool_stats(h)[:2] == (4 * pooled, pooled)


# ---- kern_pool_mngr: a whole greedy run -------------------------------------

# The bounds in bytes hold one block of keys (3 to 7 KiB at strengths 1 to
# 3) and a few pools beside it.
sut_cases = st.integers(2, 5).flatmap(lambda n: st.tuples(
    st.lists(st.integers(1, 4), min_size=n, max_size=n),
    st.integers(1, min(3, n)),
    st.sampled_from([-1, 1, 5, 20]),
    st.sampled_from([-1, 1, 3550, 5600, 7650])))


@given(sut_cases)
def test_greedy_run_covers_every_tuple_and_keeps_the_pool_bounds(case):
    domains, strength, max_pool, max_bytes = case
    n = len(domains)
    h = kpm.newKernPoolManager(domains, strength, max_pool, max_bytes)
    bound = max_pool - 1 + largest_map(domains, strength)
    for _ in range(10_000):
        if not kpm.more_tuples_to_cover(h):
            break
        kpm.fill_pool(h)
        size, keys, complete, _, pool_bytes = kpm.pool_stats(h)
        assert max_pool == -1 or size <= bound
        assert max_bytes == -1 or keys <= 1 or pool_bytes <= max_bytes
        seed = kpm.pict_heuristic(h)
        if complete:  # every key with an open tuple is pooled: compare counts
            partial = [dict(seed).get(p, -1) for p in range(n)]
            params = [p for p in range(n) if partial[p] == -1]
            vals = [list(range(domains[p])) for p in params]
            counts = brute_best_pv(kpm.testSuite(h), strength, partial, params, vals)
            assert kpm.get_best_pv(h, partial, params, vals) == counts
            assert kpm.get_best_pv_ties(h, partial, params, vals) == \
                (counts, *best_ties(params, vals, counts))
        added = kpm.add_test_case(h, greedy_row(h, domains, seed))
        assert added >= (1 if seed else 0)
    assert not kpm.more_tuples_to_cover(h)
    rows = kpm.testSuite(h)
    assert all(not uncovered(rows, k, v) for k, v in all_tuples(domains, strength))


# ---- kern_pool_mngr_naive ---------------------------------------------------

def naive_filled(domains=DOMAINS, strength=2):
    m = kpmn.newKernPoolManagerNaive(domains, strength)
    m.fill_pool()
    return m


def test_naive_fill_and_add_test_case(capfd):
    m = kpmn.newKernPoolManagerNaive(DOMAINS, 2)
    assert m.more_tuples_to_cover()
    with contextlib.redirect_stdout(io.StringIO()) as py_out:
        m.fill_pool()
        m.fill_pool()
    assert py_out.getvalue() == ""
    assert capfd.readouterr().out.splitlines() == [DONE_LINE]
    assert m.add_test_case([1, 2, 3, 1]) == 6
    assert m.add_test_case([1, 2, 3, 1]) == 0
    assert naive_filled().add_test_case([-1, 2, 3, 1]) == 3
    m = naive_filled([2, 2], 2)
    assert [m.add_test_case([a, b]) for a in (0, 1) for b in (0, 1)] == [1] * 4
    assert not m.more_tuples_to_cover()
    assert m.testSuite() == [[0, 0], [0, 1], [1, 0], [1, 1]] and m.testSuiteSize() == 4


def test_naive_get_best_pv_counts_tuples_missing_one_pair():
    m = naive_filled()
    assert m.get_best_pv([(0, 1), (2, 3)], []) == []
    got = m.get_best_pv([(0, 1), (2, 3)], [(2, 3)])
    assert sorted(got) == [((p, v), 1) for p, v in
                           [(0, 0), (1, 0), (1, 1), (1, 2), (3, 0), (3, 1)]]


def test_naive_queries_of_keys_and_tuples():
    m = naive_filled()
    assert m.greatest_domain_param_tupl([0]) == []
    assert m.greatest_domain_param_tupl([1, 2]) == [1, 2]
    assert m.greatest_domain_param_tupl() == [1, 2]
    assert m.greatest_domain_param_tupl([3, 0, 1]) == [1, 3]  # {0,3}: 4, {1,3}: 6, {0,1}: 6
    tupl = m.first_valid_tuple([3, 0], [(0, 0)])
    assert sorted(tupl) in ([(0, 1), (3, 0)], [(0, 1), (3, 1)])
    assert m.first_valid_tuple((0, 3), [(0, 0), (0, 1)]) == []
    with pytest.raises(kpmn.KernError, match="key not found"):
        m.first_valid_tuple([0, 1, 2], [])


def test_naive_forbidden_cores():
    m = naive_filled()
    m.add_forbidden_tuples_from_core([1], [2])
    assert m.numForbidden() == 8
    m.add_forbidden_tuples_from_core([0, 3], [1, 1])
    m.add_forbidden_tuples_from_core([0, 3], [1, 1])
    m.add_forbidden_tuples_from_core([0, 1, 3], [0, 0, 0])
    assert m.numForbidden() == 9
    m.add_forbidden_tuples_from_core([], [])
    assert m.numForbidden() == 44 and not m.more_tuples_to_cover()


@given(st.lists(st.lists(st.integers(-1, 2), min_size=4, max_size=4), max_size=12))
def test_naive_and_byte_map_managers_agree_on_new_coverage(rows):
    rows = [[min(v, d - 1) for v, d in zip(r, [2, 3, 3, 2])] for r in rows]
    h, m = filled([2, 3, 3, 2], 3), naive_filled([2, 3, 3, 2], 3)
    for row in rows:
        assert kpm.add_test_case(h, row) == m.add_test_case(row)
    assert kpm.more_tuples_to_cover(h) == m.more_tuples_to_cover()


# ---- bad arguments -----------------------------------------------------------

@pytest.fixture
def mngr():
    h = filled()
    kpm.add_test_case(h, [0, 0, 0, 0])
    return h


BAD_KPM_CALLS = [
    ("domain size 0", lambda h: kpm.newKernPoolManager([2, 0, 2], 2)),
    ("strength above n", lambda h: kpm.newKernPoolManager([2, 3], 3)),
    ("strength 0", lambda h: kpm.newKernPoolManager([2, 3], 0)),
    ("pool size 0", lambda h: kpm.newKernPoolManager([2, 3], 1, 0)),
    ("pool size -2", lambda h: kpm.newKernPoolManager([2, 3], 1, -2)),
    ("pool bytes 0", lambda h: kpm.newKernPoolManager([2, 3], 1, maxPoolBytes=0)),
    ("pool bytes -2", lambda h: kpm.newKernPoolManager([2, 3], 1, -1, -2)),
    ("map beyond 64 bits", lambda h: kpm.newKernPoolManager([2 ** 40] * 3, 3)),
    ("short row", lambda h: kpm.add_test_case(h, [0, 0, 0])),
    ("value above domain", lambda h: kpm.add_test_case(h, [0, 3, 0, 0])),
    ("value below -1", lambda h: kpm.add_test_case(h, [0, -2, 0, 0])),
    ("test index", lambda h: kpm.fix_tupl(h, [(0, 0)], 1)),
    ("negative test index", lambda h: kpm.fix_tupl(h, [(0, 0)], -1)),
    ("fix parameter", lambda h: kpm.fix_tupl(h, [(4, 0)], 0)),
    ("fix value", lambda h: kpm.fix_tupl(h, [(0, 2)], 0)),
    ("best-pv value", lambda h: kpm.get_best_pv(h, [0, -1, -1, -1], [1], [[3]])),
    ("best-pv set candidate", lambda h: kpm.get_best_pv(h, [0, -1, -1, -1], [0], [[1]])),
    ("best-pv repeated candidate",
     lambda h: kpm.get_best_pv(h, [0, -1, -1, -1], [1, 1], [[0], [1]])),
    ("best-pv parameter", lambda h: kpm.get_best_pv(h, [0, -1, -1, -1], [7], [[0]])),
    ("best-pv parameter, no values", lambda h: kpm.get_best_pv(h, [0, -1, -1, -1], [7], [[]])),
    ("best-pv shape", lambda h: kpm.get_best_pv(h, [0, -1, -1, -1], [1, 2], [[0]])),
    ("best-pv row", lambda h: kpm.get_best_pv(h, [0, -1], [1], [[0]])),
    ("best-pv ties value", lambda h: kpm.get_best_pv_ties(h, [0, -1, -1, -1], [1], [[3]])),
    ("best-pv ties shape", lambda h: kpm.get_best_pv_ties(h, [0, -1, -1, -1], [1, 2], [[0]])),
    ("unpooled key", lambda h: kpm.first_valid_tuple(h, [0, 9])),
    ("core lengths", lambda h: kpm.add_forbidden_tuples_from_core(h, [0, 1], [0])),
    ("core parameter", lambda h: kpm.add_forbidden_tuples_from_core(h, [5], [0])),
    ("core value", lambda h: kpm.add_forbidden_tuples_from_core(h, [1], [3])),
    ("core repeats", lambda h: kpm.add_forbidden_tuples_from_core(h, [1, 1], [0, 1])),
    ("candidate pair", lambda h: kpm.iter_candidate_tests(h, [(9, 0)])),
    ("None handle", lambda h: kpm.testSuite(None)),
    ("foreign handle", lambda h: kpm.fill_pool(foreign_handle())),
]


def foreign_handle():
    """An unnamed capsule, as another module's handle would be to this one."""
    new = ctypes.pythonapi.PyCapsule_New
    new.restype = ctypes.py_object
    new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    return new(1, None, None)


@pytest.mark.parametrize("what, call", BAD_KPM_CALLS, ids=[c[0] for c in BAD_KPM_CALLS])
def test_bad_arguments_raise_the_module_error_and_change_nothing(mngr, what, call):
    before = (kpm.pool_stats(mngr), kpm.testSuite(mngr), kpm.numForbidden(mngr))
    with pytest.raises(kpm.KernError, match="^Unexpected error encountered: "):
        call(mngr)
    assert (kpm.pool_stats(mngr), kpm.testSuite(mngr), kpm.numForbidden(mngr)) == before


BAD_NAIVE_CALLS = [
    ("pool size 0", lambda m: kpmn.newKernPoolManagerNaive([2, 3], 1, 0)),
    ("strength above n", lambda m: kpmn.newKernPoolManagerNaive([2, 3], 3)),
    ("domain size 0", lambda m: kpmn.newKernPoolManagerNaive([0, 3], 1)),
    ("row value", lambda m: m.add_test_case([0, 0, 4, 0])),
    ("row length", lambda m: m.add_test_case([0, 0, 0, 0, 0])),
    ("best-pv pair", lambda m: m.get_best_pv([(0, 0)], [(1, 3)])),
    ("best-pv parameter", lambda m: m.get_best_pv([(-1, 0)], [(1, 0)])),
    ("allowed parameter", lambda m: m.greatest_domain_param_tupl([0, 4])),
    ("unpooled key", lambda m: m.first_valid_tuple([0], [])),
    ("avoided pair", lambda m: m.first_valid_tuple([0, 1], [(0, 5)])),
    ("core lengths", lambda m: m.add_forbidden_tuples_from_core([0], [])),
    ("core value", lambda m: m.add_forbidden_tuples_from_core([3], [2])),
]


@pytest.mark.parametrize("what, call", BAD_NAIVE_CALLS, ids=[c[0] for c in BAD_NAIVE_CALLS])
def test_naive_bad_arguments_raise_the_module_error(what, call):
    m = naive_filled()
    with pytest.raises(kpmn.KernError, match="^Unexpected error encountered: "):
        call(m)
    assert m.numForbidden() == 0 and m.testSuiteSize() == 0 and m.more_tuples_to_cover()


def test_argument_protocol_of_both_modules():
    with pytest.raises(TypeError, match=r"^newKernPoolManager\(\) takes exactly 4 "
                                        r"arguments \(0 given\)$"):
        kpm.newKernPoolManager()
    with pytest.raises(TypeError, match="Cannot convert python object to KernPoolManager"):
        kpm.fill_pool(42)
    with pytest.raises(TypeError, match=r"Cannot convert python object to seq\[int\]"):
        kpm.newKernPoolManager(frozenset([2, 2]), 1)
    h = kpm.newKernPoolManager(strength=1, paramsDomains=(2, 2), maxPoolSize=3)
    assert kpm.more_tuples_to_cover(this=h)
    m = kpmn.newKernPoolManagerNaive([2, 2], 1)
    with pytest.raises(TypeError, match=r"^fill_pool\(\) takes exactly 0 arguments"):
        m.fill_pool(1)
    with pytest.raises(TypeError, match="unexpected keyword argument allowed"):
        m.greatest_domain_param_tupl(allowed=[0])
    with pytest.raises(TypeError):
        kpmn.KernPoolManagerNaive.fill_pool(object())
    assert type(m).__name__ == "KernPoolManagerNaive"
