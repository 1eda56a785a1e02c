"""The System Under Test model: domains, names, SAT numbering, tuples."""
import itertools
import math
import sys
from operator import itemgetter
from typing import Dict, FrozenSet, Iterable, Iterator, List, NamedTuple, Tuple, Union

from zelkor.formulas import CNF
from zelkor.solvers.sat import Glucose41

from orvane.enc.utils import regular_enc
from orvane.sut.backbone import extract_backbone
from orvane.sut.sut_formats import SutFormatsMixin


class ParamVal(NamedTuple):
    """A Parameter-Value tuple representation."""
    p: int
    v: int


class SystemUnderTest(SutFormatsMixin):
    """A System Under Test: parameters, their value domains and constraints.

    Args:
        params_domains: number of values of every parameter, in parameter
            order (parameter p has the values 0 .. params_domains[p] - 1).
        params_names: one name per parameter; default p0, p1, ...
        params_values: parameter name -> list of value names, the position
            in the list being the value index; default "0", "1", ... Give
            both names and values, or neither.
        xvars: explicit SAT numbering: xvars[p][v] is the signed literal of
            test 0 that stands for parameter p taking value v. Empty (the
            default) selects the default numbering.

    Internally the class works only with parameter and value indices; names
    serve only to translate test cases into the terms of the user's model.

    Example used by the method docs: SystemUnderTest([2, 2, 3, 4]) has
    n_params 4 and n_values 11.
    """

    def __init__(self, params_domains: List[int], params_names: List[str] = None,
                 params_values: Dict[str, List[str]] = None,
                 xvars: List[List[int]] = []):
        self.params_domains = params_domains
        self.params_names = params_names
        self.params_values = params_values
        if (params_names is None) != (params_values is None):
            raise ValueError("Both 'params_names' and 'params_values' must be "
                             "specified, not just one of them")
        bad = [d for d in params_domains if d < 1]
        if bad:
            raise ValueError(f"Every parameter needs at least one value; domain {bad[0]} "
                             f"in {list(params_domains)}")
        if params_names is None:
            self.params_names = [f"p{i}" for i in range(len(params_domains))]
            self.params_values = {
                name: [str(v) for v in self.iter_values(p)]
                for p, name in enumerate(self.params_names)}
        elif len(set(params_names)) != len(params_names):
            twice = next(n for i, n in enumerate(params_names) if n in params_names[:i])
            raise ValueError(f"Parameter name {twice!r} is given twice")
        # Names (given or default) -> value name -> value index, for reading
        # suites back.
        self._params_map = {
            str(name): {str(val): i for i, val in enumerate(self.params_values[name])}
            for name in self.params_names}
        self.constraints = CNF()
        if xvars:
            self.xvars = xvars
            self.x = self._x_lookup
            self._n_xvars_in_test = max(abs(lit) for lits in xvars for lit in lits)
        else:
            self._params_offsets = []
            self._n_xvars_in_test = 0
            for d in params_domains:
                self._params_offsets.append(self._n_xvars_in_test)
                self._n_xvars_in_test += d if d > 2 else 1
            self.x = self._x_gen

    @property
    def n_params(self):
        """Number of parameters of the SUT.

        >>> SystemUnderTest([2, 2, 3, 4]).n_params
        4
        """
        return len(self.params_domains)

    @property
    def n_values(self):
        """Total number of values of the SUT.

        >>> SystemUnderTest([2, 2, 3, 4]).n_values
        11
        """
        return sum(self.params_domains)

    def check_strength(self, strength):
        """Raises ValueError unless 1 <= ``strength`` <= ``n_params``."""
        if not 1 <= strength <= self.n_params:
            raise ValueError(f"Strength must be between 1 and the number of parameters "
                             f"({self.n_params}), not {strength}")

    # -- parameters, values and eager tuple enumeration -------------------

    def iter_params(self) -> Iterator[int]:
        """Parameter indices, ascending."""
        yield from range(self.n_params)

    def iter_values(self, param_id: int) -> Iterator[int]:
        """Value indices of ``param_id``, ascending."""
        yield from range(self.params_domains[param_id])

    def iter_pvs(self) -> Iterator[Tuple[int, int]]:
        """Every (parameter, value) pair, parameters then values ascending."""
        for p in self.iter_params():
            for v in self.iter_values(p):
                yield (p, v)

    def _argsort_params(self, ascending=True):
        # Stable: equal domains keep their index order (reversed as a whole
        # when descending).
        order = sorted(range(self.n_params), key=self.params_domains.__getitem__)
        return order if ascending else order[::-1]

    def get_sorted_params(self, ascending=True):
        """Parameter indices by domain size (stable; reversed when descending).

        >>> SystemUnderTest([3, 2, 3, 2]).get_sorted_params()
        [1, 3, 0, 2]
        """
        return [int(p) for p in self._argsort_params(ascending)]

    def iter_param_tuples(self, strength: int, argsort: bool = False,
                          ascending: bool = True, params: List[int] = None,
                          use_frozenset: bool = True
                          ) -> Iterator[Union[FrozenSet[int], Tuple[int, ...]]]:
        """All parameter tuples of ``strength`` in lexicographic combination order.

        The sequence combined is ``params`` (default: all parameters), or with
        ``argsort`` all parameters by ascending domain size (descending when
        ``ascending`` is false). Tuples are frozensets, or tuples in sequence
        order when ``use_frozenset`` is false.
        """
        seq = range(self.n_params) if params is None else params
        if argsort:
            seq = self._argsort_params(ascending)
        for comb in itertools.combinations(seq, strength):
            yield frozenset(comb) if use_frozenset else comb

    def iter_param_tuples_lazy(self, strength: int, argsort: bool = False,
                               start=None, end=None) -> Iterator[FrozenSet[int]]:
        """Parameter tuples from ``start`` to ``end`` (both included).

        Accepts start and end tuples but the generation order could differ
        and the generation time can be larger: tuples come in colexicographic
        order of their positions in the parameter order (identity, or by
        ascending domain size with ``argsort``). Bad bounds raise at the
        first request: ``IndexError`` for an index that is no parameter,
        ``ValueError`` for a wrong size or an end before the start.
        """
        params = self.get_sorted_params() if argsort else list(self.iter_params())
        n = len(params)
        if not 0 <= strength <= n:
            raise ValueError(f"Strength {strength} out of range 0..{n}")
        position = {p: k for k, p in enumerate(params)}
        mask = _param_mask(start, position, strength, range(strength))
        end_mask = _param_mask(end, position, strength, range(n - strength, n))
        if mask[::-1] > end_mask[::-1]:
            raise ValueError(f"End bound {end!r} lies before start bound {start!r}")
        yield frozenset(p for p, on in zip(params, mask) if on)
        while mask != end_mask and _advance_mask(mask):
            yield frozenset(p for p, on in zip(params, mask) if on)

    def iter_val_tuples(self, param_tupl: Iterable[int]) -> Iterator[FrozenSet[ParamVal]]:
        """Every value tuple of ``param_tupl``; its last parameter runs fastest."""
        pv_lists = [[ParamVal(p, v) for v in range(self.params_domains[p])]
                    for p in param_tupl]
        for comb in itertools.product(*pv_lists):
            yield frozenset(comb)

    def iter_val_tuples_lazy(self, param_tupl, start_tupl=None, end_tupl=None
                             ) -> Iterator[FrozenSet[ParamVal]]:
        """Value tuples of ``param_tupl`` from ``start_tupl`` (included) to
        ``end_tupl`` (excluded; without it up to the last tuple, included).

        Accepts start and end tuples but the generation order could differ
        and the generation time can be larger: a counter over the parameters
        in ascending index order, the smallest parameter running fastest.
        Bounds are collections of (parameter, value) pairs; a bound that does
        not give one in-domain value to each parameter of the tuple, or an
        end before the start, raises ``ValueError`` at the first request.
        """
        params = sorted(param_tupl)
        max_vals = [self.params_domains[p] - 1 for p in params]
        curr = [0] * len(params) if start_tupl is None else \
            _bound_values(start_tupl, params, max_vals)
        if end_tupl is None:
            stop = list(max_vals)
        else:
            stop = _bound_values(end_tupl, params, max_vals)
            if curr[::-1] > stop[::-1]:
                raise ValueError(f"End bound {end_tupl!r} lies before start "
                                 f"bound {start_tupl!r}")
        if any(m < 0 for m in max_vals):
            return  # a parameter without values: no value tuple exists
        while curr != stop:
            yield frozenset(map(ParamVal, params, curr))
            k = next(k for k, (v, m) in enumerate(zip(curr, max_vals)) if v < m)
            curr[k] += 1
            curr[:k] = [0] * k
        if end_tupl is None:
            yield frozenset(map(ParamVal, params, stop))

    def iter_all_val_tuples(self, strength: int, argsort: bool = False
                            ) -> Iterator[Tuple[FrozenSet[int], FrozenSet[ParamVal]]]:
        """Every (parameter tuple, value tuple) pair of ``strength``."""
        for param_tupl in self.iter_param_tuples(strength, argsort):
            for val_tupl in self.iter_val_tuples(param_tupl):
                yield param_tupl, val_tupl

    def iter_all_val_tuples_lazy(self, strength: int, argsort: bool = False,
                                 start_tupl=None, end_tupl=None):
        """(parameter tuple, value tuple) pairs from ``start_tupl`` (included)
        to ``end_tupl`` (excluded; without it up to the very last, included).

        Accepts start and end tuples but the generation order could differ
        and the generation time can be larger: parameter tuples as in
        ``iter_param_tuples_lazy``, value tuples as in
        ``iter_val_tuples_lazy``. Both bounds are checked at the first request.
        """
        start_param_tupl = None if start_tupl is None else \
            frozenset(p for p, _ in start_tupl)
        end_param_tupl = None if end_tupl is None else \
            frozenset(p for p, _ in end_tupl)
        for bound, param_tupl in ((start_tupl, start_param_tupl),
                                  (end_tupl, end_param_tupl)):
            if bound is not None:
                params = sorted(param_tupl)
                _bound_values(bound, params,
                              [self.params_domains[p] - 1 for p in params])
        for param_tupl in self.iter_param_tuples_lazy(strength, argsort,
                                                      start=start_param_tupl,
                                                      end=end_param_tupl):
            val_start = start_tupl if param_tupl == start_param_tupl else None
            val_end = end_tupl if param_tupl == end_param_tupl else None
            for val_tupl in self.iter_val_tuples_lazy(param_tupl, start_tupl=val_start,
                                                      end_tupl=val_end):
                yield param_tupl, val_tupl

    def num_tupls(self, param_tupl):
        """Number of value tuples of ``param_tupl``."""
        n = 1
        for p in param_tupl:
            n *= self.params_domains[p]
        return n

    def total_num_tupls(self, strength):
        """Number of value tuples of all parameter tuples of ``strength``.

        >>> SystemUnderTest([2, 2, 3, 4]).total_num_tupls(2)
        44
        """
        if strength < 0:
            raise ValueError(f"Strength {strength} is negative")
        # The sum over parameter tuples of their domain products, counted
        # parameter by parameter (exact, without walking the tuples):
        # counts[k] is the number of value tuples of size k so far.
        counts = [1] + [0] * strength
        for d in self.params_domains:
            for k in range(strength, 0, -1):
                counts[k] += counts[k - 1] * d
        return counts[strength]

    # -- SAT numbering and constraint CNF ---------------------------------

    def set_constraints(self, cnf: CNF):
        """Install ``cnf`` (over test 0's variables) as the constraints.

        Variables above the current block size are the constraints' auxiliary
        variables: every test's block is widened to hold a copy of them.
        """
        self.constraints = cnf
        top = cnf.max_var()
        if top > self._n_xvars_in_test:
            print(f"c SUT constraints have {top - self._n_xvars_in_test} aux vars",
                  flush=True)
            self._n_xvars_in_test = top

    def n_xvars(self, n_tests=1):
        """Number of SAT variables of ``n_tests`` tests.

        >>> SystemUnderTest([2, 2, 3, 4]).n_xvars(3)
        27
        """
        return self._n_xvars_in_test * n_tests

    def _x_gen(self, t, p, v):
        # Default numbering: a two-valued parameter is one variable (true for
        # value 0); any other parameter has one variable per value.
        base = 1 + t * self._n_xvars_in_test + self._params_offsets[p]
        if self.params_domains[p] == 2:
            return base if v == 0 else -base
        return base + v

    def _x_lookup(self, t, p, v):
        # Explicit numbering: test 0's literal moved up by t blocks.
        lit = self.xvars[p][v]
        shift = t * self._n_xvars_in_test
        return lit + shift if lit > 0 else lit - shift

    def constr2cnf(self, formula: CNF = None, test: int = 0):
        """The constraints of ``test`` plus its one-value-per-parameter rules.

        Without ``formula`` a new CNF is made with the blocks of tests
        0 .. ``test`` reserved; a given formula is not reserved here. The
        auxiliaries of the exactly-one encodings follow the formula's highest
        variable at each call.
        """
        shift = self.n_xvars(test)
        if formula is None:
            formula = CNF()
            formula.set_minimum_vars(self.n_xvars(test + 1))
        formula.add_clauses([[lit + shift if lit > 0 else lit - shift for lit in clause]
                             for clause in self.constraints.clauses])
        for p in self.iter_params():
            param_lits = [self.x(test, p, v) for v in self.iter_values(p)]
            if len(param_lits) == 1:
                # A parameter of one value still has exactly one: its literal
                # holds in every test, else a model may leave it unset.
                formula.add_clause(param_lits)
            elif self.params_domains[p] > 2 or len({abs(lit) for lit in param_lits}) != 1:
                top, clauses = regular_enc(param_lits, max_var=formula.max_var())
                formula.set_minimum_vars(top)
                formula.add_clauses(clauses)
        return formula

    def sat_model_to_ca(self, model, num_t):
        """Decode a SAT model into ``num_t`` tests (None where no value holds)."""
        covering_array = [[None] * self.n_params for _ in range(num_t)]
        for t, test in enumerate(covering_array):
            for p in self.iter_params():
                for v in self.iter_values(p):
                    y = self.x(t, p, v)
                    if model[abs(y) - 1] == y:
                        test[p] = v
        return covering_array

    # -- simplification ----------------------------------------------------

    def simplify(self):
        """Remove forbidden values and constant parameters.

        Returns (new SUT, constants), where constants maps the name of every
        parameter left with one value to (its index, its value index) in this
        SUT. Kept values keep their literals (explicit numbering of the new
        SUT), so the reduced clauses need no translation. With an empty
        backbone this SUT itself is returned with no constants.
        """
        solver = Glucose41()
        solver.set_incremental()
        solver.add_clauses(self.constr2cnf().clauses)
        backbone_vars = set(extract_backbone(solver, return_vars=False))
        if not backbone_vars:
            return self, {}
        forbidden_pvs = [{v for v in self.iter_values(p) if -self.x(0, p, v) in backbone_vars}
                         for p in self.iter_params()]
        new_params_values = dict(self.params_values)
        for p, forbidden in enumerate(forbidden_pvs):
            if forbidden:
                name = self.params_names[p]
                new_params_values[name] = [val for v, val in enumerate(new_params_values[name])
                                           if v not in forbidden]
        constants = {}
        for p, name in enumerate(self.params_names):
            if len(new_params_values[name]) == 1:
                constants[name] = (p, self.params_values[name].index(new_params_values[name][0]))
        new_params_names = [name for name in self.params_names
                            if len(new_params_values[name]) >= 2]
        new_params_values = {name: vals for name, vals in new_params_values.items()
                             if len(vals) >= 2}
        new_formula = self._reduce_constraints(backbone_vars)
        new_xvars = []
        for name in new_params_names:
            p = self.params_names.index(name)
            new_xvars.append([self.x(0, p, self.params_values[name].index(val))
                              for val in new_params_values[name]])
        print(f"c Found {sum(map(len, forbidden_pvs))} forbidden values", flush=True)
        for name in self.params_values:
            if name not in new_params_values:
                print(f"c Parameter '{name}' is constant")
        new_sut = SystemUnderTest(
            params_domains=[len(new_params_values[name]) for name in new_params_names],
            params_names=new_params_names, params_values=new_params_values,
            xvars=new_xvars)
        new_sut.set_constraints(new_formula)
        return new_sut, constants

    def _reduce_constraints(self, backbone_vars):
        """The constraint clauses that the backbone leaves open, shortened."""
        new_formula = CNF()
        new_formula.set_minimum_vars(self.constraints.max_var())
        for clause in self.constraints.clauses:
            kept = []
            for lit in clause:
                if -lit in backbone_vars:
                    continue
                if lit in backbone_vars:
                    break
                kept.append(lit)
            else:
                if not kept:
                    raise AssertionError(f"Unsatisfied clause: {clause}")
                new_formula.add_clause(kept)
        return new_formula

    # -- memory estimates ----------------------------------------------------

    def size_of_param_tupl(self, strength):
        """Estimated bytes of one parameter tuple of ``strength``."""
        return (sys.getsizeof(frozenset(range(100, 100 + strength)))
                + strength * sys.getsizeof(100))

    def size_of_val_tupl(self, strength):
        """Estimated bytes of one value tuple of ``strength``."""
        tupl = frozenset(ParamVal(100 + i, 100 + i) for i in range(strength))
        return sys.getsizeof(tupl) + strength * sys.getsizeof(ParamVal(100, 100))


def _param_mask(bound, position, strength, default):
    """Position mask of a parameter bound (``default`` positions when None)."""
    mask = [False] * len(position)
    for k in (default if bound is None else _bound_positions(bound, position)):
        mask[k] = True
    if sum(mask) != strength:
        raise ValueError(f"Bound {bound!r} must hold {strength} distinct parameters")
    return mask


def _bound_positions(bound, position):
    for p in bound:
        if p not in position:
            raise IndexError(f"Bound {bound!r} names {p!r}, which is no parameter")
        yield position[p]


def _advance_mask(mask):
    """Step ``mask`` to its colexicographic successor; False at the last one."""
    for i in range(len(mask) - 1):
        if mask[i] and not mask[i + 1]:
            below = sum(mask[:i])
            mask[i], mask[i + 1] = False, True
            mask[:i] = [True] * below + [False] * (i - below)
            return True
    return False


def _bound_values(bound, params, max_vals):
    """Values of a value bound in ``params`` order, checked against the domains."""
    pairs = sorted(((p, v) for p, v in bound), key=itemgetter(0))
    if not pairs:
        # An empty bound names no parameter at all: the same error as
        # splitting it into its parameters and its values.
        raise ValueError("not enough values to unpack (expected 2, got 0)")
    if [p for p, _ in pairs] != params:
        raise ValueError(f"Bound {bound!r} must give one value to each "
                         f"parameter of {tuple(params)}")
    values = [v for _, v in pairs]
    for p, v, top in zip(params, values, max_vals):
        if not 0 <= v <= top:
            raise ValueError(f"Bound {bound!r}: value {v!r} of parameter {p!r} "
                             f"is outside its domain")
    return values


def nCr(n, r):
    """Binomial coefficient C(n, r).

    >>> nCr(5, 2)
    10
    """
    # Integer division: a float quotient loses digits above 2**53.
    return math.factorial(n) // (math.factorial(r) * math.factorial(n - r))


# The readers build SUTs of this module, so they are bound once its classes exist.
from orvane.sut.parsers import ActsParser, ActsParseError, OrvaneParser  # noqa: E402,F401
