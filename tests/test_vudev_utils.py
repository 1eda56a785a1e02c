import contextlib
import io
import re
import threading
import unittest

from orvane.alg.ca import vudev
from orvane.alg.ca.vudev.utils import nCr, print_mem, silence_other_threads, sink


class TestVudevUtils(unittest.TestCase):

    def test_nCr(self):
        self.assertIs(vudev.nCr, nCr)
        for n, r, expected in ((4, 2, 6), (7, 0, 1), (7, 7, 1), (0, 0, 1),
                               (1000, 6, 1368173298991500), (2000, 6, 88224108612633000)):
            with self.subTest(n=n, r=r):
                self.assertEqual(nCr(n, r), expected)
        with self.assertRaises(ValueError):
            nCr(3, 4)

    def test_print_mem_and_sink(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            self.assertIsNone(print_mem())
            self.assertIsNone(sink(1, 2, x=3))
            self.assertIsNone(sink())
        self.assertRegex(out.getvalue(), re.compile(r"\Ac Memory consumption \(MB\): \d+\.\d+\n\Z"))

    def test_silence_other_threads(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            silence_other_threads()
            other = threading.Thread(target=print, args=("from another thread",))
            other.start()
            other.join()
            print("from this thread")
        self.assertEqual(out.getvalue(), "\nfrom this thread\n")
