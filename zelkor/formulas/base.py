"""What CNF and WCNF share: the variable counter and the header comments."""

import sys

from .clause_utils import checked_comment
from .dimacs_writer import open_for_writing
from .var_manager import VarManager


class FormulaBase:
    """Variable counter (`var_manager`) and comment lines of a formula."""

    def __init__(self, comments=None):
        self.var_manager = VarManager()
        self.comments = []
        for text in comments or ():
            self.add_comment(text)

    def max_var(self):
        return self.var_manager.max_var()

    @property
    def num_vars(self):
        """Number of variables the formula holds (its highest variable)."""
        return self.var_manager.max_var()

    def new_var(self):
        return self.var_manager.new_var()

    def set_minimum_vars(self, n):
        self.var_manager.set_minimum_vars(n)

    def extend_vars(self, k):
        return self.var_manager.extend_vars(k)

    def add_comment(self, text):
        """Adds one comment line ("c " + text) ahead of the problem line."""
        self.comments.append(checked_comment(text))

    def write_dimacs(self, stream=None):
        self._write(sys.stdout if stream is None else stream)

    def write_dimacs_file(self, path):
        """Writes the formula to `path` (gzip-compressed when it ends in .gz)."""
        with open_for_writing(path) as stream:
            self._write(stream)

    def _write(self, stream):
        raise NotImplementedError
