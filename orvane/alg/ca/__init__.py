"""Covering-array algorithms.

The names below load their module on first use (`from orvane.alg.ca import
run_maxsat_mcac` works as usual), so that importing one algorithm package,
such as `orvane.alg.ca.ipog`, does not import every other algorithm too.
Add an algorithm here as "name": "module".
"""
import importlib

_EXPORTS = {
    "ACTSWrapper": "acts",
    "run_calot": "calot",
    "run_maxsat_its": "maxsat_its",
    "run_maxsat_mcac": "maxsat_mcac",
}

__all__ = list(_EXPORTS)


def __getattr__(name):
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(f"{__name__}.{module}"), name)
    globals()[name] = value
    return value
