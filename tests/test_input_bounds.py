"""Inputs that never end: a device, a pipe fed without end, a gzip bomb or a
huge sparse file given as the model, a warm-start suite or a formula. Each
is one error line within a small address space, and leaves nothing behind."""
import os
import subprocess
import sys
import threading
import zlib

from tests.test_cli_road import CLI, DEMO, GEN_MAXSAT, ROOT, RoadCase, limit_memory, tree

from zelkor import bounded_input

TOO_LONG = "line 1: a line longer than 16 MiB, longer than any real input has; reading stopped"
TOO_MUCH = "more than 1 GiB of text, more than any real input holds; reading stopped"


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
        ]
        before = tree(self.tmp)
        for args, line in cases:
            with self.subTest(args=args[2:4]):
                res = subprocess.run(list(map(str, args)), cwd=ROOT, capture_output=True,
                                     text=True, timeout=120, preexec_fn=limit_memory)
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
