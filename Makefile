PYTHON ?= python3
BUILD_DIR ?= build/dev
JOBS ?= $(shell nproc)

.PHONY: setup build test demo asan bench clean

# Everything a fresh machine needs: system packages, Python packages, the
# installed `orvane` command.
setup:
	PYTHON=$(PYTHON) bash .ci/setup

# Extension modules built next to their packages, for running from the checkout.
build:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DORVANE_INPLACE=ON -DPython_EXECUTABLE=$$($(PYTHON) -c 'import sys; print(sys.executable)') >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: setup build
	$(PYTHON) -m pytest -q -p no:cacheprovider; rc=$$?; [ $$rc -eq 0 ] || [ $$rc -eq 5 ] || exit $$rc

demo: setup build
	$(PYTHON) -m orvane.cli IPOG examples/demo.acts -t 3

clean:
	rm -rf build
	find orvane zelkor tests -name '*.so' -delete
