from .utils import nCr
