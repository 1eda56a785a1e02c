"""SUT instances made from weighted partial MaxSAT instances (WCNF files).

A MaxSAT solver (an outside executable, or the package's linear-search
solver) finds a good model of the instance; its cost then becomes a
constraint. `gen_sut` keeps every assignment that satisfies the hard clauses
and whose soft cost is at most the midpoint between that cost and the
largest possible one; `gen_sut_simple` makes every soft clause that the
model satisfies hard. Some variables of the instance are declared as
two-valued parameters, and the result is written as a native SUT file.

Run as a program: `python -m orvane.sut.gen.gen_maxsat INSTANCE --out-file F`.
"""
import argparse
import os
import random
import sys

from zelkor.bounded_input import begins_with_mark
from zelkor.encoders.pb import Encoder, weights_too_large
from zelkor.formulas import CNF
from zelkor.formulas.loaders import load_wcnf
from zelkor.maxsat_output import STATUS_UNSATISFIABLE
from zelkor.solvers.sat import Glucose41

from orvane.cli import numbers
from orvane.sut.gen import maxsat_memory
from orvane.sut.gen.maxsat_blackbox import MaxSATBlackBox
from orvane.utils.files import write_formula


def _copy_serves(instance, wcnf):
    """Whether the outside solver may read a copy of the instance file (so
    that whatever it does to it, the user's instance stays as it is), or
    gets the formula as read: for a pipe, whose content is gone once read,
    and for text that a solver may not read as ours does (a byte-order mark
    ahead of it, a line ended by a carriage return alone, a "%" line ending
    the formula)."""
    return (os.path.isfile(instance) and not wcnf.ends_at_percent
            and not wcnf.cr_line_ends and not begins_with_mark(instance))


def gen_sut(msat_binary, instance, msat_timeout, n_params, out_file, seed):
    """Hard clauses plus "falsified soft weight <= midpoint bound"."""
    rng, wcnf, n_vars, model, cnf = _opening(msat_binary, instance, msat_timeout, n_params, seed)
    cost = wcnf.cost(model)
    max_cost = wcnf.top_weight() - 1
    # Both are non-negative integers: floor division is the exact midpoint
    # rounded toward zero, at any size of weight.
    bound = (max_cost + cost) // 2
    _say(f"c Found model with cost {cost} (max cost: {max_cost}). Bound: {bound}")
    # Relaxation variables must not reuse a variable of the instance, even
    # one that occurs only in soft clauses.
    cnf.var_manager.set_minimum_vars(n_vars)
    b_vars, weights = [], []
    for index, (w, c) in enumerate(wcnf.soft_clauses):
        if not c:
            raise ValueError(f"soft clause {index + 1} of '{instance}' has no literals")
        if len(c) > 1:
            b = cnf.var_manager.new_var()
            cnf.add_clause(list(c) + [b])
            for lit in c:
                cnf.add_clause([-lit, -b])
            b_vars.append(b)
        else:
            b_vars.append(-c[0])
        weights.append(w)
    max_var, clauses = Encoder.at_most_k(b_vars, bound, weights,
                                         max_var=cnf.var_manager.max_var(), encoding="mtotalizer")
    cnf.var_manager.set_minimum_vars(max_var)
    cnf.add_clauses(clauses)
    _say("c Finished building formula")
    _declare_and_write(cnf, n_vars, n_params, out_file, rng)


def gen_sut_simple(msat_binary, instance, msat_timeout, n_params, out_file, seed):
    """Hard clauses plus every soft clause that the model satisfies."""
    rng, wcnf, n_vars, model, cnf = _opening(msat_binary, instance, msat_timeout, n_params, seed)
    cost = wcnf.cost(model)
    max_cost = wcnf.top_weight() - 1
    _say(f"c Found model with cost {cost} (max cost: {max_cost})")
    true_lits = set(model)
    for _, c in wcnf.soft_clauses:
        if any(lit in true_lits for lit in c):
            cnf.add_clause(c)
    _declare_and_write(cnf, n_vars, n_params, out_file, rng)


def _say(line):
    print(line, flush=True)


def _opening(msat_binary, instance, msat_timeout, n_params, seed):
    """(random generator, weighted formula, its variable count as loaded,
    its model, CNF of its hard clauses)."""
    if n_params < 0:
        raise ValueError(f"n_params must not be negative, not {n_params}")
    rng = random.Random(seed)
    wcnf = load_wcnf(instance)
    # Read before solving: the linear solver draws its own variables from
    # the formula's counter.
    n_vars = wcnf.max_var()
    if n_vars == 0:
        raise ValueError(f"'{instance}' has no variable to make a parameter of")
    # The search and the cost bound both count the soft weights.
    too_large = weights_too_large([w for w, _ in wcnf.soft_clauses])
    if too_large:
        raise ValueError(f"the soft clauses of '{instance}' cannot be counted: {too_large}")
    maxsat_memory.check_fits(wcnf, instance, None if msat_binary is not None else Glucose41)
    why = ""
    if msat_binary is not None:
        _say(f"c Solving with {msat_binary} during {msat_timeout}s")
        box = MaxSATBlackBox(msat_binary, max_clock_time=msat_timeout)
        box.run_private(instance if _copy_serves(instance, wcnf) else wcnf)
        failure = box.failure() or box.missing_model()
        if failure is not None:
            raise ValueError(f"MaxSAT solver {failure}")
        model = box.model
    else:
        from orvane.enc.linear import LinearMaxSat

        _say(f"c Solving with Linear during {msat_timeout}s")
        solver = Glucose41(seed=seed)
        solver.set_incremental()
        maxsat = LinearMaxSat(wcnf, solver=solver, seed=seed)
        # No cost means no model (unsatisfiable hard part, or time-out first).
        model = maxsat.get_model() if maxsat.solve(msat_timeout) is not None else None
        if model is None:
            why = _why_no_model(maxsat.status)
    if model is None or len(model) < n_vars:
        raise ValueError(f"The MaxSAT solver found no complete model of '{instance}' "
                         f"within {msat_timeout}s{why}")
    broken = wcnf.falsified_hard(model)
    if broken:
        raise ValueError(f"The MaxSAT solver's model of '{instance}' falsifies {broken} of its "
                         f"{len(wcnf.hard_clauses)} hard clauses; no SUT is made from it")
    cnf = CNF()
    cnf.add_clauses(wcnf.hard_clauses)
    return rng, wcnf, n_vars, model, cnf


def _why_no_model(status):
    """Why the linear search, which solves the hard clauses first, ended
    without a model."""
    if status == STATUS_UNSATISFIABLE:
        return ": its hard clauses have no model"
    return (": the time ran out before its hard clauses were solved "
            "(more time with --msat-timeout, or an outside solver with --msat)")


def _declare_and_write(cnf, n_vars, n_params, out_file, rng):
    """Declares parameters over the instance's variables 1..n_vars and
    writes `cnf`.

    Only the instance's own variables are candidates, never a relaxation
    or encoder variable, whatever the length of the model.
    """
    if n_vars > n_params:
        target = sorted(rng.sample(range(1, n_vars + 1), n_params))
    else:
        target = range(1, n_vars + 1)
    for p in target:
        cnf.add_comment(f"p{p}: {p},{-p}")
    write_formula(cnf, out_file)


def parse_args(argv=None):
    return get_parser().parse_args(argv)


def get_parser():
    parser = argparse.ArgumentParser(prog="python -m orvane.sut.gen.gen_maxsat")
    parser.add_argument("instance", type=str, help="Path to the input wcnf instance")
    parser.add_argument("--msat", type=str, default=None, help="Path to MaxSAT solver")
    parser.add_argument("--msat-timeout", type=numbers.integer, default=30,
                        help="Timeout for the MaxSAT solver (default: 30s)")
    parser.add_argument("--n-params", type=numbers.integer, default=30,
                        help="Number of parameters of the generated SUT (default: 30)")
    parser.add_argument("--out-file", type=str, required=True,
                        help="Output SUT file, in the native format")
    parser.add_argument("--seed", type=numbers.integer, default=1, help="Random seed (default: 1)")
    return parser


def main(args):
    gen_sut(args.msat, args.instance, args.msat_timeout, args.n_params, args.out_file, args.seed)


def _checked_main(args):
    """`main` once the output file is known to be fine: a solve may take
    long (the instance's size is bounded while it is read)."""
    from orvane.cli import utils

    utils.refuse_bad_numbers(args, times=("msat_timeout",), counts=("n_params",))
    inputs = [(args.instance, "the input instance")]
    if args.msat is not None:
        inputs.append((args.msat, "the MaxSAT solver"))
    utils.check_out_file(args.out_file, inputs)
    main(args)


def _run_program():
    from orvane.cli.guard import run_guarded

    status = run_guarded(_checked_main, parse_args(), files_out=True)
    if status:
        sys.exit(status)


if __name__ == "__main__":
    _run_program()
