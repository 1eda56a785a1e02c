"""Compact, read-only list of clauses made by the native encoders."""

from collections.abc import Sequence


class ClauseList(Sequence):
    """A sequence of clauses (each a new list of ints when read).

    Large encodings are kept as one flat int32 buffer instead of millions of
    Python lists. `flat` holds the literals with every clause terminated by
    0, in order; `extra` clauses (plain lists) follow the flat ones.
    """

    # Clauses read into Python lists at a time while iterating.
    CHUNK = 1 << 16

    def __init__(self, flat=b"", starts=b"", extra=()):
        self.flat = memoryview(flat).cast("B").cast("i")
        self._starts = memoryview(starts).cast("B").cast("q")
        self._extra = [list(c) for c in extra]

    def __len__(self):
        return len(self._starts) + len(self._extra)

    def __iter__(self):
        n = len(self._starts)
        for first in range(0, n, self.CHUNK):
            last = min(first + self.CHUNK, n)
            starts = self._starts[first:last].tolist()
            base = starts[0]
            end = self._starts[last] if last < n else len(self.flat)
            lits = self.flat[base:end].tolist()
            begins = [s - base for s in starts]
            ends = begins[1:]
            ends.append(end - base)
            yield from map(lits.__getitem__, map(slice, begins, [e - 1 for e in ends]))
        for clause in self._extra:
            yield list(clause)

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self[i] for i in range(*index.indices(len(self)))]
        n = len(self._starts)
        if index < 0:
            index += len(self)
        if not 0 <= index < len(self):
            raise IndexError("clause index out of range")
        if index >= n:
            return list(self._extra[index - n])
        start = self._starts[index]
        end = self._starts[index + 1] - 1 if index + 1 < n else len(self.flat) - 1
        return self.flat[start:end].tolist()

    @property
    def extra(self):
        """The clauses kept as plain lists, after the flat ones."""
        return [list(c) for c in self._extra]

    def guarded(self, lit):
        """The same clauses, each with `lit` put first: they bind only while
        -lit is false."""
        import numpy as np  # not at import: the command line starts without it

        starts = np.frombuffer(self._starts, dtype=np.int64)
        flat = np.insert(np.frombuffer(self.flat, dtype=np.int32), starts,
                         np.int32(lit)) if len(starts) else np.zeros(0, dtype=np.int32)
        moved = starts + np.arange(len(starts), dtype=np.int64)
        return ClauseList(flat, moved, extra=[[lit] + c for c in self._extra])

    def __eq__(self, other):
        if isinstance(other, (ClauseList, list, tuple)):
            return len(self) == len(other) and all(
                a == list(b) for a, b in zip(self, other))
        return NotImplemented

    def __add__(self, other):
        return list(self) + list(other)

    def __radd__(self, other):
        return list(other) + list(self)

    def __repr__(self):
        return f"ClauseList({len(self)} clauses)"
