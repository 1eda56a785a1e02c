"""Black-box runs of solver executables and reading their answers."""

import errno
import itertools
import os
import pathlib
import shutil
import sys
import tempfile
import textwrap

import pytest

from zelkor import instance_file
from zelkor.blackbox import SystemBlackBox
from zelkor.formulas import WCNF
from zelkor.maxsat_output import parse_maxsat_output
from zelkor.running import ParsingInfo


def maxsat_info(model_format="binary"):
    return ParsingInfo.from_template(output_format="maxsat", model_format=model_format)


def small_wcnf(path):
    wcnf = WCNF()
    wcnf.add_clauses([[1, 2], [-1, -3], [2, 3, 4]])
    for weight, lit in [(4, -2), (3, 1), (2, 3), (1, -4), (2, -1)]:
        wcnf.add_clause([lit], weight=weight)
    wcnf.write_dimacs_file(path)
    return wcnf


def optimum(wcnf):
    best = None
    for bits in itertools.product((1, -1), repeat=wcnf.max_var()):
        model = [b * v for b, v in zip(bits, range(1, wcnf.max_var() + 1))]
        if all(any(l in model for l in c) for c in wcnf.hard_clauses):
            cost = wcnf.cost(model)
            best = cost if best is None else min(best, cost)
    return best


@pytest.mark.parametrize("options, model_format", [
    (["-vv"], "binary"),            # literal-list model, binary template
    (["-vv", "--vnew"], "binary"),  # 0/1 string model
    (["-vv"], "literals"),
])
def test_real_maxsat_solver(tmp_path, options, model_format):
    exe = shutil.which("rc2.py")
    if exe is None:
        # The set-up installs it, so in CI a missing solver is a failure.
        (pytest.fail if os.environ.get("CI") else pytest.skip)(
            "rc2.py (from python-sat) not installed")
    path = tmp_path / "small.wcnf"
    wcnf = small_wcnf(path)
    box = SystemBlackBox([exe] + options + [SystemBlackBox.Instance],
                         max_clock_time=60, parsing_info=maxsat_info(model_format))
    assert box.run(str(path)) == optimum(wcnf)
    assert box.cost == optimum(wcnf)
    assert len(box.model) == 4
    assert all(any(l in box.model for l in c) for c in wcnf.hard_clauses)
    assert wcnf.cost(box.model) == box.cost
    assert box.status == "OPTIMUM FOUND" and box.returncode == 0


@pytest.mark.parametrize("output, num_vars, cost, model", [
    ("o 5\ns OPTIMUM FOUND\nv 101\n", 3, 5, [1, -2, 3]),
    ("s OPTIMUM FOUND\no 2\nv -1 2\nv 3 0\n", 3, 2, [-1, 2, 3]),
    ("o 5\nv 111\no 3\nv 011\no 2\n", 3, 3, [-1, 2, 3]),     # killed after "o 2"
    ("o 3\ns OPTIMUM FOUND\n", 3, None, None),                # no model line
    ("o 4\nv 0110", 4, None, None),                           # cut in the model line
    ("o 1\nv 01\n", 3, None, None),                           # too short
    ("o 1\nv 1 -2\ns UNKNOWN\n", 3, None, None),              # variable 3 missing
    ("o 1\nv 1 -1 2\n", 2, None, None),                       # inconsistent
    ("s UNSATISFIABLE\n", 3, None, None),
    ("o 7\nv 10\n", None, 7, [1, -2]),                        # size unknown
    ("o 5\no x\nv 101\n", 3, 5, [1, -2, 3]),                 # a garbled cost line
    ("o 9\nv 1 -2\nc note\nv 3 0\n", 3, None, None),          # a comment cuts the list
])
def test_maxsat_output_reports_cost_only_with_complete_model(output, num_vars, cost, model):
    result = parse_maxsat_output(output, "binary", num_vars)
    assert (result["cost"], result["model"]) == (cost, model)


def stand_in(tmp_path, body):
    """An executable Python script standing in for a solver."""
    script = tmp_path / "solver.py"
    script.write_text(f"#!{sys.executable}\nimport sys, time, signal\n" + textwrap.dedent(body))
    script.chmod(0o755)
    instance = tmp_path / "inst; rm -rf x.wcnf"  # a shell would split this
    instance.write_text("p wcnf 3 1 2\n1 1 2 3 0\n")
    return str(script), str(instance)


def test_cpu_limit_kills_busy_program(tmp_path):
    script, instance = stand_in(tmp_path, """
        print("o 5", flush=True)
        while True:
            pass
    """)
    box = SystemBlackBox([script, SystemBlackBox.Instance], max_cpu_time=1,
                         max_clock_time=30, parsing_info=maxsat_info())
    box.run(instance)
    assert box.returncode < 0 and not box.timed_out
    assert box.wall_time < 20
    assert (box.cost, box.model) == (None, None)
    assert box.stdout == "o 5\n"


def test_clock_limit_kills_between_cost_and_model(tmp_path):
    script, instance = stand_in(tmp_path, """
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        sys.stdout.write("o 4\\nv 01")
        sys.stdout.flush()
        time.sleep(60)
    """)
    box = SystemBlackBox([script, SystemBlackBox.Instance], max_clock_time=0.5,
                         parsing_info=maxsat_info())
    box.TERM_GRACE = 0.2
    box.run(instance)
    assert box.timed_out and box.wall_time < 20
    assert (box.cost, box.model) == (None, None)


def test_clock_limit_lets_program_report_on_terminate(tmp_path):
    script, instance = stand_in(tmp_path, """
        def finish(*_):
            print("s SATISFIABLE\\nv 011", flush=True)
            sys.exit(0)
        signal.signal(signal.SIGTERM, finish)
        print("o 2", flush=True)
        time.sleep(60)
    """)
    box = SystemBlackBox([script, SystemBlackBox.Instance], max_clock_time=0.5,
                         parsing_info=maxsat_info())
    box.run(instance)
    assert box.timed_out
    assert (box.cost, box.model) == (2, [-1, 2, 3])


def test_arguments_reach_program_verbatim(tmp_path):
    script, instance = stand_in(tmp_path, """
        print("c args", "|".join(sys.argv[1:]))
        print("c time: 1.25")
    """)
    info = ParsingInfo()
    info.add_filter("args", r"^c args (.*)$", str)
    info.add_filter("time", r"^c time: (\S+)", float)
    info.add_filter("missing", r"^never", str)
    box = SystemBlackBox([script, "--seed=" + SystemBlackBox.Seed, SystemBlackBox.Instance],
                         unbuffer=True, parsing_info=info)
    box.run(instance, seed=7)
    assert box.args == f"--seed=7|{instance}"
    assert box.time == 1.25 and box.missing is None
    assert (box.cost, box.model) == (None, None)
    with pytest.raises(ValueError):
        box.run(instance)  # the command needs a seed


@pytest.mark.parametrize("limits", [{"max_cpu_time": 0}, {"max_clock_time": -1},
                                    {"memory_limit": 0}])
def test_no_time_means_program_never_starts(tmp_path, limits):
    marker = tmp_path / "started"
    script, instance = stand_in(tmp_path, f"open({str(marker)!r}, 'w').close()\n")
    box = SystemBlackBox([script, SystemBlackBox.Instance], parsing_info=maxsat_info(), **limits)
    box.run(instance)
    assert not marker.exists()
    assert box.returncode is None and box.cost is None and box.stdout == ""


def test_memory_limit_applies_to_program(tmp_path):
    script, instance = stand_in(tmp_path, """
        try:
            block = bytearray(400 * 2 ** 20)
            print("allocated")
        except MemoryError:
            print("refused")
    """)
    box = SystemBlackBox([script, SystemBlackBox.Instance], memory_limit=200)
    box.run(instance)
    assert box.stdout.strip() == "refused"


def test_missing_program_and_bad_arguments_raise(tmp_path):
    with pytest.raises(FileNotFoundError):
        SystemBlackBox([str(tmp_path / "nope"), SystemBlackBox.Instance]).run("x")
    with pytest.raises(TypeError):
        SystemBlackBox("solver " + SystemBlackBox.Instance)
    with pytest.raises(ValueError):
        ParsingInfo.from_template(output_format="other")


def test_private_copy_moves_on_when_memory_folder_is_full(tmp_path, monkeypatch):
    """A memory folder without room for the copy: it is made in the
    temporary folder instead, and nothing stays in either."""
    monkeypatch.delenv("TMPDIR", raising=False)  # which would take the copy instead
    memory = tmp_path / "shm"
    memory.mkdir()
    monkeypatch.setattr(instance_file, "MEMORY_DIR", f"{memory}/")
    real_copy = instance_file._copy_file

    def no_room_in_memory(source, fd):
        if os.readlink(f"/proc/self/fd/{fd}").startswith(str(memory)):
            os.close(fd)
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        real_copy(source, fd)

    monkeypatch.setattr(instance_file, "_copy_file", no_room_in_memory)
    source = tmp_path / "inst.wcnf.gz"
    source.write_bytes(b"\x1f\x8b not really")
    with instance_file.private_instance(source) as path:
        assert os.path.dirname(path) == tempfile.gettempdir()
        assert path.endswith(".wcnf.gz") and os.stat(path).st_mode & 0o777 == 0o600
        assert open(path, "rb").read() == source.read_bytes()
        assert list(memory.iterdir()) == []
    assert not os.path.exists(path)


def test_private_copy_of_a_name_with_a_long_ending(tmp_path):
    """The copy keeps a format's ending, but not one so long that its own
    name would be longer than a folder takes."""
    limit = os.pathconf(tmp_path, "PC_NAME_MAX")
    for name, kept in (("m." + "x" * (limit - 2), False), ("inst.wcnf.gz", True)):
        source = tmp_path / name
        source.write_bytes(b"p cnf 1 1\n1 0\n")
        with instance_file.private_instance(source) as path:
            assert open(path, "rb").read() == source.read_bytes()
            assert path.endswith(name[name.index("."):]) == kept
        assert not os.path.exists(path)


def test_private_copy_in_the_folder_tmpdir_names(tmp_path, monkeypatch):
    """TMPDIR, set to a folder, takes the copy in place of the memory
    folder; set to no folder, it changes nothing."""
    memory = tmp_path / "shm"
    chosen = tmp_path / "chosen"
    memory.mkdir()
    chosen.mkdir()
    monkeypatch.setattr(instance_file, "MEMORY_DIR", f"{memory}/")
    source = tmp_path / "inst.wcnf"
    source.write_text("p wcnf 1 1 2\n1 1 0\n")
    for tmpdir, folder in ((chosen, chosen), (tmp_path / "missing", memory), ("", memory)):
        monkeypatch.setenv("TMPDIR", str(tmpdir))
        with instance_file.private_instance(source) as path:
            assert pathlib.Path(path).parent == folder, tmpdir
            assert open(path).read() == source.read_text()
        assert not os.path.exists(path)
