"""The memory that the control groups of this process leave it.

A control group with a memory limit (a container's, a cluster job's) holds
the processes in it, and in every group below it, to that limit, however
much memory the machine has free: past it the kernel ends one of them.
The groups are read where they are mounted, in either layout: one tree for
every controller (``memory.max``, ``memory.current``) or a tree of the
memory controller of its own (``memory.limit_in_bytes``,
``memory.usage_in_bytes``). A figure that cannot be read, or a negative
one, sets no limit.
"""
import os
import pathlib
import re

# Each layout: the name of its mounts in /proc/self/mountinfo, the files of
# a group's limit, its memory charged and its counts (the file pages that
# the kernel takes back when the group needs memory are counted free, as
# they are for the machine's available memory).
UNIFIED = ("cgroup2", "memory.max", "memory.current", "memory.stat",
           ("active_file", "inactive_file"))
MEMORY_TREE = ("cgroup", "memory.limit_in_bytes", "memory.usage_in_bytes", "memory.stat",
               ("total_active_file", "total_inactive_file"))

# A memory tree shows "no limit" as a figure near 2**63; no machine holds
# this much.
NO_LIMIT = 1 << 62

# A figure of a group's files: decimal digits alone ("max", "-1", "+5",
# "1_000" or "²" are none).
_DIGITS = re.compile(r"[0-9]+")


def control_group_room(root="/"):
    """Bytes the memory limits of this process's control groups let it take
    still (its own group and those above it that are visible, the least of
    them), or None when none of them has a limit. ``root``: the folder
    where /proc and the mounts are found (another one in tests)."""
    rooms = [_room(folder, layout) for folder, layout in _groups(root)]
    return min((room for room in rooms if room is not None), default=None)


def _groups(root):
    """(folder, layout) of the groups that hold this process: in each
    memory hierarchy mounted, its own and each one above it, up to the
    group the mount shows at its top."""
    own = _own_groups(root)
    for mount_root, mount_point, layout in _mounts(root):
        path = own.get(layout[0])
        if path is None:
            continue
        try:
            parts = pathlib.PurePosixPath(path).relative_to(mount_root).parts
        except ValueError:  # the group lies outside what the mount shows
            continue
        if ".." in parts:
            continue
        top = os.path.join(root, mount_point.lstrip("/"))
        for depth in range(len(parts), -1, -1):
            yield os.path.join(top, *parts[:depth]), layout


def _own_groups(root):
    """The path of this process's group in the unified tree ("cgroup2")
    and in the memory tree ("cgroup"), as far as /proc/self/cgroup names
    them."""
    groups = {}
    for line in _lines(os.path.join(root, "proc/self/cgroup")):
        fields = line.rstrip("\n").split(":", 2)
        if len(fields) != 3:
            continue
        number, controllers, path = fields
        if number == "0" and controllers == "":
            groups[UNIFIED[0]] = path
        elif "memory" in controllers.split(","):
            groups[MEMORY_TREE[0]] = path
    return groups


def _mounts(root):
    """(group at its top, mount point, layout) of each control-group mount
    that may hold memory limits, from /proc/self/mountinfo."""
    for line in _lines(os.path.join(root, "proc/self/mountinfo")):
        fields = line.split()
        if "-" not in fields[6:]:
            continue
        tail = fields[fields.index("-", 6) + 1:]
        if len(tail) < 3:
            continue
        kind, options = tail[0], tail[2].split(",")
        if kind == UNIFIED[0]:
            layout = UNIFIED
        elif kind == MEMORY_TREE[0] and "memory" in options:
            layout = MEMORY_TREE
        else:
            continue
        yield _unescape(fields[3]), _unescape(fields[4]), layout


def _unescape(text):
    """A path of /proc/self/mountinfo, whose spaces and the like are
    written as octal escapes."""
    return re.sub(r"\\([0-7]{3})", lambda match: chr(int(match[1], 8)), text)


def _room(folder, layout):
    """What the limit of the group in ``folder`` leaves beside what the
    group holds; None without a limit."""
    _, limit_file, usage_file, stat_file, reclaimable = layout
    limit = _figure(os.path.join(folder, limit_file))
    if limit is None or limit >= NO_LIMIT:
        return None
    usage = _figure(os.path.join(folder, usage_file))
    if usage is None:
        return None
    counts = _counts(os.path.join(folder, stat_file))
    held = max(usage - sum(counts.get(name, 0) for name in reclaimable), 0)
    return max(limit - held, 0)


def _figure(path):
    """The number in the file at ``path``, decimal digits as the kernel
    writes them; None for "max", an empty file, a negative number (a memory
    tree written "-1" for no limit), a file that cannot be read or another
    text."""
    try:
        with open(path, encoding="ascii") as fh:
            text = fh.read().strip()
    except (OSError, ValueError):
        return None
    return int(text) if _DIGITS.fullmatch(text) else None


def _counts(path):
    """The "name number" lines of the file at ``path``, as a dict."""
    counts = {}
    for line in _lines(path):
        fields = line.split()
        if len(fields) == 2 and _DIGITS.fullmatch(fields[1]):
            counts[fields[0]] = int(fields[1])
    return counts


def _lines(path):
    """The lines of the text file at ``path``; none when it cannot be read."""
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as fh:
            return fh.readlines()
    except OSError:
        return []
