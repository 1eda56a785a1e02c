"""Inputs as they come: through a pipe, a process substitution or a named
pipe, read once like a file; and inputs that never end or that would take
more memory than this machine has: a device, a pipe fed without end, a gzip
bomb or a huge sparse file given as the model, a warm-start suite or a
formula, and endless lines that keep nothing. Each of those is one error
line within a small address space (whose room the bounds follow), and
leaves nothing behind."""
import contextlib
import gzip
import io
import itertools
import os
import random
import pathlib
import re
import subprocess
import sys
import threading
import tracemalloc
import zlib

import pytest

from tests.test_cli_road import (CLI, DEMO, GEN_MAXSAT, HEADER, ROOT, RoadCase, limit_memory,
                                 tree)
from tests.test_gen_maxsat import WCNF_TEXT

from zelkor import bounded_input, free_memory
from zelkor.formulas import loaders
from zelkor.formulas.loaders import load_cnf, load_wcnf

from orvane.sut import ActsParseError, ActsParser, OrvaneParser, SystemUnderTest

# The bounds follow the memory the process may take (here: what the
# address-space limit of the commands leaves, or a control group's memory
# limit where the machine running the tests has a tighter one), so the
# errors' figures vary.
FIGURE = r"\d+(\.\d)? (B|KiB|MiB|GiB)"
WHERE = r"(free on this machine|that this control group's memory limit leaves)"
SHARE = rf"half of the {FIGURE} {WHERE}; reading stopped"
TOO_LONG = (rf"line 1: a line longer than {FIGURE}, the longest a reader can take \(reading "
            rf"it takes up to 128 bytes of memory a byte\) in {SHARE}")
KEPT = rf" take at least {FIGURE} of memory, more than a reader may keep: {SHARE}"
IDLE = (rf"line \d+: \d+ lines \({FIGURE}\) that keep {FIGURE} of memory: past 1.0 GiB of "
        r"text \(each line counted 256 B longer\) a reader reads only four times what it "
        r"keeps, and blank lines, comments and skipped lines keep nothing; reading stopped")


def gzip_bomb(path, size=64 << 20, head=b"", line=b"\0"):
    """A gzip file of a few kilobytes: ``head``, then ``line`` over and over
    for ``size`` bytes (zero bytes by default)."""
    packer = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    block = line * ((1 << 20) // len(line))
    with open(path, "wb") as fh:
        fh.write(packer.compress(head))
        for _ in range(size >> 20):
            fh.write(packer.compress(block))
        fh.write(packer.flush())
    return path


class TestEndlessInput(RoadCase):

    def feed_without_end(self, fifo, line, head=b""):
        """A named pipe that a thread feeds with ``head``, then with ``line``
        until its reader goes (``line``: bytes, or a function of the line's
        number giving them)."""
        os.mkfifo(fifo)
        make = line if callable(line) else lambda i: line

        def feed():
            try:
                with open(fifo, "wb") as fh:
                    fh.write(head)
                    for i in itertools.count():
                        fh.write(make(i))
            except BrokenPipeError:
                pass

        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()

        def release():
            # A reader that never came: open the pipe, so that the feeder
            # gets past its open and ends at its first write.
            if feeder.is_alive():
                os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
            feeder.join(10)
        self.addCleanup(release)
        return fifo

    def test_every_reader_stops_at_its_bound(self):
        ws_huge = self.tmp / "ws-huge"
        ws_huge.mkdir()
        with open(ws_huge / "a.csv", "wb") as fh:
            fh.truncate(2 << 30)  # sparse: no disk is taken
        bomb = gzip_bomb(self.tmp / "bomb.gz")
        blanks = self.feed_without_end(self.tmp / "blanks.acts", b" " * (1 << 18) + b"\n")
        comments = self.feed_without_end(self.tmp / "comments.cnf", b"c\n", b"p cnf 2 0\n")
        system = self.feed_without_end(self.tmp / "system.acts", b"\n", b"[System]\n")
        line_ends = gzip_bomb(self.tmp / "ends.wcnf.gz", line=b"\n")
        out = self.tmp / "out.orvane"
        # Inputs of a few bytes that ask for more memory than the commands'
        # address space holds: a problem line's counts, a literal's
        # variable, values, suite lines.
        many = gzip_bomb(self.tmp / "many.cnf.gz", 4 << 20, b"p cnf 2 1000000000\n", b"1 2 0\n")
        values = b",".join(b"v%d" % j for j in range(2000))
        params = self.feed_without_end(self.tmp / "params.acts",
                                       lambda i: b"p%d (enum) : %s\n" % (i, values),
                                       b"[Parameter]\n")
        ws_rows = self.tmp / "ws-rows"
        ws_rows.mkdir()
        (ws_rows / "a.csv").write_text(HEADER + "\n" * 5000000)
        cases = [
            ((*CLI, "IPOG", "/dev/zero", "--in-format", "acts"),
             "'/dev/zero' is not a valid acts SUT: " + TOO_LONG),
            ((*CLI, "IPOG", "/dev/full", "--in-format", "orvane"),
             "'/dev/full' is not a valid orvane SUT: " + TOO_LONG),
            ((*CLI, "IPOG", bomb, "--in-format", "orvane"),
             f"'{bomb}' is not a valid orvane SUT: " + TOO_LONG),
            ((*CLI, "VUDEV-its", DEMO, "--ws-csv-folder", ws_huge),
             f"argument --ws-csv-folder: '{ws_huge / 'a.csv'}', " + TOO_LONG),
            ((*GEN_MAXSAT, "/dev/zero", "--out-file", out), "'/dev/zero', " + TOO_LONG),
            ((*GEN_MAXSAT, bomb, "--out-file", out), f"'{bomb}', " + TOO_LONG),
            ((*CLI, "SUT-G", "/dev/full", "--out", out), "/dev/full: " + TOO_LONG),
            # lines that keep nothing, without end
            ((*CLI, "IPOG", blanks), f"'{blanks}' is not a valid acts SUT: " + IDLE),
            ((*CLI, "IPOG", system), f"'{system}' is not a valid acts SUT: " + IDLE),
            ((*CLI, "SUT-G", comments, "--out", out), f"{comments}: " + IDLE),
            ((*GEN_MAXSAT, line_ends, "--out-file", out), f"'{line_ends}', " + IDLE),
            # more memory than the commands have
            ((*CLI, "IPOG", "/dev/stdin", "--in-format", "orvane"),
             "'/dev/stdin' is not a valid orvane SUT: line 3: 2 header lines, 30000000 "
             "variables and 0 clauses" + KEPT, b"c a: 1,-1\nc b: 2,-2\np cnf 30000000 0\n"),
            ((*CLI, "SUT-G", many, "--out", out),
             f"{many}: line 1: 2 variables and 1000000000 clauses" + KEPT),
            ((*GEN_MAXSAT, "/dev/stdin", "--out-file", out),
             "'/dev/stdin', line 1: 1000000000 variables, 1 clause and 1 literal" + KEPT,
             b"1 1000000000 0\n"),
            ((*CLI, "IPOG", params),
             rf"'{params}' is not a valid acts SUT: line \d+: \d+ parameters of \d+ values "
             "and 0 constraint clauses" + KEPT),
            ((*CLI, "VUDEV-its", DEMO, "--ws-csv-folder", ws_rows),
             rf"argument --ws-csv-folder: '{ws_rows / 'a.csv'}', line \d+: \d+ lines of \d+ "
             "fields" + KEPT),
        ]
        before = tree(self.tmp)
        for args, line, *stdin in cases:
            with self.subTest(args=args[2:4]):
                res = subprocess.run(list(map(str, args)), cwd=ROOT, capture_output=True,
                                     input=stdin[0] if stdin else None, timeout=120,
                                     preexec_fn=limit_memory)
                res.stderr = res.stderr.decode()
                self.assertEqual(res.returncode, 1, res.stderr)
                self.assertRegex(res.stderr, "^orvane: error: " + line + "\n$")
                self.assertEqual(tree(self.tmp), before)
        self.assert_nothing_left()

    def test_a_callers_stream_is_bounded_too(self):
        code = ("from orvane.sut import ActsParser, ActsParseError\n"
                "try:\n    ActsParser().parse_file(open('/dev/zero'))\n"
                "except ActsParseError as err:\n    print(err)\n")
        res = subprocess.run([sys.executable, "-c", code], cwd=ROOT, capture_output=True,
                             text=True, timeout=120, preexec_fn=limit_memory)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertRegex(res.stdout, "^'/dev/zero', " + TOO_LONG + "\n$")


class TestPipes(RoadCase):
    """A model or formula that comes through a pipe (standard input), a
    named pipe or a process substitution (/dev/fd/N) is read once, as the
    same file would be: the outputs are the file's."""

    def feed_once(self, data, path=None):
        """A path naming a pipe that a thread fills with `data`: a named pipe
        at `path`, or /dev/fd/N (and N, for the child to keep open)."""
        if path is not None:
            os.mkfifo(path)
            read_fd = None
        else:
            read_fd, write_fd = os.pipe()
            path = f"/dev/fd/{read_fd}"

        def feed():
            try:
                with open(path if read_fd is None else write_fd, "wb") as fh:
                    fh.write(data)
            except BrokenPipeError:
                pass

        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        if read_fd is not None:
            self.addCleanup(os.close, read_fd)
        return path, read_fd

    def outputs(self, args, source, stdin=None, fds=()):
        """(standard output, the output file) of a run on `source`."""
        res = subprocess.run([str(source if a is None else a) for a in args], cwd=ROOT,
                             input=stdin, capture_output=True, pass_fds=fds, timeout=120)
        self.assertEqual((res.returncode, res.stderr), (0, b""), args)
        out = self.tmp / "out.orvane"
        written = out.read_bytes() if out.exists() else None
        out.unlink(missing_ok=True)
        return res.stdout, written

    def test_each_reader_reads_a_pipe(self):
        model = (ROOT / "benchmarks" / "models" / "spins.orvane").read_bytes()
        solver = self.tmp / "solver"
        # A solver that answers only when its instance holds the 9 clauses.
        solver.write_text('#!/bin/sh\n[ "$(grep -c " 0$" "$1")" = 9 ] || exit 3\n'
                          'echo "o 3"; echo "s OPTIMUM FOUND"; echo "v 100110"\n')
        solver.chmod(0o755)
        out = self.tmp / "out.orvane"
        sut_g = ("--out", out, "--min-confl", 0, "--max-confl", 10 ** 6, "--n-params", 5)
        cases = [  # (command with None for the input, the input's text, how it comes)
            ((*CLI, "IPOG", None, "--in-format", "orvane"), model, "stdin"),
            ((*CLI, "IPOG", None, "--in-format", "orvane"), gzip.compress(model), "fd"),
            ((*CLI, "SUT-G", None, *sut_g), gzip.compress(self.cnf.read_bytes()), "fifo"),
            ((*GEN_MAXSAT, None, "--out-file", out), WCNF_TEXT.encode(), "fd"),
            ((*GEN_MAXSAT, None, "--out-file", out, "--msat", solver), WCNF_TEXT.encode(),
             "stdin"),
        ]
        for n, (args, data, how) in enumerate(cases):
            with self.subTest(args=args[2:3], how=how):
                source = self.tmp / f"source{n}"
                source.write_bytes(data)
                expected = self.outputs(args, source)
                if how == "stdin":
                    got = self.outputs(args, "/dev/stdin", stdin=data)
                else:
                    fifo = self.tmp / f"fifo{n}" if how == "fifo" else None
                    path, fd = self.feed_once(data, fifo)
                    got = self.outputs(args, path, fds=() if fd is None else (fd,))
                self.assertEqual(got, expected)
        self.assert_nothing_left()


    def test_a_path_object_naming_a_pipe(self):
        """A path object is resolved where it leads to a path: /dev/fd/N of a
        pipe leads to none, and is read as it stands."""
        model = ROOT / "benchmarks" / "models" / "spins.orvane"
        path, fd = self.feed_once(model.read_bytes())
        self.assertEqual(OrvaneParser().parse_file(pathlib.Path(path)).params_names,
                         OrvaneParser().parse_file(model).params_names)

def free(monkeypatch, nbytes):
    """The memory free on this machine, as the readers see it, is ``nbytes``."""
    monkeypatch.setattr(free_memory, "memory_left", lambda: (nbytes, False))


def refused_line(read):
    """The line whose length ``read()`` refuses, or None when it reads."""
    try:
        read()
    except bounded_input.InputError as err:
        return err.lineno
    return None


def test_a_line_past_the_bound_is_refused_on_every_route(tmp_path, monkeypatch):
    """A line of the bound's length is read, whatever its line end, and one
    a byte longer is refused, naming its line: in a file whatever the chunks
    its text comes in (a CR LF may be split between two, a chunk may hold
    many lines), and in a stream, counted in bytes there too."""
    free(monkeypatch, 0)
    monkeypatch.setattr(bounded_input, "MIN_LINE_BYTES", 5)
    cases = [
        (b"ab\r\ncd\r\nefghi\rjk\n12345\nxx", None),
        (b"abcde\r\nabcde\nabcde\rabcde", None),
        (b"ab\r\ncd\r\nefghi\rjk\n123456\nxx", 5),
        (b"a\r\n\r\n\r\n\r\n\r\nabcdef", 6),
        (b"a\r\rabcdef", 3),
        (b"abcde\r\n123456\n", 2),
        ("\u00e9\u00e9x\n\u00e9\u00e9\u00e9".encode(), 2),  # five bytes, then six
    ]
    path = tmp_path / "t.txt"
    for data, too_long in cases:
        path.write_bytes(data)
        text = data.decode()

        def read_file():
            assert bounded_input.read_bytes(path) == data

        def read_stream():
            lines = bounded_input.bounded_lines(io.StringIO(text, newline=""))
            assert [line for _, line in lines] == text.splitlines(keepends=True)

        for chunk in (1, 2, 3, 5, 1 << 20):
            monkeypatch.setattr(bounded_input, "_CHUNK", chunk)
            assert refused_line(read_file) == too_long, (data, chunk)
        assert refused_line(read_stream) == too_long, data


# -- what a reader keeps ----------------------------------------------------

BOUND = 4 << 20


def endless_gz(path, head, line, mib=16):
    """A gzip file of a few kilobytes: `head`, then `line` over and over for
    `mib` MiB, far more memory than `BOUND` once read."""
    return gzip_bomb(path, mib << 20, head, line)


def endless_lines(head, line):
    """A stream of text lines that never ends."""
    yield from head.splitlines(keepends=True)
    while True:
        yield line


def suite_file(path):
    with open(path, "w") as fh:
        fh.write("a,b,c\n" + "x1,y1,z1\n" * (2 << 20))
    return path


def acts_param_lines(n=None):
    """The lines of an ACTS [Parameter] section of `n` parameters, or without end."""
    yield "[Parameter]\n"
    for i in itertools.count() if n is None else range(n):
        yield f"p{i} (enum) : v1, v2, v3\n"


def native(path):
    return OrvaneParser().parse_file(path)


def suite_input(tmp):
    return suite_file(tmp / "s.csv")


def suite(path):
    sut = SystemUnderTest([3, 3, 3], ["a", "b", "c"], {"a": ["x1"], "b": ["y1"], "c": ["z1"]})
    return sut.load_test_suites([path])


# (what is read, its input made, how it is read, what the error says was
# kept). Variables and weights above 256 are int objects of their own: each
# item costs its most.
HOSTILE = [
    ("CNF, a clause that goes on over lines",
     lambda tmp: endless_gz(tmp / "f.cnf.gz", b"p cnf 9000 1\n", b"8001 -8002 8003 -8004\n"),
     load_cnf, "9000 variables, 1 clause and "),
    ("CNF, comments ahead of the problem line, kept",
     lambda tmp: endless_gz(tmp / "f.cnf.gz", b"", b"c a comment\n"),
     lambda path: load_cnf(path, return_complete=True),
     " header lines, 0 variables and 0 clauses take at least 4.0 MiB"),
    ("WCNF without a problem line, soft clauses without end",
     lambda tmp: endless_gz(tmp / "f.wcnf.gz", b"", b"1000 9001 -9002 0\n"),
     load_wcnf, "9002 variables, "),
    ("WCNF, hard clauses of many literals",
     lambda tmp: endless_gz(tmp / "f.wcnf.gz", b"", b"h " + b"-9001 9002 " * 50 + b"0\n"),
     load_wcnf, "9002 variables, "),
    ("native model, declarations without end",
     lambda tmp: endless_gz(tmp / "m.orvane", b"", b"c param: 300, -300, 301, -301\n"),
     native, " header lines, 0 variables and 0 clauses take at least 4.0 MiB"),
    ("ACTS, parameters without end", lambda tmp: acts_param_lines(),
     lambda lines: ActsParser().parse_file(lines), " parameters of "),
    ("ACTS, constraints without end",
     lambda tmp: endless_lines("".join(acts_param_lines(3)) + "[Constraint]\n",
                               "p0 == v1 || p1 != v2 || p2 == v3\n"),
     lambda lines: ActsParser().parse_file(lines), "3 parameters of 9 values and "),
    ("CSV suite", suite_input, suite, " lines of "),
]


def traced_peak(read):
    """(what `read()` raised, the most memory it held at once)."""
    tracemalloc.start()
    try:
        read()
    except bounded_input.Located as err:
        return err, tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    pytest.fail("read to its end")


@pytest.mark.parametrize("name, make, read, kept", HOSTILE, ids=[row[0] for row in HOSTILE])
def test_what_a_reader_keeps_is_bounded_while_it_reads(tmp_path, monkeypatch, name, make, read,
                                                       kept):
    """Each reader stops at the bound on what it keeps, says what it had
    kept, and has held no more than the bound (and its buffers) by then:
    the count of each item is no lower than what the item takes."""
    free(monkeypatch, 2 * BOUND)
    # What reading takes without keeping anything: buffers of text and of
    # inflated data, a few chunks.
    empty = endless_gz(tmp_path / "c.gz", b"", b"c" + b" " * 1000 + b"\n", 4)
    buffers = traced_peak(lambda: load_cnf(empty))[1]
    source = make(tmp_path)
    err, peak = traced_peak(lambda: read(source))
    assert ("of memory, more than a reader may keep: half of the 8.0 MiB free on this "
            "machine; reading stopped") in err.reason
    assert kept in err.reason
    assert peak < BOUND + buffers, (peak, buffers)


def model_files(tmp):
    """Models of each reader, each read whole: many parameters, many
    constraints, many clauses (over variables 300 to 600: int objects of
    their own, and few variables); and warm-start suites of one-character
    cells, whose fields cost far more than their text, one of them a single
    test of many columns."""
    def write(name, text):
        (tmp / name).write_text(text)
        return tmp / name

    lines = [f"{300 + i % 300} -{301 + i % 299} {302 + i % 298} 0\n" for i in range(20000)]
    clauses = "".join(lines)
    names = [f"p{i}" for i in range(200)]
    sut = SystemUnderTest([2] * 200, names, {name: ["0", "1"] for name in names})
    wide = [f"p{i}" for i in range(5000)]
    wide_sut = SystemUnderTest([2] * 5000, wide, {name: ["0", "1"] for name in wide})
    return [
        (write("s.csv", ",".join(names) + "\n" + (",".join("01" * 100) + "\n") * 2000),
         lambda path: sut.load_test_suites([path])),
        (write("wide.csv", ",".join(wide) + "\n" + ",".join("01" * 2500) + "\n"),
         lambda path: wide_sut.load_test_suites([path])),
        (write("params.acts", "".join(acts_param_lines(5000))),
         lambda path: ActsParser().parse_file(path)),
        (write("constr.acts", "".join(acts_param_lines(3)) + "[Constraint]\n"
               + "p0 == v1 || p1 != v2 || p2 == v3\n" * 20000),
         lambda path: ActsParser().parse_file(path)),
        (write("m.orvane", "".join(f"c q{v}: {v}, -{v}\n" for v in range(300, 5300))
               + f"p cnf 5300 5000\n" + "".join(lines[:5000])), native),
        (write("f.cnf", f"p cnf 600 20000\n{clauses}"), load_cnf),
        (write("f.wcnf", "".join(f"{1000 + i} {line}" for i, line in enumerate(lines))),
         load_wcnf),
    ]


def test_what_a_whole_read_takes_is_counted(tmp_path, monkeypatch):
    """A model, formula or suite read to its end (the SUT built from it
    included) takes no more memory than its reader counted for it."""
    counted = []
    charge = bounded_input.MemoryBudget.charge

    def counting(budget, nbytes, lineno, what):
        charge(budget, nbytes, lineno, what)
        counted.append(budget.used)

    monkeypatch.setattr(bounded_input.MemoryBudget, "charge", counting)
    comments = tmp_path / "c.cnf"
    comments.write_text(("c" + " " * 1000 + "\n") * 4096)
    buffers = traced_peak(lambda: load_cnf(comments))[1]
    for path, read in model_files(tmp_path):
        counted.clear()
        tracemalloc.start()
        try:
            with contextlib.redirect_stdout(io.StringIO()):  # the SUT's note on aux vars
                read(path)
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        assert peak < counted[-1] + buffers, (path.name, peak, counted[-1])


# -- the bounds follow the memory, and lines that keep nothing -----------------

def cnf_of(path, text):
    path.write_bytes(text)
    return path


def test_the_bounds_follow_the_memory_free(tmp_path, monkeypatch):
    """A reader keeps at most half of the memory free when it starts, charged
    as it reads (a problem line's counts at once), and takes a line as long as
    that half allows; one byte less of memory and the same input is refused,
    with the figures."""
    # Charged: 144 a variable and 100 a clause at line 1, 44 a literal after.
    formula = cnf_of(tmp_path / "f.cnf", b"p cnf 10 2\n1 2 0\n3 0\n")
    long_line = 100000  # the line bound of 2 x 128 x 100000 bytes free
    lines = cnf_of(tmp_path / "l.cnf", b"c" * long_line + b"\np cnf 1 0\n")
    longer = cnf_of(tmp_path / "ll.cnf", b"c" * (long_line + 1) + b"\np cnf 1 0\n")
    cases = [
        (formula, 2 * 1772, None),
        (formula, 2 * 1772 - 1, "line 3: 10 variables, 2 clauses and 3 literals take at least "
         "1.7 KiB of memory, more than a reader may keep: half of the 3.5 KiB free on this "
         "machine; reading stopped"),
        (formula, 2 * 1640 - 1, "line 1: 10 variables and 2 clauses take at least 1.6 KiB"),
        (lines, 256 * long_line, None),
        (longer, 256 * long_line, "line 1: a line longer than 97.7 KiB, the longest a reader "
         "can take (reading it takes up to 128 bytes of memory a byte) in half of the 24.4 MiB "
         "free on this machine; reading stopped"),
    ]
    for path, nbytes, error in cases:
        free(monkeypatch, nbytes)
        if error is None:
            load_cnf(path)
            continue
        with pytest.raises(bounded_input.InputError) as err:
            load_cnf(path)
        assert err.value.in_file().startswith(error), (nbytes, str(err.value))


def test_the_memory_option_bounds_the_readers(monkeypatch):
    """Under --max-mem-GB the readers take their share of what the option
    leaves beside what the process holds, when that is less than the memory
    free; a value that is no memory size leaves the memory free."""
    import argparse

    import psutil

    from orvane.cli import utils

    held = psutil.Process().memory_info().rss
    free(monkeypatch, 10 ** 12)
    for max_mem_GB, words in ((0.0, "that --max-mem-GB 0.0 leaves"),
                              ((held + (64 << 20)) / 2 ** 30, "that --max-mem-GB "),
                              (2 ** 20, "free on this machine"), (None, "free on this machine"),
                              (float("nan"), "free on this machine"),
                              (-1.0, "free on this machine")):
        room, said = utils.reading_room(argparse.Namespace(max_mem_GB=max_mem_GB)).now()
        assert said.startswith(words), (max_mem_GB, said)
        assert room <= 64 << 20 if said.startswith("that") else room == 10 ** 12
    room = utils.reading_room(argparse.Namespace()).now()
    assert room == (10 ** 12, "free on this machine")


def test_the_workers_of_a_folder_run_share_the_memory(tmp_path, monkeypatch):
    """Each SUT-G worker of a folder run reads its formula and builds its
    solver within its part of the memory free."""
    from orvane.cli import gen
    from orvane.cli.__main__ import get_parser

    folder = tmp_path / "in"
    folder.mkdir()
    # Read: 1772 bytes kept. The solver: 72 x 10 + 40 x 2 + 8 x 3 bytes, and
    # 300 a variable for the search.
    formula = cnf_of(folder / "f.cnf", b"p cnf 10 2\n1 2 0\n3 0\n")
    args = get_parser().parse_args(["SUT-G", str(folder), "--ext-glob", "*.cnf", "--out",
                                    str(tmp_path / "out"), "--n-params", "1"])
    (tmp_path / "out").mkdir()
    free(monkeypatch, 15000)
    for jobs, said in ((3, "- f.cnf: Formula not suitable for creating a SUT"),
                       (4, "- f.cnf: the SAT solver over its 10 variables, 2 clauses and 3 "
                           "literals, with 5 models of the search, needs at least 3.7 KiB of "
                           "memory, more than the 3.7 KiB that each of 4 jobs may take of the "
                           "memory free"),
                       (7, "- f.cnf: line 1: 10 variables and 2 clauses take at least 1.6 KiB "
                           "of memory, more than a reader may keep: half of the 2.1 KiB that "
                           "each of 7 jobs may take of the memory free; reading stopped")):
        assert gen._gen(formula, args, jobs).startswith(said), jobs


# Lines that keep nothing, without end (their text far above the allowance
# lowered to 1 MiB).
IDLE_LINES = [
    ("CNF, comments after the problem line",
     lambda tmp: endless_gz(tmp / "f.cnf.gz", b"p cnf 2 1\n1 0\n", b"c a comment\n"), load_cnf),
    ("CNF, blank lines ahead of the problem line",
     lambda tmp: endless_gz(tmp / "f.cnf.gz", b"", b"\n"), load_cnf),
    ("WCNF, comments", lambda tmp: endless_gz(tmp / "f.wcnf.gz", b"", b"c " + b"-" * 60 + b"\n"),
     load_wcnf),
    ("native model, comments of any bytes after the problem line",
     lambda tmp: endless_gz(tmp / "m.orvane", b"c a: 1, -1\np cnf 1 0\n", b"c caf\xe9\r\n"),
     native),
    ("ACTS, blank lines after [System]", lambda tmp: endless_lines("[System]\n", "\n"),
     lambda lines: ActsParser().parse_file(lines)),
    ("ACTS, relations", lambda tmp: endless_lines("[Relation]\n", "R1 : (a, b, 2)\n"),
     lambda lines: ActsParser().parse_file(lines)),
    ("ACTS, section tags", lambda tmp: endless_lines("", "[Parameter]\n"),
     lambda lines: ActsParser().parse_file(lines)),
    ("ACTS, comment lines", lambda tmp: endless_lines("[Parameter]\n", "-- p (enum) : a, b\n"),
     lambda lines: ActsParser().parse_file(lines)),
]


@pytest.mark.parametrize("name, make, read", IDLE_LINES, ids=[row[0] for row in IDLE_LINES])
def test_lines_that_keep_nothing_end_the_read(tmp_path, monkeypatch, name, make, read):
    """Text that keeps nothing is read up to the allowance and refused then,
    in a few chunks' worth of lines, whatever the memory free."""
    monkeypatch.setattr(bounded_input, "TEXT_ALLOWANCE", 1 << 20)
    free(monkeypatch, 1 << 40)
    with pytest.raises(bounded_input.Located) as err:
        read(make(tmp_path))
    assert re.fullmatch(IDLE.replace("1.0 GiB", "1.0 MiB"), err.value.in_file()), str(err.value)
    assert err.value.lineno < (1 << 20) // 256 + (2 << 20)  # the allowance, two chunks ahead


def noisy(lines, noise):
    """``lines`` with a line of ``noise`` after each."""
    return "".join(line + noise for line in lines)


def test_every_line_that_keeps_something_pays_for_a_line_that_keeps_nothing(tmp_path,
                                                                            monkeypatch):
    """A model or formula with a blank or comment line after each of its
    lines reads to its end with (nearly) no allowance, and as it reads
    without them: the cheapest lines (clauses of one literal, constraints of
    one literal) keep more than their own text and one such line counts."""
    monkeypatch.setattr(bounded_input, "TEXT_ALLOWANCE", 4 << 10)
    monkeypatch.setattr(bounded_input, "_CHUNK", 4 << 10)  # the text is checked as it comes
    free(monkeypatch, 1 << 40)
    units = [f"{300 + i % 300} 0\n" for i in range(20000)]
    params = list(acts_param_lines(2000))
    constraints = ["[Constraint]\n"] + ["p0 == v1\n"] * 20000
    cases = [
        ("f.cnf", ["p cnf 600 20000\n"] + units, "c\n", load_cnf),
        ("f.wcnf", [f"{1 + i} {line}" for i, line in enumerate(units)], "\n", load_wcnf),
        ("m.orvane", [f"c q{v}: {v}, -{v}\n" for v in range(300, 2300)]
         + ["p cnf 2300 20000\n"] + units, "\n", native),
        ("p.acts", params, "\n", lambda path: ActsParser().parse_file(path)),
        ("q.acts", params, "--\n", lambda path: ActsParser().parse_file(path)),
        ("c.acts", params[:4] + constraints, "\n", lambda path: ActsParser().parse_file(path)),
    ]
    for name, lines, noise, read in cases:
        plain, with_noise = tmp_path / name, tmp_path / ("noisy-" + name)
        plain.write_text("".join(lines))
        with_noise.write_text(noisy(lines, noise))
        with contextlib.redirect_stdout(io.StringIO()):  # the SUT's note on aux vars
            got, expected = read(with_noise), read(plain)
        assert content(got) == content(expected), name


def content(read):
    """What a SUT, a CNF or a WCNF read holds."""
    if hasattr(read, "params_names"):
        return (read.params_names, read.params_values, read.constraints.clauses)
    if hasattr(read, "soft_clauses"):
        return read.hard_clauses, read.soft_clauses, read.max_var()
    return read.clauses, read.max_var()


# Formulas whose clauses stand on one line, as DIMACS allows: (file name,
# text ahead of the clauses, a clause as written, reader). Weights 1 to 5
# under the top 5: every fifth clause is hard.
ONE_LINE = [
    ("f.cnf", "p cnf 9 {n}\n", "{v} -{u} 9 0", load_cnf),
    ("f.wcnf", "p wcnf 9 {n} 5\n", "{w} {v} -{u} 9 0", load_wcnf),
    ("g.wcnf", "", "{w} {v} -{u} 9 0", load_wcnf),
    ("m.orvane", "c a: 1, -1\nc b: 2, -2\np cnf 9 {n}\n", "{v} -{u} 9 0", native),
]


@pytest.mark.parametrize("name, head, clause, read", ONE_LINE, ids=[row[0] for row in ONE_LINE])
def test_clauses_on_one_line_read_as_one_a_line_each_token_converted_once(
        tmp_path, monkeypatch, name, head, clause, read):
    """A line of many clauses reads as the same clauses one a line, and its
    reader converts each of its tokens once, not the rest of the line again
    for each clause."""
    converted = []
    ints = loaders._Reader.ints

    def counting(reader, tokens, plain):
        converted.append(len(tokens))
        return ints(reader, tokens, plain)

    monkeypatch.setattr(loaders._Reader, "ints", counting)
    n = 400
    clauses = [clause.format(w=1 + i % 5, v=1 + i % 8, u=1 + i % 7) for i in range(n)]
    one, many = tmp_path / name, tmp_path / ("many-" + name)
    one.write_text(head.format(n=n) + " ".join(clauses) + "\n")
    many.write_text(head.format(n=n) + "\n".join(clauses) + "\n")
    with contextlib.redirect_stdout(io.StringIO()):  # the SUT's note on aux vars
        expected = content(read(many))
        converted.clear()
        assert content(read(one)) == expected
    assert sum(converted) <= len(one.read_text().split())


def test_a_native_comment_after_the_problem_line_holds_any_bytes(tmp_path):
    """Declarations are UTF-8 text; a comment after the problem line is read
    over whatever its bytes, in a plain and in a compressed model."""
    text = b"c a: 1, -1\nc b: 2, -2\np cnf 2 1\nc caf\xe9 \xff\xfe\n1 2 0\nc \x80\n"
    plain, packed = tmp_path / "m.orvane", tmp_path / "m.orvane.gz"
    plain.write_bytes(text)
    packed.write_bytes(gzip.compress(text))
    for path in (plain, packed):
        sut = native(path)
        assert (sut.params_names, sut.constraints.clauses) == (["a", "b"], [[1, 2]])
    plain.write_bytes(b"c caf\xe9: 1, -1\np cnf 1 0\n")
    with pytest.raises(bounded_input.InputError, match="line 1: not UTF-8 text"):
        native(plain)


# -- a line, and a whole model, read in what grows with their size -------------

LONG = 200_000
_MIX = "".join(random.Random(7).choice('()=!"') for _ in range(LONG))
_MIX_COLONS = "".join(random.Random(7).choice('():=!",') for _ in range(LONG))
LONG_LINES = [
    # A literal whose name is spelt by two parameters ("A", A), behind its
    # opening parentheses; a value followed by operators; colons where a
    # label could end ahead of a name with a colon; marks of every kind.
    ("Constraint", "(" * LONG + "A == x || B == p"),
    ("Constraint", "A == x" + "=" * LONG),
    ("Constraint", ":" * LONG + "B == p"),
    ("Constraint", _MIX),
    ("Constraint", "A == x" + ")" * LONG),
    ("Constraint", "(" * LONG + "A == x" + ")" * LONG),
    ("Constraint", "A" + " " * LONG + "== x"),
    ("Constraint", "A == x || " * (LONG // 10) + "B == p"),
    ("Parameter", "(" * LONG),
    ("Parameter", "C (t) : " + '"(t): a", ' * (LONG // 10) + "z"),
    ("Parameter", _MIX),
    ("System", "N: " + "():" * (LONG // 3)),
    ("System", _MIX),
    ("Relation", "N: " + "():" * (LONG // 3)),
    ("Relation", "(" + ",1" * (LONG // 2) + ")"),
]


@pytest.mark.parametrize("section, line", LONG_LINES,
                         ids=[f"{section}-{line[:12]!r}" for section, line in LONG_LINES])
def test_an_acts_line_reads_within_its_cost_a_byte(section, line):
    """Any line of an ACTS model, read or refused, takes no more memory than
    the figure of a byte of a line gives for it (no reading of it keeps a
    copy of the line for each way it may split)."""
    head = ('[Parameter]\n"A" (enum): x, y\nA (enum): x, y, x)\na:b (enum): x, y\n'
            "B (enum): p, q\n")
    stream = io.StringIO(f"{head}[{section}]\n{line}\n")
    tracemalloc.start()
    try:
        ActsParser().parse_file(stream)
    except ActsParseError:
        pass
    finally:
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
    assert peak <= bounded_input.LINE_COST * len(line)


def _code(i, width=9):
    """The i-th text of ``width`` quotes and parentheses."""
    return "".join('()"'[i // 3 ** k % 3] for k in range(width))


WHOLE_MODELS = {
    # Values that each hold a type-like "(t):" on one parameter line.
    "quoted values": lambda n: "[Parameter]\nA (enum) : " + ", ".join(
        f'"v{i} (t): a"' for i in range(n)) + "\n",
    # Names, or values, that spell alike once quotes and parentheses are
    # read over, under constraints on the one spelt exactly.
    "names spelt alike": lambda n: "[Parameter]\n" + "".join(
        f"{_code(i)}a (enum): x, y\n" for i in range(n)) + "a (enum): x, y\n[Constraint]\n"
        + "a == x || a != y\n" * n,
    "values spelt alike": lambda n: "[Parameter]\nA (enum): " + ", ".join(
        ["x"] + [f"x{_code(i)}" for i in range(n)]) + "\n[Constraint]\n" + "A == x || A != x\n" * n,
}


@pytest.mark.parametrize("make", WHOLE_MODELS.values(), ids=list(WHOLE_MODELS))
def test_a_whole_acts_model_reads_in_steps_that_grow_with_it(make):
    """Twice the model is about twice the work: the lines of the reader run
    for it, counted, not its seconds."""
    def steps(text):
        count = 0

        def tracer(frame, event, arg):
            nonlocal count
            if os.sep + "sut" + os.sep not in frame.f_code.co_filename:
                return None
            count += event == "line"
            return tracer

        sys.settrace(tracer)
        try:
            ActsParser().parse_file(io.StringIO(text))
        finally:
            sys.settrace(None)
        return count

    assert steps(make(400)) <= 2.2 * steps(make(200))
