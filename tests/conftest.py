import os
import sys

from hypothesis import HealthCheck, settings

# The self-check modules import their random-CNF strategy as the top-level
# module `utils`, so the suite's own folder goes on the module path.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

# Hypothesis draws a few dozen examples per property by default, so the whole
# suite runs in minutes; HYPOTHESIS_PROFILE=thorough (`make test-thorough`)
# draws ten times as many, and larger SUTs for the algorithm checks.
settings.register_profile(
    "fast", max_examples=30, deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
settings.register_profile(
    "thorough", max_examples=300, deadline=None,
    suppress_health_check=[HealthCheck.too_slow])
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "fast"))
