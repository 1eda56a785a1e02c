"""--max-mem-GB for every pool implementation of VUDEV-its: the pool bound it
gives, and short runs under a bound that holds the pool well below the
tuple space. The peak memory of whole runs is measured in
benchmarks/bench_mem_bound.py."""
import argparse
import contextlib
import io
import sys

import pytest

from orvane.alg.ca.vudev import PRBOTits, kern_pool_mngr as kpm
from orvane.alg.ca.vudev.pool_manager import KernPoolManager
from orvane.alg.ca.vudev_orig import PoolManager as OrigPoolManager, ZEZODuvaDore
from orvane.cli import vudev_its as cli_vudev_its
from orvane.cli.__main__ import get_parser
from orvane.sut import ActsParser, SystemUnderTest
from orvane.val import validate_test_suite

from test_vudev_its import DEMO


def orig_args(strength, maxsat_timeout):
    return argparse.Namespace(strength=strength, max_pool_size=None, max_mem_GB=1.0,
                              maxsat_timeout=maxsat_timeout, max_window_size=7500000,
                              impl="orig")


# Twelve parameters of three values at strength 3: a value tuple is a
# frozenset of three pairs (216 B) and three pairs (56 B each), and it sits
# in four sets (72 B each): 216 + 168 + 288 = 672 B. Under a room of 10^8 B
# the pool is sized for 40% of it, or with refinement for 40% of its half:
# 4 * 10^7 / 672 and 2 * 10^7 / 672 tuples. The window and its formulas
# have the other half, 5 * 10^7 B: a window of the whole space (220 * 27 =
# 5940 tuples at 800 B) and a largest formula of twice the bound at 32 B a
# literal leave (5 * 10^7 - 5940 * 800) / 64 = 707000 literals.
@pytest.mark.parametrize("maxsat_timeout, pool_size, window, line", [
    (None, 59523, 7500000, None),
    (5, 29761, 707000, "c [REFINE] The window holds at most 707000 literals, to fit in 48 MiB"),
])
def test_the_earlier_variants_pool_size_follows_its_formula(monkeypatch, maxsat_timeout,
                                                            pool_size, window, line):
    if sys.getsizeof(frozenset({1, 2, 3})) != 216:
        pytest.skip("the figures are those of a 64-bit CPython 3.11")
    monkeypatch.setattr(cli_vudev_its, "_pool_budget", lambda args: 10 ** 8)
    sut = SystemUnderTest([3] * 12)
    args = orig_args(3, maxsat_timeout)
    assert cli_vudev_its._pool_size(args, sut) == pool_size
    assert cli_vudev_its._orig_window(args, sut) == (window, line)


def pool_object_bytes(pm):
    """Bytes of the Python objects of the earlier variant's pool: its maps,
    their keys and sets, and the pooled tuples (the pairs not counted)."""
    total = sys.getsizeof(pm.param_tupls_dict) + sys.getsizeof(pm.pv_tupls_dict)
    for param_tupl, tupls in pm.param_tupls_dict.items():
        total += sys.getsizeof(param_tupl) + sys.getsizeof(tupls)
        total += sum(sys.getsizeof(tupl) for tupl in tupls)
    return total + sum(sys.getsizeof(tupls) for tupls in pm.pv_tupls_dict.values())


@pytest.mark.parametrize("maxsat_timeout", [None, 5])
def test_the_earlier_variants_pool_fits_its_room(monkeypatch, maxsat_timeout):
    """Late in a run most parameter tuples hold one pooled tuple, and the
    pool's objects take about twice the bytes it is sized with."""
    room = 2 ** 20
    monkeypatch.setattr(cli_vudev_its, "_pool_budget", lambda args: room)
    sut = SystemUnderTest([2] * 20)  # 9120 tuples at strength 3, some MB in the pool
    args = orig_args(3, maxsat_timeout)
    pool_size = cli_vudev_its._pool_size(args, sut)
    window, _ = cli_vudev_its._orig_window(args, sut)
    largest = []
    fill_pool = OrigPoolManager.fill_pool

    def watched(pm):
        fill_pool(pm)
        largest.append(pool_object_bytes(pm))

    monkeypatch.setattr(OrigPoolManager, "fill_pool", watched)
    driver = ZEZODuvaDore(sut, 3)
    with contextlib.redirect_stdout(io.StringIO()):
        suite = driver.run(max_pool_size=pool_size, maxsat_timeout=maxsat_timeout,
                           maxsat_lits_threshold=window, verbose=False)
    validate_test_suite(sut, [list(test) for test in suite], 3)
    pool_room = room if maxsat_timeout is None else room / 2
    assert 0 < max(largest) <= pool_room


def run_in_process(args, room, monkeypatch, capsys):
    monkeypatch.setattr(cli_vudev_its, "_pool_budget", lambda args: room)
    parsed = get_parser().parse_args(["VUDEV-its", str(DEMO), "-t", "2", "--max-mem-GB", "1",
                                      *args])
    parsed.run_command(parsed)
    return capsys.readouterr().out.splitlines()


# The pools of the new variant take at least 1 MiB and are bounded in bytes;
# the earlier variant gets a room that holds far fewer than the model's
# tuples.
@pytest.mark.parametrize("args, room", [
    ([], 3 << 20),
    (["--maxsat-timeout", "1"], 3 << 20),
    (["--pool-impl", "kern"], 3 << 20),
    (["--impl", "orig"], 32 << 10),
    (["--impl", "orig", "--maxsat-timeout", "1"], 64 << 10),
])
def test_every_implementation_builds_a_valid_suite_under_a_tiny_bound(args, room, monkeypatch,
                                                                       capsys):
    n_tupls = ActsParser().parse_file(str(DEMO)).total_num_tupls(2)
    byte_bounds = []
    new_manager = kpm.newKernPoolManager
    monkeypatch.setattr(kpm, "newKernPoolManager", lambda *a, **kw: (
        byte_bounds.append(kw.get("maxPoolBytes")), new_manager(*a, **kw))[1])
    lines = run_in_process(args, room, monkeypatch, capsys)
    assert "VALIDATION OK" in lines
    chunk = [line for line in lines if line.startswith("c Chunk size for 1.0GB: ")]
    if "--impl" in args:
        (chunk,) = chunk
        assert 0 < int(chunk.split()[-1]) < n_tupls / 4
    else:
        assert not chunk and any(line.startswith("c Memory bound 1.0GB: ") for line in lines)
    pool_room = room / 2 if "--maxsat-timeout" in args else room
    assert byte_bounds == ([pool_room] if "kern" in args else [])
    if "--maxsat-timeout" in args and "orig" in args:
        assert any(line.startswith("c [REFINE] The window holds at most ") for line in lines)
        assert any(line.startswith("c [REFINE] Starting refine process") for line in lines)


def test_the_native_managers_pool_stays_within_its_bytes(monkeypatch):
    """Every fill stops before the parameter tuple that would take the pool
    above its bound, and the run still covers every tuple."""
    sut = SystemUnderTest([2] * 20)  # 1140 parameter tuples, some 100 KB in the pool
    bound = 20_000
    stats = []
    fill_pool = KernPoolManager.fill_pool

    def watched(pm):
        fill_pool(pm)
        stats.append(kpm.pool_stats(pm._state))

    monkeypatch.setattr(KernPoolManager, "fill_pool", watched)
    suite = PRBOTits(sut, 3, pool_impl="kern").run(max_pool_bytes=bound, verbose=False)
    validate_test_suite(sut, [list(test) for test in suite], 3)
    assert all(keys <= 1 or pool_bytes <= bound for _, keys, _, _, pool_bytes in stats)
    assert max(keys for _, keys, *_ in stats) > 1
