"""Output paths that are not plain file names, through the real commands: a
path naming one of the command's own descriptors is written through that
descriptor (appending where the shell appends, never truncated or
replaced), and a path ending in '/' names a folder and is refused."""
import subprocess

from tests.cnf_instances import planted_3sat, write_cnf
from tests.test_cli_road import CLI, GEN_MAXSAT, HEADER, ROOT, RoadCase, limit_memory, tree

SUT_G_FAST = ("--min-confl", 0, "--max-confl", 10 ** 6, "--n-params", 5)
OLD = "earlier line\n"


class WriterCase(RoadCase):
    def setUp(self):
        super().setUp()
        self.cnf = write_cnf(self.tmp / "inst.cnf", planted_3sat(60, 200, 2))
        # (name, command with its output option last, a line of what it writes)
        self.writers = [
            ("IPOG", (*CLI, "IPOG", self.model, "--out-format", "csv", "--out-file"), HEADER),
            ("gen_maxsat", (*GEN_MAXSAT, self.wcnf, "--out-file"), "p cnf "),
            ("SUT-G", (*CLI, "SUT-G", self.cnf, *SUT_G_FAST, "--out"), "p cnf "),
        ]

    def run_cmd(self, args, **kwargs):
        return subprocess.run(list(map(str, args)), cwd=ROOT, timeout=300,
                              preexec_fn=limit_memory, **kwargs)


class TestOwnDescriptor(WriterCase):

    def test_written_through_the_descriptor(self):
        """The shell's `>> log`, `2>> log` and `5>> log`: the log keeps its
        earlier lines and gets the output after them, also after the
        command's own lines on the same descriptor; it is never replaced."""
        cases = [("/dev/stdout", ">>"), ("/dev/stderr", "2>>"), ("/dev/fd/5", "5>>"),
                 ("/proc/self/fd/5", "5>>")]
        log = self.tmp / "log.txt"
        for name, args, written in self.writers:
            for path, redirect in cases:
                with self.subTest(writer=name, path=path):
                    log.write_text(OLD)
                    inode = log.stat().st_ino
                    before = tree(self.tmp)
                    # As a shell runs it: `COMMAND >> log.txt`.
                    shell = ["bash", "-c", f'exec "$@" {redirect}"$0"', log, *args, path]
                    res = self.run_cmd(shell, capture_output=True, text=True)
                    self.assertEqual(res.returncode, 0, res.stderr)
                    text = log.read_text()
                    self.assertTrue(text.startswith(OLD), text[:200])
                    self.assertIn(written, text)
                    self.assertEqual(log.stat().st_ino, inode)
                    if name == "IPOG" and path == "/dev/stdout":
                        # In order: the suite comes before the size line.
                        self.assertLess(text.index(HEADER), text.index("Test suite size"))
                    self.assertEqual(tree(self.tmp), before)
        self.assert_nothing_left()

    def test_standard_output_a_pipe(self):
        for name, args, written in self.writers:
            with self.subTest(writer=name):
                res = self.run_cmd((*args, "/dev/stdout"), capture_output=True, text=True)
                self.assertEqual(res.returncode, 0, res.stderr)
                self.assertIn(written, res.stdout)
        self.assert_nothing_left()

    def test_descriptor_that_cannot_be_written(self):
        other = self.tmp / "other.txt"
        other.write_text(OLD)
        args = self.writers[0][1]
        cases = [("/dev/fd/9", subprocess.DEVNULL, "descriptor 9 is not open"),
                 ("/dev/stdin", None, "descriptor 0 is open for reading only")]
        for path, stdin, refusal in cases:
            with self.subTest(path=path), open(other) as readable:
                res = self.run_cmd((*args, path), capture_output=True, text=True,
                                   stdin=readable if stdin is None else stdin)
                self.assertEqual(res.returncode, 1)
                self.assertEqual(res.stderr, f"orvane: error: cannot write --out-file "
                                             f"'{path}': {refusal}\n")
                self.assertEqual(other.read_text(), OLD)


class TestTrailingSlash(WriterCase):

    def test_refused_for_every_writer(self):
        """`o.csv/` names a folder: with or without a file `o.csv`, nothing
        is written and the file stays as it was."""
        writers = self.writers + [
            (cmd, (*CLI, cmd, self.model, *extra, "--out-file"), None)
            for cmd, extra in [("VUDEV-its", ()), ("maxsat-its", ()),
                               ("CALOT", ("--ub", 20)), ("maxsat-mcac", ("--ub", 20))]]
        for name, args, _ in writers:
            for exists in (True, False):
                with self.subTest(writer=name, exists=exists):
                    out = self.tmp / "o.csv"
                    if exists:
                        out.write_text(OLD)
                    before = tree(self.tmp)
                    res = self.run_cmd((*args, f"{out}/"), capture_output=True, text=True)
                    self.assertEqual(res.returncode, 1, res.stderr)
                    self.assertIn(f"'{out}/': it names a folder", res.stderr)
                    self.assertEqual(len(res.stderr.splitlines()), 1, res.stderr)
                    self.assertEqual(tree(self.tmp), before)
                    if exists:
                        self.assertEqual(out.read_text(), OLD)
                        out.unlink()
        self.assert_nothing_left()
