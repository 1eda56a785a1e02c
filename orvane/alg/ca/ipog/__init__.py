from .ipog import IPOG
