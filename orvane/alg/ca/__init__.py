from .acts import ACTSWrapper
