"""The memory a process may still take, and byte figures in words.

`MemoryRoom` tells, when asked, how many bytes the process may still take and
where that figure comes from: the memory free on this machine, or less where
the whole process is held to a bound (a command's memory option).
"""


def available_memory():
    """Bytes this process can still take: the system's available memory,
    capped by an address-space limit (`ulimit -v`) when one is set."""
    import resource

    import psutil

    avail = psutil.virtual_memory().available
    soft, _ = resource.getrlimit(resource.RLIMIT_AS)
    if soft != resource.RLIM_INFINITY:
        used = psutil.Process().memory_info().vms
        avail = min(avail, max(soft - used, 0))
    return avail


class MemoryRoom:
    """The memory free on this machine (its ``jobs``-th part, for one of
    that many processes that run side by side) or, with ``bound`` (bytes the
    whole process may take, named ``name`` in messages), what the bound
    leaves beside what the process holds already, whichever is less."""

    def __init__(self, bound=None, name=None, jobs=1):
        self.bound = bound
        self.name = name
        self.jobs = jobs

    def now(self):
        """(bytes the process may still take, words that say where the
        figure comes from, to follow it in a message)."""
        free = available_memory() // self.jobs
        if self.bound is not None:
            import psutil

            left = max(int(self.bound) - psutil.Process().memory_info().rss, 0)
            if left < free:
                return left, f"that {self.name} leaves"
        if self.jobs > 1:
            return free, f"that each of {self.jobs} jobs may take of the memory free"
        return free, "free on this machine"


def format_bytes(n):
    for unit in ("B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"):
        if n < 1024 or unit == "EiB":
            break
        n /= 1024
    if n >= 10 ** 6:
        return f"{n:.3g} {unit}"
    return f"{n:.1f} {unit}" if unit != "B" else f"{int(n)} B"
