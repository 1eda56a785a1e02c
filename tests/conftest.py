import os
import sys

import pytest
from hypothesis import HealthCheck, settings

# The self-check modules import their random-CNF strategy as the top-level
# module `utils`, so the suite's own folder goes on the module path.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

# The commands the tests start run as from a user's shell, with buffered
# output, whatever the machine's own setting (a CI host may set
# PYTHONUNBUFFERED for its jobs): what they print, and when, must not
# depend on it. A test that wants unbuffered output says so in its own
# environment.
os.environ.pop("PYTHONUNBUFFERED", None)

# Hypothesis draws a few dozen examples per property by default, so the whole
# suite runs in minutes; HYPOTHESIS_PROFILE=thorough (`make test-thorough`)
# draws ten times as many, and larger SUTs for the algorithm checks.
# Random constraints are drawn satisfiable by filtering: how many draws a
# property filters out is luck, never a failure of its own.
settings.register_profile(
    "fast", max_examples=30, deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large,
                           HealthCheck.filter_too_much])
settings.register_profile(
    "thorough", max_examples=300, deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much])
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "fast"))


# Every test has a time limit (pytest-timeout: `timeout` in pyproject.toml,
# or a test's own @pytest.mark.timeout), so a test that hangs fails by its
# name. The thorough profile draws ten times the examples: ten times the time.
THOROUGH_TIME = 10


def pytest_collection_modifyitems(config, items):
    if os.environ.get("HYPOTHESIS_PROFILE") != "thorough" or \
            not config.pluginmanager.hasplugin("timeout"):
        return
    default = config.getoption("timeout")  # --timeout, else the ini's
    if default is None:
        default = float(config.getini("timeout") or 0)
    for item in items:
        marker = item.get_closest_marker("timeout")
        seconds = marker.args[0] if marker and marker.args else default
        if seconds:
            item.add_marker(pytest.mark.timeout(seconds * THOROUGH_TIME), append=False)
