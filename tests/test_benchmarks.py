"""The benchmark scripts find their models in the repository, in a folder
they are given or in the working folder, and refuse a model that is not
there before they run anything."""
import os
import pathlib
import re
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

    def test_own_folder_and_a_model_in_the_working_folder(self):
        """`--folder` (a folder of the working folder) with a bare model name
        in it, and a model file named as it lies in the working folder: each
        script runs on those models, although it runs its commands from
        elsewhere."""
        tiny = ("[System]\nName: tiny\n\n[Parameter]\na (enum) : x, y\nb (enum) : u, v\n"
                "c (enum) : p, q\n\n[Constraint]\n")
        core = str(min(os.sched_getaffinity(0)))  # a core this test may run on
        common = {  # per script: the options that keep its run short
            "bench_algorithms.py": ("IPOG", "--formats", "acts", "--startup-runs", "0"),
            "bench_tables.py": ("-t", "2"),
            "bench_maxsat.py": ("--budget", "5"),
            "bench_mem_bound.py": ("-t", "2", "--only", "py", "--time-limit", "20",
                                   "--core", core),
            "bench_parallel.py": ("-t", "2", "--max-pool-size", "2", "--cores", core),
            "bench_pool_mngr.py": ("--strength", "2", "--max-pool-size", "4", "--tests", "3"),
            "bench_kernels.py": (),
        }
        cases = [  # (script, how it is given the models, what its output says of each)
            ("bench_algorithms.py", ("--folder", "mine", "--models", "tiny", "own.acts"),
             [r"tiny\.acts\s+IPOG\s+4\b", r"own\.acts\s+IPOG\s+4\b"]),
            ("bench_tables.py", ("--folder", "mine", "--models", "tiny", "own.acts"),
             [r"\| tiny \| 4 / ", r"\| own \| 4 / "]),
            ("bench_maxsat.py", ("--folder", "mine", "--models", "tiny", "own.acts"),
             [r"^tiny: 3 parameters, strength 2", r"^own: 3 parameters, strength 2"]),
            ("bench_mem_bound.py", ("--folder", "mine", "--model", "tiny"),
             [r"^tiny t=2", r"\n(py\s+.*\s)0\s+[\d.]+\n"]),
            ("bench_mem_bound.py", ("--model", "own.acts"),
             [r"^own\.acts t=2", r"\n(py\s+.*\s)0\s+[\d.]+\n"]),
            ("bench_parallel.py", ("--folder", "mine", "--model", "tiny"),
             [r"^tiny t=2", r"^parallel .* tests, valid\)$"]),
            ("bench_parallel.py", ("--model", "own.acts"),
             [r"^own\.acts t=2", r"^parallel .* tests, valid\)$"]),
            ("bench_pool_mngr.py", ("--model", "own.acts"), [r"bounded .*: OK"]),
            ("bench_kernels.py", ("own.acts",), [r"calls/s"]),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            (pathlib.Path(tmp) / "mine").mkdir()
            (pathlib.Path(tmp) / "mine" / "tiny.acts").write_text(tiny)
            (pathlib.Path(tmp) / "own.acts").write_text(tiny)
            for script, models, says in cases:
                with self.subTest(script=script, models=models):
                    res = run_script(script, *common[script], *models, cwd=tmp)
                    self.assertEqual(res.returncode, 0, res.stderr)
                    self.assertEqual(res.stderr, "")
                    for pattern in says:
                        self.assertRegex(res.stdout, re.compile(pattern, re.M))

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
