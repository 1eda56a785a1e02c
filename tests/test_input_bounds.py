"""Inputs as they come: through a pipe, a process substitution or a named
pipe, read once like a file; and inputs that never end or that would take
more memory than any real one: a device, a pipe fed without end, a gzip
bomb or a huge sparse file given as the model, a warm-start suite or a
formula. Each of those is one error line within a small address space, and
leaves nothing behind."""
import contextlib
import gzip
import io
import itertools
import os
import pathlib
import subprocess
import sys
import threading
import tracemalloc
import zlib

import pytest

from tests.test_cli_road import (CLI, DEMO, GEN_MAXSAT, HEADER, ROOT, RoadCase, limit_memory,
                                 tree)
from tests.test_gen_maxsat import WCNF_TEXT

from zelkor import bounded_input
from zelkor.formulas.loaders import load_cnf, load_wcnf

from orvane.sut import ActsParser, OrvaneParser, SystemUnderTest

TOO_LONG = "line 1: a line longer than 16 MiB, longer than any real input has; reading stopped"
TOO_MUCH = "more than 1 GiB of text, more than any real input holds; reading stopped"
KEPT = "take more than 512 MiB of memory, more than any real input needs; reading stopped"


def gzip_bomb(path, size=64 << 20):
    """A gzip file of a few kilobytes that inflates to `size` zero bytes."""
    packer = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    block = bytes(1 << 20)
    with open(path, "wb") as fh:
        for _ in range(size >> 20):
            fh.write(packer.compress(block))
        fh.write(packer.flush())
    return path


class TestEndlessInput(RoadCase):

    def feed_without_end(self, fifo, line):
        """A named pipe that a thread feeds with `line` until its reader goes."""
        os.mkfifo(fifo)

        def feed():
            try:
                with open(fifo, "wb") as fh:
                    while True:
                        fh.write(line)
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
        ws_huge, ws_line = self.tmp / "ws-huge", self.tmp / "ws-line"
        for folder, size in ((ws_huge, 2 << 30), (ws_line, 64 << 20)):
            folder.mkdir()
            with open(folder / "a.csv", "wb") as fh:
                fh.truncate(size)  # sparse: no disk is taken
        bomb = gzip_bomb(self.tmp / "bomb.gz")
        fifo = self.feed_without_end(self.tmp / "endless.acts", b" " * (1 << 20) + b"\n")
        out = self.tmp / "out.orvane"
        # Inputs of a few bytes that ask for more memory than any real one:
        # a problem line's counts, a literal's variable, values, suite lines.
        many = self.tmp / "many.cnf.gz"
        with gzip.open(many, "wb") as fh:
            fh.write(b"p cnf 2 300000000\n" + b"1 2 0\n" * 100000)
        values = b"[Parameter]\n" + b"".join(
            b"p%d (enum) : " % i + b",".join(b"v%d" % j for j in range(500000)) + b"\n"
            for i in range(5))
        ws_rows = self.tmp / "ws-rows"
        ws_rows.mkdir()
        (ws_rows / "a.csv").write_text(HEADER + "\n" + "Linux,Firefox,Card,EUR,yes,full,fast\n"
                                       * 800000)
        cases = [
            ((*CLI, "IPOG", "/dev/zero", "--in-format", "acts"),
             f"'/dev/zero' is not a valid acts SUT: {TOO_LONG}"),
            ((*CLI, "IPOG", "/dev/full", "--in-format", "orvane"),
             f"'/dev/full' is not a valid orvane SUT: {TOO_LONG}"),
            ((*CLI, "IPOG", bomb, "--in-format", "orvane"),
             f"'{bomb}' is not a valid orvane SUT: {TOO_LONG}"),
            ((*CLI, "IPOG", fifo), f"'{fifo}' is not a valid acts SUT: {TOO_MUCH}"),
            ((*CLI, "VUDEV-its", DEMO, "--ws-csv-folder", ws_huge),
             f"argument --ws-csv-folder: '{ws_huge / 'a.csv'}': {TOO_MUCH}"),
            ((*CLI, "VUDEV-its", DEMO, "--ws-csv-folder", ws_line),
             f"argument --ws-csv-folder: '{ws_line / 'a.csv'}', {TOO_LONG}"),
            ((*GEN_MAXSAT, "/dev/zero", "--out-file", out), f"'/dev/zero', {TOO_LONG}"),
            ((*GEN_MAXSAT, bomb, "--out-file", out), f"'{bomb}', {TOO_LONG}"),
            ((*CLI, "SUT-G", "/dev/full", "--out", out), f"error: /dev/full: {TOO_LONG}"),
            ((*CLI, "IPOG", "/dev/stdin", "--in-format", "orvane"),
             "'/dev/stdin' is not a valid orvane SUT: line 3: 2 header lines, 30000000 "
             f"variables and 0 clauses {KEPT}", b"c a: 1,-1\nc b: 2,-2\np cnf 30000000 0\n"),
            ((*CLI, "SUT-G", many, "--out", out),
             f"error: {many}: line 1: 2 variables and 300000000 clauses {KEPT}"),
            ((*GEN_MAXSAT, "/dev/stdin", "--out-file", out),
             f"'/dev/stdin', line 1: 1000000000 variables, 1 clause and 1 literal {KEPT}",
             b"1 1000000000 0\n"),
            ((*CLI, "IPOG", "/dev/stdin", "--in-format", "acts"),
             "'/dev/stdin' is not a valid acts SUT: line 5: 4 parameters of 2000000 values "
             f"and 0 constraint clauses {KEPT}", values),
            ((*CLI, "VUDEV-its", DEMO, "--ws-csv-folder", ws_rows), f" fields {KEPT}"),
        ]
        before = tree(self.tmp)
        for args, line, *stdin in cases:
            with self.subTest(args=args[2:4]):
                res = subprocess.run(list(map(str, args)), cwd=ROOT, capture_output=True,
                                     input=stdin[0] if stdin else None, timeout=120,
                                     preexec_fn=limit_memory)
                res.stderr = res.stderr.decode()
                self.assertEqual(res.returncode, 1, res.stderr)
                self.assertEqual(len(res.stderr.splitlines()), 1, res.stderr)
                self.assertTrue(res.stderr.startswith("orvane: error: "), res.stderr)
                self.assertTrue(res.stderr.endswith(line + "\n"), res.stderr)
                self.assertEqual(tree(self.tmp), before)
        self.assert_nothing_left()

    def test_a_callers_stream_is_bounded_too(self):
        code = ("from orvane.sut import ActsParser, ActsParseError\n"
                "try:\n    ActsParser().parse_file(open('/dev/zero'))\n"
                "except ActsParseError as err:\n    print(err)\n")
        res = subprocess.run([sys.executable, "-c", code], cwd=ROOT, capture_output=True,
                             text=True, timeout=120, preexec_fn=limit_memory)
        self.assertEqual((res.returncode, res.stdout), (0, f"'/dev/zero', {TOO_LONG}\n"),
                         res.stderr)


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

def test_line_numbers_across_chunks(tmp_path, monkeypatch):
    """The bound on a line holds, and the line it names is right, whatever the
    chunks the text comes in (a CR LF may be split between two)."""
    monkeypatch.setattr(bounded_input, "MAX_LINE_CHARS", 5)
    cases = [
        (b"ab\r\ncd\r\nefghi\rjk\n12345\nxx", None),
        (b"abcde\r\nabcde\nabcde\rabcde", None),
        (b"ab\r\ncd\r\nefghi\rjk\n123456\nxx", 5),
        (b"a\r\n\r\n\r\n\r\n\r\nabcdef", 6),
        (b"a\r\rabcdef", 3),
    ]
    path = tmp_path / "t.txt"
    for data, too_long in cases:
        path.write_bytes(data)
        for chunk in (1, 2, 3, 5):
            monkeypatch.setattr(bounded_input, "_CHUNK", chunk)
            try:
                assert bounded_input.read_bytes(path) == data
                found = None
            except bounded_input.InputError as err:
                found = err.lineno
            assert found == too_long, (data, chunk)


# -- what a reader keeps ----------------------------------------------------

BOUND = 4 << 20


def endless_gz(path, head, line, mib=16):
    """A gzip file of a few kilobytes: `head`, then `line` over and over for
    `mib` MiB, far more memory than `BOUND` once read."""
    packer = zlib.compressobj(1, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    block = line * ((1 << 20) // len(line))
    with open(path, "wb") as fh:
        fh.write(packer.compress(head))
        for _ in range(mib):
            fh.write(packer.compress(block))
        fh.write(packer.flush())
    return path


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
    import pandas  # noqa: F401 - loaded before the read is traced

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
     " header lines, 0 variables and 0 clauses take more than 4 MiB"),
    ("WCNF without a problem line, soft clauses without end",
     lambda tmp: endless_gz(tmp / "f.wcnf.gz", b"", b"1000 9001 -9002 0\n"),
     load_wcnf, "9002 variables, "),
    ("WCNF, hard clauses of many literals",
     lambda tmp: endless_gz(tmp / "f.wcnf.gz", b"", b"h " + b"-9001 9002 " * 50 + b"0\n"),
     load_wcnf, "9002 variables, "),
    ("native model, declarations without end",
     lambda tmp: endless_gz(tmp / "m.orvane", b"", b"c param: 300, -300, 301, -301\n"),
     native, " header lines, 0 variables and 0 clauses take more than 4 MiB"),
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
    monkeypatch.setattr(bounded_input, "MAX_KEPT_BYTES", BOUND)
    # What reading takes without keeping anything: buffers of text and of
    # inflated data, a few chunks.
    empty = endless_gz(tmp_path / "c.gz", b"", b"c" + b" " * 1000 + b"\n", 4)
    buffers = traced_peak(lambda: load_cnf(empty))[1]
    source = make(tmp_path)
    err, peak = traced_peak(lambda: read(source))
    assert "take more than 4 MiB of memory" in err.reason
    assert kept in err.reason
    assert peak < BOUND + buffers, (peak, buffers)


def model_files(tmp):
    """Models of each reader, each read whole: many parameters, many
    constraints, many clauses (over variables 300 to 600: int objects of
    their own, and few variables)."""
    def write(name, text):
        (tmp / name).write_text(text)
        return tmp / name

    lines = [f"{300 + i % 300} -{301 + i % 299} {302 + i % 298} 0\n" for i in range(20000)]
    clauses = "".join(lines)
    return [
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
    """A model read to its end (the SUT built from it included) takes no
    more memory than its reader counted for it."""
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
