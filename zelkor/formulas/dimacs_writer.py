"""DIMACS text for clause lists (CNF and weighted CNF)."""

import gzip
from contextlib import contextmanager


def clause_line(clause, prefix=""):
    if clause:
        return f"{prefix}{' '.join(map(str, clause))} 0\n"
    return f"{prefix}0\n"


def comment_lines(comments):
    return [f"c {text}\n" for text in comments]


@contextmanager
def open_for_writing(path):
    """A text stream on `path`; a name ending in .gz is written compressed."""
    path = str(path)
    if path.endswith(".gz"):
        stream = gzip.open(path, "wt", encoding="utf-8")
    else:
        stream = open(path, "w", encoding="utf-8")
    with stream:
        yield stream


def write_lines(stream, lines, chunk=65536):
    """Writes an iterable of lines in batches (large formulas stay fast)."""
    batch = []
    for line in lines:
        batch.append(line)
        if len(batch) >= chunk:
            stream.write("".join(batch))
            batch.clear()
    if batch:
        stream.write("".join(batch))
