from .acts import ACTSWrapper
from .maxsat_mcac import run_maxsat_mcac
