# The interpreter the project environment is made from; every target then
# runs its tools from the environment (.venv in the checkout root), with the
# environment's bin (cmake, ninja, orvane) first on the PATH.
PYTHON ?= python3
VENV ?= .venv
VPY := $(abspath $(VENV))/bin/python
export PATH := $(abspath $(VENV))/bin:$(PATH)
BUILD_DIR ?= build/dev
JOBS ?= $(shell nproc)

.PHONY: setup build test test-thorough test-pools demo bench asan slurm slurm-down clean

# Everything a fresh machine needs: system packages, the project environment
# with the Python packages, and the package itself installed editable in it.
# `make setup` always runs it; the other targets run it only when the
# environment is missing or the set-up's inputs changed since it last ran.
SETUP_STAMP := $(VENV)/.orvane-setup
setup:
	PYTHON=$(PYTHON) VENV=$(VENV) bash .ci/setup
	touch $(SETUP_STAMP)

$(SETUP_STAMP): pyproject.toml .ci/setup
	PYTHON=$(PYTHON) VENV=$(VENV) bash .ci/setup
	touch $@

# Extension modules built next to their packages, for running from the checkout.
build: $(SETUP_STAMP)
	cmake -S . -B $(BUILD_DIR) -G Ninja -DORVANE_INPLACE=ON -DPython_EXECUTABLE=$(VPY) >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The tests, with hypothesis drawing a few dozen examples per property;
# test-thorough draws ten times as many (and larger SUTs), for a longer run.
# Every test has a time limit (pyproject.toml), so a hang fails by name; a
# run that collects no test fails too (pytest's status 5).
PYTEST := $(VPY) -m pytest -q -p no:cacheprovider
test: build
	$(PYTEST)

test-thorough: build
	HYPOTHESIS_PROFILE=thorough $(PYTEST)

# The native pools held against the set-based pool under the thorough
# profile: where the two forms of the pool can disagree without a test of
# the fast profile seeing it. CI runs it after `make test`.
POOL_TESTS ?= tests/test_vudev_native_pool.py
test-pools: build
	HYPOTHESIS_PROFILE=thorough $(PYTEST) $(POOL_TESTS)

demo: build
	$(VPY) -m orvane.cli IPOG examples/demo.acts -t 3

# The README's tables of IPOG beside VUDEV-its (t=2, t=3, t=4) on the five
# models of benchmarks/models, measured on this machine, one core. Long: half
# an hour to an hour, nearly all of it in the t=3 refinement column and the
# t=4 table.
# BENCH_ARGS narrows it, e.g. BENCH_ARGS="-t 2 --models spins --maxsat-timeout 5".
BENCH_ARGS ?=
bench: build
	$(VPY) benchmarks/bench_tables.py $(BENCH_ARGS)

# A one-node SLURM cluster on this machine (Debian slurm-wlm and munge), for
# the parallel VUDEV-its test that submits its workers through SLURM. A
# configuration that the script did not write is left as it is (SLURM_CONF
# may name another path).
slurm:
	bash .ci/slurm-up

# Stops the daemons that `make slurm` started (by their pid files), no other.
slurm-down:
	bash .ci/slurm-down

ASAN_DIR ?= build/asan
ASAN_TESTS ?= tests/test_kern_exts.py tests/test_kern_args.py tests/test_kern_pool_mngr.py \
	tests/test_vudev_native_pool.py \
	tests/test_zelkor_solvers.py tests/test_zelkor_encoders.py

# The native checks under AddressSanitizer and UBSan, on a staged copy of the
# packages so the regular in-tree modules stay as they are. The interpreter
# runs without `site` (-S), so the editable install's import hook, which
# points at the checkout, stays out; the environment's packages come from
# PYTHONPATH after the stage. The sanitizers slow the tests down: each gets
# three times the usual time limit (the stage has no pyproject.toml).
ASAN_PY = CI=true PYTHONPATH=.:$$($(VPY) -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])') \
	  LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libubsan.so)" \
	  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(VPY) -S
asan: $(SETUP_STAMP)
	cmake -S . -B $(ASAN_DIR) -G Ninja -DORVANE_SANITIZE=ON -DORVANE_INPLACE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE=$(VPY) >/dev/null
	cmake --build $(ASAN_DIR) -j $(JOBS)
	rm -rf $(ASAN_DIR)/stage && mkdir -p $(ASAN_DIR)/stage
	cp -r orvane zelkor tests $(ASAN_DIR)/stage/
	find $(ASAN_DIR)/stage -name '*.so' -delete
	cmake --install $(ASAN_DIR) --prefix $(ASAN_DIR)/stage >/dev/null
	cp $(ASAN_DIR)/src/test_vudev_kern_pool_mngr/test_vudev_kern_pool_mngr.so $(ASAN_DIR)/stage/tests/
	cd $(ASAN_DIR)/stage && $(ASAN_PY) -c 'import orvane.sut.kern_ts as k, sys, os; \
	  sys.exit(not k.__file__.startswith(os.getcwd()))' \
	  || { echo "asan: the staged packages are not the ones imported" >&2; exit 1; }
	cd $(ASAN_DIR)/stage && $(ASAN_PY) -m pytest -q -p no:cacheprovider -o timeout=900 $(ASAN_TESTS)

clean:
	rm -rf build
	find orvane zelkor tests -name '*.so' -delete
