"""MaxSAT MCAC: a minimum covering array from one MaxSAT solve."""

import pathlib
import time

from zelkor.blackbox import SystemBlackBox
from zelkor.running import ParsingInfo
from orvane.alg.ca.budget import say, solving_budget
from orvane.cli import guard
from orvane.enc.ca.maxsat import encode_maxsat
from orvane.enc.linear import LinearMaxSat


def run_maxsat_mcac(sut_model, strength, ub, timeout, seed=1, enc="ccx", msat_path=None):
    """The suite of the best model found within `timeout` seconds (at most
    `ub` tests), with our linear MaxSAT solver or the executable `msat_path`;
    an empty list when no usable model was found."""
    start = time.time()
    say(f"c Encoding MaxSAT '{enc}' ...")
    lb, formula = encode_maxsat(sut_model, ub, strength, enc=enc)
    timeout = solving_budget(start, timeout, lb, ub, "MaxSAT")

    if timeout <= 0:
        # The encoding used up the budget: no solver runs (for ours a limit
        # of 0 would mean none at all).
        say("s UNKNOWN")
        return []
    if msat_path is not None:
        opt, model = _solve_outside(formula, msat_path, seed, timeout)
    else:
        say("c Solving with Linear MaxSAT")
        msat = LinearMaxSat(formula, seed=seed)
        opt = msat.solve(timeout=timeout)
        model = msat.get_model() if opt is not None else None
    if opt is None:
        return []
    return sut_model.sat_model_to_ca(model, opt + lb)


def _solve_outside(formula, msat_path, seed, timeout):
    """(cost, model) of the outside solver's best model; (None, None) when
    it gave none that holds every hard clause.

    The solver reads a private copy of the formula (see `run_private`) and
    gets `timeout` seconds of CPU time and of wall-clock time; then its
    whole process group is ended. A solver that fails (see `failure`)
    raises `RuntimeError`."""
    arguments = [str(pathlib.Path(msat_path).resolve()), SystemBlackBox.Instance,
                 SystemBlackBox.Seed]
    msat = SystemBlackBox(arguments=arguments,
                          parsing_info=ParsingInfo.from_template(output_format="maxsat",
                                                                 model_format="binary"),
                          max_cpu_time=timeout, max_clock_time=timeout)
    msat.run_private(formula, seed)
    failure = msat.failure()
    if failure is not None:
        raise RuntimeError(f"MaxSAT solver {failure}")
    if msat.instance_removed:
        say("c MaxSAT solver removed its formula file; its answer is not used")
        return None, None
    note = msat.missing_model()
    if note is not None:
        guard.warn(note)
    return _checked_answer(formula, msat.cost, msat.model, msat.returncode)


def _checked_answer(formula, cost, model, returncode):
    """The model's own cost and the model, once it is known to be a
    solution of the formula; otherwise (None, None) and a comment line."""
    if cost is None or model is None:
        if returncode is not None and returncode < 0:
            say(f"c MaxSAT solver ended by signal {-returncode} without a model")
        return None, None
    if len(model) < formula.max_var():
        say("c MaxSAT solver gave an incomplete model; ignored")
        return None, None
    if formula.falsified_hard(model):
        say("c MaxSAT solver gave a model that violates the formula; ignored")
        return None, None
    real_cost = formula.cost(model)
    if real_cost != cost:
        say(f"c MaxSAT solver reported cost {cost}, its model costs {real_cost}")
    return real_cost, model
