"""The one write path: what it refuses before any work, and how it writes
devices, pipes, links and ordinary files."""
import gzip
import os
import stat
import threading
import unittest

from zelkor.formulas import CNF

from orvane.utils.files import OutputError, check_output, open_output, write_formula
from tests.test_gen_sat import TmpDirCase


class FilesCase(TmpDirCase):
    def setUp(self):
        super().setUp()
        self.input = self.tmp / "model.acts"
        self.input.write_text("input\n")


class TestCheckOutput(FilesCase):

    def test_refusals(self):
        tmp = self.tmp
        (tmp / "afile").write_text("x")
        (tmp / "link").symlink_to(self.input)
        os.link(self.input, tmp / "hard")
        (tmp / "dangling").symlink_to(tmp / "gone" / "x.csv")
        os.mkfifo(tmp / "pipe")
        (tmp / "old.csv").write_text("old\n")
        inputs = [(self.input, "the input file")]
        cases = [  # (path, the refusal, or None)
            (tmp / "new.csv", None),
            (tmp / "old.csv", None),
            (tmp / "pipe", None),  # not opened: that would wait for a reader
            (tmp / "no" / "x.csv", f"cannot write --out '{tmp}/no/x.csv': folder "
                                   f"'{tmp}/no' does not exist"),
            (tmp / "afile" / "x.csv", f"folder '{tmp}/afile' is not a folder"),
            (tmp, "it is a folder"),
            (self.input, "is the input file; it would be overwritten"),
            (tmp / "link", "is the input file"),
            (tmp / "hard", "is the input file"),
            (tmp / "dangling", f"folder '{tmp}/gone' does not exist"),
        ]
        for path, refusal in cases:
            with self.subTest(path=path.name):
                if refusal is None:
                    check_output(path, "--out", inputs)
                else:
                    with self.assertRaises(OutputError) as ctx:
                        check_output(path, "--out", inputs)
                    self.assertIn(refusal, str(ctx.exception))
        self.assertEqual(sorted(p.name for p in tmp.iterdir()),
                         ["afile", "dangling", "hard", "link", "model.acts", "old.csv", "pipe"])


class TestOutputPath(FilesCase):

    def test_file_and_link_replaced_whole(self):
        """A file keeps its permissions; behind a link the target is replaced
        and the link stays."""
        target = self.tmp / "suite.csv"
        target.write_text("old\n")
        target.chmod(0o640)
        link = self.tmp / "latest.csv"
        link.symlink_to(target)
        for path in (target, link):
            with self.subTest(path=path.name):
                with open_output(path) as fh:
                    fh.write(f"new {path.name}\n")
                self.assertEqual(target.read_text(), f"new {path.name}\n")
                self.assertEqual(stat.S_IMODE(target.stat().st_mode), 0o640)
        self.assertTrue(link.is_symlink())
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir()),
                         ["latest.csv", "model.acts", "suite.csv"])

    def test_gz_target_is_written_compressed(self):
        """The temporary name keeps the ".gz" ending that makes the writer
        compress, whether the target is new or replaced."""
        formula = CNF(from_clauses=[[1, -2]])
        target = self.tmp / "f.cnf.gz"
        for state in ("new", "existing"):
            with self.subTest(target=state):
                write_formula(formula, target)
                data = target.read_bytes()
                self.assertEqual(data[:2], b"\x1f\x8b")
                self.assertEqual(gzip.decompress(data), b"p cnf 2 1\n1 -2 0\n")
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir()), ["f.cnf.gz", "model.acts"])

    def test_names_up_to_the_longest_the_folder_takes(self):
        """A name of the longest length is written (its temporary name beside
        it stays within that length too); one byte more is refused."""
        limit = os.pathconf(self.tmp, "PC_NAME_MAX")
        names = ["a" * (limit - 4) + ".csv",
                 "é" * ((limit - 7) // 2) + "x" * ((limit - 7) % 2) + ".cnf.gz"]
        for name in names:
            with self.subTest(name=name[-12:]):
                target = self.tmp / name
                self.assertEqual(len(os.fsencode(name)), limit)
                check_output(target, "--out")
                write_formula(CNF(from_clauses=[[1, -2]]), target)
                with open_output(target) as fh:
                    fh.write("new\n")
                self.assertEqual(target.read_text(), "new\n")
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir()),
                         sorted(["model.acts", *names]))
        too_long = self.tmp / ("b" * (limit - 3) + ".csv")
        for write in (lambda: check_output(too_long, "--out"),
                      lambda: write_formula(CNF(), too_long, "--out")):
            with self.assertRaises(OutputError) as ctx:
                write()
            self.assertEqual(str(ctx.exception),
                             f"cannot write --out '{too_long}': File name too long")

    def test_pipe_and_device_written_in_place(self):
        pipe = self.tmp / "pipe"
        os.mkfifo(pipe)
        got = []
        reader = threading.Thread(target=lambda: got.append(pipe.read_text()), daemon=True)
        reader.start()
        write_formula(CNF(from_clauses=[[1, -2]]), pipe)
        reader.join(60)
        self.assertEqual(got, ["p cnf 2 1\n1 -2 0\n"])
        self.assertTrue(stat.S_ISFIFO(pipe.stat().st_mode))
        device = self.device("null", 3)
        write_formula(CNF(from_clauses=[[1]]), device)
        self.assertTrue(stat.S_ISCHR(device.stat().st_mode))
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir()), ["model.acts", "null", "pipe"])

    def test_failed_write_is_one_error_naming_the_file(self):
        full = self.device("full", 7)
        with self.assertRaises(OutputError) as ctx:
            write_formula(CNF(from_clauses=[[1]] * 10000), full, "--out")
        self.assertEqual(str(ctx.exception), f"cannot write --out '{full}': "
                                             "No space left on device")
        self.assertTrue(stat.S_ISCHR(full.stat().st_mode))

    def device(self, name, minor):
        """A private node of the memory device `minor` (3: null, 7: full):
        a write path that replaced devices would replace only this one."""
        path = self.tmp / name
        try:
            os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, minor))
        except PermissionError:
            self.skipTest("device nodes cannot be made here")
        return path


if __name__ == "__main__":
    unittest.main()
