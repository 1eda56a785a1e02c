"""The benchmark scripts find their models in the repository and refuse a
model that is not there before they run anything."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent
BENCH = ROOT / "benchmarks"


def run_script(name, *args, cwd):
    return subprocess.run([sys.executable, str(BENCH / name), *args], cwd=cwd,
                          capture_output=True, text=True, timeout=120)


class TestBenchmarkModels(unittest.TestCase):

    def test_shipped_models_are_found_from_any_folder(self):
        with tempfile.TemporaryDirectory() as tmp:
            res = run_script("bench_algorithms.py", "IPOG", "--models", "spins",
                             "--formats", "acts", "--startup-runs", "0", cwd=tmp)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertRegex(res.stdout, r"spins\.acts\s+IPOG\s+\d+")

    def test_missing_model_is_an_error_before_anything_runs(self):
        cases = [
            ("bench_algorithms.py", "IPOG", "--models", "spins", "nope"),
            ("bench_tables.py", "--models", "nope"),
            ("bench_kernels.py", "nope"),
            ("bench_maxsat.py", "--models", "nope"),
            ("bench_validate.py", "--model", "nope"),
            ("bench_pool_mngr.py", "--model", "nope"),
            ("bench_parallel.py", "--model", "nope"),
            ("bench_mem_bound.py", "--model", "nope"),
        ]
        for script, *args in cases:
            with self.subTest(script=script):
                res = run_script(script, *args, cwd=ROOT)
                self.assertEqual(res.returncode, 1, res.stderr)
                self.assertEqual(res.stdout, "")
                self.assertRegex(res.stderr, rf"^{script}: error: model 'nope' not found")

    def test_folder_without_models_is_an_error(self):
        with tempfile.TemporaryDirectory() as tmp:
            for folder in (tmp, str(pathlib.Path(tmp) / "missing")):
                with self.subTest(folder=folder):
                    res = run_script("bench_algorithms.py", "IPOG", "--folder", folder,
                                     "--startup-runs", "0", cwd=ROOT)
                    self.assertEqual(res.returncode, 1)
                    self.assertEqual(res.stdout, "")
                    self.assertIn("bench_algorithms.py: error: ", res.stderr)


if __name__ == "__main__":
    unittest.main()
