"""Small helpers shared by the VUDEV-its modules."""
import os

import psutil

# One binomial count for the whole package: exact integers at any size.
from orvane.sut.sut import nCr
# One no-op for quiet runs, shared with the MaxSAT solvers.
from orvane.enc.linear import sink


def print_mem():
    """Prints the resident memory of this process, in MiB, as a comment line."""
    rss = psutil.Process(os.getpid()).memory_info().rss
    print("c Memory consumption (MB):", rss / 1048576, flush=True)
