"""Formulas: plain and weighted CNF."""

from .cnf import CNF
from .var_manager import VarManager
from .wcnf import WCNF

__all__ = ["CNF", "WCNF", "VarManager"]
