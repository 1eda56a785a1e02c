"""The memory limits of control groups, read from trees made here: a folder
stands for the machine's root, with /proc/self/cgroup, /proc/self/mountinfo
and the groups' files of its own. The machine's own groups are only read."""
import argparse
import contextlib
import functools
import io
import pathlib

import pytest

from zelkor import free_memory
from zelkor.control_group_memory import control_group_room

from orvane.alg.ca.vudev import pool_manager
from orvane.cli import utils, vudev_its
from orvane.cli.__main__ import get_parser
from orvane.sut import SystemUnderTest

MiB, GiB = 1 << 20, 1 << 30
V1_NO_LIMIT = "9223372036854771712"

# (group at the top, mount point, kind, options) of a mount.
UNIFIED = ("/", "/sys/fs/cgroup", "cgroup2", "rw,nsdelegate")
HYBRID_UNIFIED = ("/", "/sys/fs/cgroup/unified", "cgroup2", "rw")
MEMORY = ("/", "/sys/fs/cgroup/memory", "cgroup", "rw,memory")


def fake_root(root, own, mounts, groups):
    """Makes ``root`` stand for the machine's root: /proc/self/cgroup holds
    the lines ``own``, /proc/self/mountinfo the ``mounts``, and ``groups``
    maps each group's folder (below ``root``) to its files' texts (a text
    None: a folder in place of the file, which cannot be read as one)."""
    proc = root / "proc" / "self"
    proc.mkdir(parents=True)
    (proc / "cgroup").write_text("".join(line + "\n" for line in own))
    (proc / "mountinfo").write_text(
        "20 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "21 20 0:20 / /sys rw shared:2 - sysfs sysfs rw\n" + "".join(
            f"{30 + i} 21 0:{30 + i} {top} {point} rw,nosuid shared:{5 + i} - {kind} {kind} "
            f"{options}\n" for i, (top, point, kind, options) in enumerate(mounts)))
    for folder, files in groups.items():
        (root / folder).mkdir(parents=True, exist_ok=True)
        for name, text in files.items():
            if text is None:
                (root / folder / name).mkdir()
            else:
                (root / folder / name).write_text(text)
    return root


def v2(limit, current, stat=""):
    return {"memory.max": str(limit), "memory.current": str(current), "memory.stat": stat}


def v1(limit, usage, stat=""):
    return {"memory.limit_in_bytes": str(limit), "memory.usage_in_bytes": str(usage),
            "memory.stat": stat}


CASES = [
    # The page cache that the kernel takes back at need counts free, shared
    # memory does not.
    ("unified, own group", ["0::/job"], [UNIFIED],
     {"sys/fs/cgroup/job": v2(2 * GiB, 300 * MiB, f"anon {MiB}\nactive_file {60 * MiB}\n"
                                                   f"inactive_file {40 * MiB}\nshmem 4096\n")},
     2 * GiB - 200 * MiB),
    # The root group has no memory.max; the least limit is two levels up.
    ("unified, nested", ["0::/a/b/c"], [UNIFIED],
     {"sys/fs/cgroup/a": v2(GiB, 900 * MiB), "sys/fs/cgroup/a/b": v2("max", 950 * MiB),
      "sys/fs/cgroup/a/b/c": v2(4 * GiB, 10 * MiB)},
     124 * MiB),
    ("unified, max everywhere", ["0::/a/b"], [UNIFIED],
     {"sys/fs/cgroup/a": v2("max", MiB), "sys/fs/cgroup/a/b": v2("max", MiB)}, None),
    ("unified, more charged than the limit", ["0::/a"], [UNIFIED],
     {"sys/fs/cgroup/a": v2(GiB, 2 * GiB)}, 0),
    # A container's own group mounted as the top of the tree (a folder
    # below it with the group's name is no group of this process); of the
    # counts, those of the whole group.
    ("memory tree, group root mounted", ["5:memory:/docker/abc", "0::/"],
     [("/docker/abc", "/sys/fs/cgroup/memory", "cgroup", "rw,memory"), HYBRID_UNIFIED],
     {"sys/fs/cgroup/memory": v1(GiB, 200 * MiB, f"inactive_file {GiB}\ntotal_inactive_file "
                                                 f"{100 * MiB}\ntotal_active_file 0\n"),
      "sys/fs/cgroup/memory/docker/abc": v1(MiB, 0)},
     GiB - 100 * MiB),
    ("memory tree, nested under the no-limit figure", ["4:memory:/job/step"], [MEMORY],
     {"sys/fs/cgroup/memory": v1(V1_NO_LIMIT, 5 * GiB),
      "sys/fs/cgroup/memory/job": v1(512 * MiB, 12 * MiB),
      "sys/fs/cgroup/memory/job/step": v1(V1_NO_LIMIT, 12 * MiB)},
     500 * MiB),
    # A limit file that holds no figure of bytes sets no limit: a negative
    # number (what is written for "no limit"), an empty file, a number past
    # any machine's memory, a number as Python alone writes it (and a count
    # of memory.stat so written is none).
    ("unified, negative, empty, huge and odd limits", ["0::/a/b/c/d"], [UNIFIED],
     {"sys/fs/cgroup/a": v2(-1, MiB), "sys/fs/cgroup/a/b": v2("", MiB),
      "sys/fs/cgroup/a/b/c": v2((1 << 64) - 1, MiB), "sys/fs/cgroup/a/b/c/d": v2("8_000_000", 0)},
     None),
    ("memory tree, -1 below a limit", ["4:memory:/job/step"], [MEMORY],
     {"sys/fs/cgroup/memory/job": v1(512 * MiB, 12 * MiB, "total_inactive_file \u00b2\n"),
      "sys/fs/cgroup/memory/job/step": v1(-1, 12 * MiB)},
     500 * MiB),
    ("memory tree, no limit", ["4:memory:/job"], [MEMORY],
     {"sys/fs/cgroup/memory": v1(V1_NO_LIMIT, 5 * GiB),
      "sys/fs/cgroup/memory/job": v1(V1_NO_LIMIT, MiB)}, None),
    ("both trees, the least of them", ["7:cpu,memory:/j", "0::/j"],
     [("/", "/sys/fs/cgroup/memory", "cgroup", "rw,cpu,memory"), HYBRID_UNIFIED],
     {"sys/fs/cgroup/memory/j": v1(GiB, 0), "sys/fs/cgroup/unified/j": v2(2 * GiB, 0)}, GiB),
    ("a tree without the memory controller", ["3:cpu:/j", "4:memory:/j"],
     [("/", "/sys/fs/cgroup/cpu", "cgroup", "rw,cpu"), MEMORY],
     {"sys/fs/cgroup/cpu/j": v1(MiB, 0), "sys/fs/cgroup/memory/j": v1(V1_NO_LIMIT, 0)}, None),
    ("missing and unreadable files", ["0::/a/b/c"], [UNIFIED],
     {"sys/fs/cgroup/a": {"memory.max": str(MiB)},
      "sys/fs/cgroup/a/b": {"memory.max": None, "memory.current": "0"},
      "sys/fs/cgroup/a/b/c": {"memory.max": str(MiB), "memory.current": "lots"}}, None),
    ("a group outside what the mount shows", ["0::/other"],
     [("/mine", "/sys/fs/cgroup", "cgroup2", "rw")], {"sys/fs/cgroup": v2(MiB, 0)}, None),
    ("a mount point with a space", ["0::/a"], [("/", "/sys/fs/c\\040g", "cgroup2", "rw")],
     {"sys/fs/c g/a": v2(3 * MiB, MiB)}, 2 * MiB),
]


@pytest.mark.parametrize("own, mounts, groups, room", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_the_least_room_of_the_groups_that_hold_the_process(tmp_path, own, mounts, groups, room):
    assert control_group_room(str(fake_root(tmp_path, own, mounts, groups))) == room


def test_no_proc_sets_no_limit(tmp_path):
    assert control_group_room(str(tmp_path)) is None


def limit_group(monkeypatch, root, room):
    """The process's control group leaves ``room`` bytes (no limit: None),
    as the memory figures see it."""
    groups = {"sys/fs/cgroup/job": v2("max" if room is None else room, 0)}
    fake_root(root, ["0::/job"], [UNIFIED], groups)
    monkeypatch.setattr(free_memory, "control_group_room",
                        functools.partial(control_group_room, root=str(root)))


def test_the_figures_say_when_the_group_bounds_them(tmp_path, monkeypatch):
    """A limit far below the memory free is what every figure gives, and
    the words name the group; without a limit they name the machine."""
    limit_group(monkeypatch, tmp_path / "small", 3 * MiB)
    assert free_memory.available_memory() == 3 * MiB
    assert free_memory.MemoryRoom().now() == (3 * MiB, free_memory.GROUP_WORDS)
    assert free_memory.MemoryRoom(jobs=3).now() == (
        MiB, "that each of 3 jobs may take of what this control group's memory limit leaves")
    assert free_memory.MemoryRoom(0, "--max-mem-GB 0.0").now() == (0, "that --max-mem-GB 0.0 "
                                                                      "leaves")
    with pytest.raises(SystemExit), contextlib.redirect_stderr(io.StringIO()) as err:
        utils.check_memory(utils.SMALL_MEMORY, "a run")
    assert err.getvalue().endswith("and 3.0 MiB is available within this control group's "
                                   "memory limit\n")
    limit_group(monkeypatch, tmp_path / "none", None)
    assert free_memory.MemoryRoom().now()[1] == free_memory.MACHINE_WORDS


def test_the_vudev_its_pool_takes_the_group_s_figure(tmp_path, monkeypatch):
    """A VUDEV-its run whose tuples do not fit what the group leaves bounds
    its pool to that, and its line names the group; the dense form of the
    whole space (12.3 MiB here) is taken only where it fits."""
    args = argparse.Namespace(strength=4, max_pool_size=None, max_mem_GB=None,
                              maxsat_timeout=None, pool_impl="py")
    sut = SystemUnderTest([2] * 80)
    limit_group(monkeypatch, tmp_path / "none", None)
    assert pool_manager._use_dense_pool(sut, 4, False, None, None)
    limit_group(monkeypatch, tmp_path / "small", 3 * MiB)
    assert not pool_manager._use_dense_pool(sut, 4, False, None, None)
    sut = SystemUnderTest([2] * 150)
    n_tupls, need = pool_manager.whole_space_bytes(sut, 4)
    assert vudev_its._pool_bytes(args, sut) == (2 * MiB, None, (
        f"c The {n_tupls} tuples of strength 4 need about {free_memory.format_bytes(need)} and "
        "3.0 MiB is available within this control group's memory limit: the pool holds at "
        "most 2.0 MiB at a time"))


@pytest.mark.parametrize("command, name, text, refusal", [
    # `IPOG` on a native model whose problem line declares 30 million
    # variables: the reader refuses it at that line.
    (["IPOG"], "v30m.orvane", "c a: 1,-1\nc b: 2,-2\np cnf 30000000 0\n",
     "'{model}' is not a valid orvane SUT: line 3: 2 header lines, 30000000 variables and 0 "
     "clauses take at least 4.0 GiB of memory, more than a reader may keep: half of the 200.0 "
     "MiB that this control group's memory limit leaves; reading stopped"),
    # The formula of a million tests cannot be held.
    (["maxsat-mcac", "--ub", "1000000"], "m.acts", "[Parameter]\na (enum): x, y\nb (enum): x, y\n",
     "the formula of --ub 1000000 tests of '{model}' at strength 2 needs at least 1.3 GiB of "
     "memory, and 200.0 MiB is available within this control group's memory limit"),
])
def test_a_command_is_refused_with_the_group_s_figure(tmp_path, monkeypatch, command, name,
                                                      text, refusal):
    """In a group that leaves 200 MiB, a command that cannot fit is refused
    with the group's figure."""
    limit_group(monkeypatch, tmp_path / "root", 200 * MiB)
    model = tmp_path / name
    model.write_text(text)
    args = get_parser().parse_args([command[0], str(model), *command[1:]])
    with contextlib.redirect_stdout(io.StringIO()), \
            contextlib.redirect_stderr(io.StringIO()) as err:
        with pytest.raises(SystemExit) as status:
            utils.run_subcommand(args)
    assert status.value.code == 1
    assert err.getvalue() == f"orvane: error: {refusal.format(model=model)}\n"
