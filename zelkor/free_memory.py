"""The memory a process may still take, and byte figures in words.

`MemoryRoom` tells, when asked, how many bytes the process may still take and
where that figure comes from: the memory free on this machine, what the
memory limit of the process's control group leaves when that is less, or
less again where the whole process is held to a bound (a command's memory
option).
"""
from zelkor.control_group_memory import control_group_room

# Where a figure of `memory_left` comes from, in words that follow it.
MACHINE_WORDS = "free on this machine"
GROUP_WORDS = "that this control group's memory limit leaves"


def available_memory():
    """Bytes this process can still take: the system's available memory,
    capped by an address-space limit (`ulimit -v`) when one is set and by
    what the memory limits of its control groups leave."""
    return memory_left()[0]


def memory_left():
    """(bytes this process can still take, as `available_memory` gives
    them; whether a control group's memory limit is what bounds them)."""
    import resource

    import psutil

    avail = psutil.virtual_memory().available
    soft, _ = resource.getrlimit(resource.RLIMIT_AS)
    if soft != resource.RLIM_INFINITY:
        used = psutil.Process().memory_info().vms
        avail = min(avail, max(soft - used, 0))
    group = control_group_room()
    if group is not None and group < avail:
        return group, True
    return avail, False


class MemoryRoom:
    """The memory free, or what a control group's memory limit leaves when
    that is less; of it, the ``jobs``-th part, for one of that many
    processes that run side by side; or, with ``bound`` (bytes the whole
    process may take, named ``name`` in messages), what the bound leaves
    beside what the process holds already, whichever is less."""

    def __init__(self, bound=None, name=None, jobs=1):
        self.bound = bound
        self.name = name
        self.jobs = jobs

    def now(self):
        """(bytes the process may still take, words that say where the
        figure comes from, to follow it in a message)."""
        free, by_group = memory_left()
        free //= self.jobs
        if self.bound is not None:
            import psutil

            left = max(int(self.bound) - psutil.Process().memory_info().rss, 0)
            if left < free:
                return left, f"that {self.name} leaves"
        if self.jobs > 1:
            whole = "what this control group's memory limit leaves" if by_group \
                else "the memory free"
            return free, f"that each of {self.jobs} jobs may take of {whole}"
        return free, GROUP_WORDS if by_group else MACHINE_WORDS


def available_words(by_group):
    """What follows "... is available" in a message on a figure of
    `memory_left`: the control group, when its limit is what bounds it."""
    return " within this control group's memory limit" if by_group else ""


def format_bytes(n):
    for unit in ("B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"):
        if n < 1024 or unit == "EiB":
            break
        n /= 1024
    if n >= 10 ** 6:
        return f"{n:.3g} {unit}"
    return f"{n:.1f} {unit}" if unit != "B" else f"{int(n)} B"
