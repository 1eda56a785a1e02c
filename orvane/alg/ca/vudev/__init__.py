from .vudev_its import PRBOTits
from .parallel_vudev_its import submit_vudev_workers
from .utils import nCr
